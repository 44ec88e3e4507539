// Checks that touch many members, spread over the threads the packing uses.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

// Runs step(i) for every i below count, on the calling thread and as many
// helpers as the member queue has workers when count is large; each step
// keeps its findings by i. Exceptions reach the caller. between, when
// given, runs on the calling thread after each piece of work it did, with
// how many steps are begun by then (the window serves its messages there
// and shows how far the checks are).
void forEachMember(size_t count, const std::function<void(size_t)>& step,
                   const std::function<void(size_t begun)>& between = nullptr);

// Reads a folder's listing (readListingOf) on a thread of its own, from its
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
    std::thread thread_;
};
