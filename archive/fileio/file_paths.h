// Questions on paths and changes of them, for the archive set's relative
// names with "\\" as separator: the questions each platform answers
// (archive/platform/paths.h), and the renames, removals and flushes a commit
// is made of, each of which passes the test seam (file_seam.h) first.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "archive/platform/kept_threads.h"
#include "archive/platform/paths.h"

// Removes the file at path; true when it is not there afterwards (also
// when it never was), false when it is still there or its folder is missing.
bool removeFile(const std::string& path);

// Puts the file at from in the place of the one at to, in one step: a
// reader finds either the old file or the new one, never neither
// (rename; MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
// Both lie in one folder. Neither may be open anywhere on Windows.
bool replaceFile(const std::string& from, const std::string& to);
// replaceFile() of each of moves (from, to), all at once, where the system
// takes them faster together (a replacement that frees the old file's
// blocks waits on a disk that discards them). Each passes the seam first,
// in the order given, on this thread; those before one the seam refuses
// are made. -1 when all are made, else the place of the first that failed,
// with its reason noted.
int replaceEachAtOnce(const std::vector<std::pair<std::string, std::string>>& moves);

// Makes the names in the folder that holds path survive a power cut: after
// a file there was made, replaced or removed, the change itself is on the
// disk only once the folder is flushed (POSIX). On Windows the file system
// keeps its folders safe by itself, and replaceFile writes through. A path
// that ends in a backslash ("txt\\") names the folder itself.
bool flushFolderOf(const std::string& path);
// flushFolderOf() for each of paths, whose folders differ, all at once, so
// that the disk takes them together: each passes the seam first, in the
// order given. False, with the reason of the first that failed, when any
// did.
bool flushEachFolderOf(const std::vector<std::string>& paths);
// flushEachFolderOf() that goes on beside the caller's own changes until
// finish(): the folders pass the seam when it is made, in the order given,
// and are flushed on a kept thread (none where folders need no
// flush). finish() waits and says whether all are on the disk, with the
// reason of the first that failed noted; the destructor waits too.
class FolderFlush {
public:
    explicit FolderFlush(const std::vector<std::string>& paths);
    ~FolderFlush();
    FolderFlush(const FolderFlush&) = delete;
    FolderFlush& operator=(const FolderFlush&) = delete;
    bool finish();

private:
    KeptThread thread_;
    bool flushed_ = true;  // once finished, or at once where nothing runs
    FileProblem problem_;
};

// Gives the file at from a second name, to, which must not exist (a hard
// link: both names are one file). False where the file system has none
// (FAT, exFAT), across volumes, and on any other failure: the caller then
// copies.
bool linkFile(const std::string& from, const std::string& to);

// Makes everything written so far to the file systems that hold paths
// survive a power cut: the contents of every file there and every name
// made, moved or removed there, whoever wrote them. Paths that are not
// there are passed over. On Linux one syncfs per file system; on Windows
// each file was flushed as it was closed (closeForLaterFlush), moves write
// through and NTFS logs its names in order, so nothing is left to do.
// False when the system says something did not reach the disk.
bool flushFileSystemsOf(const std::vector<std::string>& paths);

// Moves the file at from to the new name to, which must not exist; both
// on one volume, their folders existing. Neither may be open on Windows.
bool moveFile(const std::string& from, const std::string& to);

// Makes each folder on the way to the file at path that is not there yet;
// true when all of them exist afterwards.
bool makeFoldersFor(const std::string& path);
