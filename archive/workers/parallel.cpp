#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/fileio/file.h"
#include "archive/fileio/file_hints.h"
#include "archive/workers/member_queue.h"

void forEachMember(size_t count, const std::function<void(size_t)>& step,
                   const std::function<void(size_t begun)>& between) {
    constexpr size_t kChunk = 64;  // taken at a time, so that the threads rarely meet
    if (count <= kChunk) {
        for (size_t i = 0; i < count; ++i) step(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto run = [&](bool caller) {
        try {
            for (size_t from = next.fetch_add(kChunk); from < count; from = next.fetch_add(kChunk)) {
                for (size_t i = from; i < std::min(from + kChunk, count); ++i) step(i);
                if (caller && between) between(std::min(next.load(), count));
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
            next = count;
        }
    };
    // The caller and as many helpers as the member queue has workers: the
    // checks use the threads the packing will, and no more.
    std::vector<std::thread> helpers;
    for (size_t t = 0; t < member_queue::kThreads; ++t) helpers.emplace_back(run, false);
    run(true);
    for (std::thread& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

ListingReadAhead::ListingReadAhead(const std::string& folder) {
    try {
        thread_ = std::thread([folder] {
            try {
                readListingOf(folder);
            } catch (...) {
                // Out of memory: the first look into the folder reads it.
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: the same.
    }
}
