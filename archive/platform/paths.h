// Questions on paths that each platform answers by itself, for the archive
// set's relative names with "\\" as separator: what is there, may it be
// read or replaced, how names fold, and the folders a job makes. The
// changes a commit is made of go through the file layer's seam instead
// (archive/fileio/file_paths.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_base.h"


// Two paths name one file exactly when their keys are equal, as this
// platform's file names fold letter case: on POSIX the file layer folds the
// ASCII letters and those of Windows-1252 in their UTF-8 form, as Windows
// folds the names it gives NTFS, exFAT and FAT (names_posix.cpp); on
// Windows the file system folds the letters of the code page itself.
std::string sameFileKey(const std::string& path);

// How many more files this process may hold open at once, after raising
// its limit towards wanted as far as the system allows.
size_t openFileRoom(size_t wanted);

// The length of the plain file at path that this process may read, or -1
// when there is none. Without the lock test: on POSIX it does not open the
// file; on Windows, where only an open can tell what may be read, it opens
// it with every kind of sharing allowed, so a file that another program
// holds without sharing reads as not there.
int64_t readableFileLength(const std::string& path);

// True when this process may put another file in the place of the file at
// path with replaceFile(): on POSIX its folder is writable, on a file
// system mounted for writing, and, in a folder with the sticky bit (as
// /tmp, or a shared games folder), the file or the folder is this user's.
// Else false, with the reason noted. True on Windows, where the exclusive
// open for writing tells.
bool mayReplace(const std::string& path);

// Forgets what the file layer knows of folders' names (on POSIX it reads
// each folder once and keeps its names, to find every spelling without a
// look at the disk per file) and of the user it runs as (on POSIX the
// owner's read bit then answers readableFileLength for the owner), so that
// the next calls find what the disk and the system hold now. Each job
// starts with it; a lookup that fails reads the folders on its path anew
// by itself.
void lookAtFoldersAfresh();

bool isDirectory(const std::string& path);

// True when the plain file at path refuses writing by itself (Windows's
// read-only attribute, an immutable flag or missing write bit on POSIX)
// while its folder takes changes: a refusal is then the file's, not the
// folder's. Asked only to say why an access was denied.
bool isWriteProtectedFile(const std::string& path);

// What the folder at path is to a job that would write into it: a folder of
// its own in its parent's place, or a way to another place, which no job
// writes through (what it writes would land outside the game's folder).
// Asked once per folder at a job's start, with one look at the folder and
// one at its parent.
enum class FolderPlace {
    Own,      // a folder of its own, or nothing there (the job makes it)
    Link,     // a symbolic link to a folder (POSIX); a reparse point: a symbolic
              // link, a junction or a volume's mount point (Windows)
    Mounted,  // another volume, or another folder, mounted here (POSIX)
};

FolderPlace folderPlaceOf(const std::string& path);

// The working folder as its user knows it ("C:\Games\Zub", "/home/me/zub"),
// in the program's characters (see codepage.h; on Windows a folder outside
// the code page as a marked UTF-8 run), for messages.
std::string workingFolder();

// Creates one folder level; true if it exists afterwards.
bool makeDirectory(const std::string& path);

// True when the folder at path may hold two names that differ only in
// letter case (on Windows it cannot); then spellingsClash() tells for each
// name in it whether it is one of them (lastFileProblem() says which).
bool holdsSpellingTwins(const std::string& folder);

bool spellingsClash(const std::string& path);

// Removes the folder at path if it holds nothing; true when it is gone.
bool removeEmptyFolder(const std::string& path);

// The names of the plain files in the folder at path, as the program names
// them (a name it cannot hold is left out); none when it is not there.
std::vector<std::string> plainFilesIn(const std::string& folder);

// The stamp of the file at path, without the lock test (as
// readableFileLength); not known() when there is none.
FileStamp stampAt(const std::string& path);

// Bytes free for this process on the volume that holds path, or -1.
int64_t freeSpace(const std::string& path);
