// Hints to the file layer, which change no result, only how soon it comes:
// a flush started early here, a length from a folder's listing and a
// listing read ahead in archive/platform/listings.h. (A File's
// writeBackEarly() and OpenMode::ReadSeen are hints of the same kind on the
// handle.)
#pragma once

#include <string>
#include <vector>

#include "archive/platform/kept_threads.h"
#include "archive/platform/listings.h"

// flushFileSystemsOf(paths) on a kept thread (kept_threads.h), so that what a job
// has written so far goes to the disk while it writes on, and its own flush
// at the end has that much less to wait for. A head start only: what it
// finds is not reported, and the job's own flush is what counts; nothing
// written after the construction may be counted on to be in it. The
// destructor waits for it.
class BackgroundFlush {
public:
    explicit BackgroundFlush(std::vector<std::string> paths);
    ~BackgroundFlush();
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

private:
    KeptThread thread_;
};
