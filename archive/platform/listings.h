// Hints of each platform's own, which change no result, only how soon it
// comes: a length from a folder's listing instead of an open, a listing
// read ahead (the file layer's others are in archive/fileio/file_hints.h).
#pragma once

#include <cstdint>
#include <string>

// While one lives on this thread, a look that misses a file reads the
// listing of its folder anew only where that listing was read before the
// first of them was made, not at every miss: a job's start asks for a
// dozen files that are nearly never there, in three folders, and reads
// each folder once for the lot instead of once per file. A name another
// program makes in another letter case meanwhile may be missed until they
// end; one made before is found, and a name in the spelling asked is
// always looked for on the disk itself. On Windows, where a look opens
// the file, they change nothing.
class LooksTogether {
    uint64_t outer_;  // the mark of the looks this one is inside, or 0

public:
    LooksTogether();
    ~LooksTogether();
    LooksTogether(const LooksTogether&) = delete;
    LooksTogether& operator=(const LooksTogether&) = delete;
};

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
