#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include "archive/fileio/file.h"
#include "archive/fileio/file_hints.h"
#include "archive/workers/member_queue.h"

namespace {

// step(i) for every i below count on the calling thread and helpers more,
// each taking chunk steps at a time.
void spread(size_t count, size_t chunk, size_t helperCount, const std::function<void(size_t)>& step,
            const std::function<void(size_t begun)>& between) {
    if (count <= chunk || helperCount == 0) {
        for (size_t i = 0; i < count; ++i) step(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto run = [&](bool caller) {
        try {
            for (size_t from = next.fetch_add(chunk); from < count; from = next.fetch_add(chunk)) {
                for (size_t i = from; i < std::min(from + chunk, count); ++i) step(i);
                if (caller && between) between(std::min(next.load(), count));
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
            next = count;
        }
    };
    std::vector<KeptThread> helpers;
    helpers.reserve(helperCount);
    for (size_t t = 0; t < helperCount; ++t) {
        try {
            helpers.emplace_back([&run] { run(false); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those there take the rest
        }
    }
    run(true);
    for (KeptThread& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void forEachMember(size_t count, const std::function<void(size_t)>& step,
                   const std::function<void(size_t begun)>& between) {
    // Taken 64 at a time, so that the threads rarely meet; the caller and as
    // many helpers as the member queue has workers: the checks use the
    // threads the packing will, and no more.
    spread(count, 64, member_queue::kThreads, step, between);
}

void forEachWaitingStep(size_t count, const std::function<void(size_t)>& step) {
    // Sixteen waits at once: a thousand removals on the disk this was
    // measured on took 133 ms on one thread, 53 on three, 24 on sixteen, and
    // no less on 32.
    constexpr size_t kWaiting = 16;
    spread(count, 1, std::min(kWaiting - 1, count > 0 ? count - 1 : 0), step, nullptr);
}

ListingReadAhead::ListingReadAhead(const std::string& folder) {
    try {
        thread_ = KeptThread([folder] {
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
