// The system calls behind File, one source per platform (file_posix.cpp,
// file_win32.cpp; the write lease of isOnlyOpening in holders_*.cpp). Only
// the handle (archive/fileio/file.cpp) calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "file_base.h"

namespace sys {
// Returns a handle, or -1; length gets the file's length when the open
// learnt it on the way, else -1.
intptr_t open(const std::string& path, OpenMode mode, int64_t& length);
// open() of an existing file only where the listing of its folder, as this
// process keeps it (isListed), names one: any other is Missing at once,
// with no listing read again, for a caller that makes the file then.
intptr_t openListed(const std::string& path, OpenMode mode, int64_t& length);
// false if the system reports that data did not reach the file.
bool close(intptr_t handle);
// Loop over partial transfers; return bytes moved, or -1 on an error.
int64_t read(intptr_t handle, void* data, size_t n);
int64_t write(intptr_t handle, const void* data, size_t n);
// Return the new position or length, or -1.
int64_t seek(intptr_t handle, int64_t pos);
int64_t size(intptr_t handle);
// Each false when the system refused.
bool flush(intptr_t handle);
// Starts writing that range (length 0: all from offset on) to the disk
// without waiting for it, where the system can; a hint only.
void startWriteBack(intptr_t handle, int64_t offset, int64_t length);
// Starts (POSIX) or finishes (Windows) writing the whole file to the disk,
// for closeForLaterFlush(); false when the system refused.
bool sendTowardsDisk(intptr_t handle);
bool takeRightsOf(intptr_t handle, const std::string& path);
FileStamp stamp(intptr_t handle);
bool isOnlyOpening(intptr_t handle);
bool flushFileSystemsOf(const std::vector<std::string>& paths);
bool remove(const std::string& path);
bool replace(const std::string& from, const std::string& to);
bool flushFolderOf(const std::string& path);
// flush() of each of handles and flushFolderOf() of each of folders, all at
// once; -1, or the place of the first that failed (handles first, then
// folders), whose reason is noted.
int flushAllAtOnce(const std::vector<intptr_t>& handles, const std::vector<std::string>& folders);
// replace() of each of moves (from, to), all at once; -1, or the place of
// the first that failed, whose reason is noted.
int replaceAllAtOnce(const std::vector<std::pair<std::string, std::string>>& moves);
// Whether flushFolderOf() has anything to wait for here: false where the
// file system keeps its folders safe by itself.
bool foldersNeedFlush();
bool move(const std::string& from, const std::string& to);
// keepThisThreadsFilesApart() of file.h.
bool ownFileTable();
bool link(const std::string& from, const std::string& to);
}  // namespace sys
