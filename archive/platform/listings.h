// Hints of each platform's own, which change no result, only how soon it
// comes: a length from a folder's listing instead of an open, a listing
// read ahead (the file layer's others are in archive/fileio/file_hints.h).
#pragma once

#include <cstdint>
#include <string>

// The length of the plain file at path as a look at many files in its
// folder tells it cheaply, or -1 when that look finds none (ask
// readableFileLength() for why). On POSIX it is readableFileLength(); on
// Windows the folder's listing, read once per job (see
// lookAtFoldersAfresh), which names each file's length and kind without an
// open, the dearest call there (and under Wine dearer still). It does not
// tell whether the file may be read: the open that reads it does.
int64_t listedFileLength(const std::string& path);

// True when the listing of path's folder, as this process keeps it (see
// lookAtFoldersAfresh), names a plain file there: a guess without a look at
// the file itself, for a caller that tries the likelier of two ways first
// and falls back to the other.
bool isListed(const std::string& path);

// Reads the listing of folder now, without keeping other lookups waiting
// meanwhile, so that the first look into a folder of many files, on
// whichever thread, finds it read. Nothing happens when it is read already
// or cannot be; a caller may run it on a thread of its own.
void readListingOf(const std::string& folder);
