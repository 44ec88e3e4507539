// Checks that touch many members, spread over the threads the packing uses.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "archive/platform/kept_threads.h"

// Runs step(i) for every i below count, on the calling thread and as many
// helpers as the member queue has workers when count is large; each step
// keeps its findings by i. Exceptions reach the caller. between, when
// given, runs on the calling thread after each piece of work it did, with
// how many steps are begun by then (the window serves its messages there
// and shows how far the checks are).
void forEachMember(size_t count, const std::function<void(size_t)>& step,
                   const std::function<void(size_t begun)>& between = nullptr);

// The same for steps that wait on the disk rather than work, such as the
// removal of a file on a file system that discards the blocks it frees as
// they go (each such removal waits for the disk, which takes many at once):
// on many more threads than the processor has, each taking one step at a
// time. Exceptions reach the caller.
void forEachWaitingStep(size_t count, const std::function<void(size_t)>& step);

// Reads a folder's listing (readListingOf) on a kept thread, from its
// making until wait() or its end, while the caller does other work first.
class ListingReadAhead {
public:
    explicit ListingReadAhead(const std::string& folder);
    ~ListingReadAhead() { wait(); }
    ListingReadAhead(const ListingReadAhead&) = delete;
    ListingReadAhead& operator=(const ListingReadAhead&) = delete;
    void wait() {
        if (thread_.joinable()) thread_.join();
    }

private:
    KeptThread thread_;
};
