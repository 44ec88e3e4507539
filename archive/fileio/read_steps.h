// A file read through in steps of one size, whatever the bytes are for: a
// copy, a sum, a comparison. A step is large enough that its system call
// costs nothing beside it, and small enough that its bytes are still in the
// core's cache when they are used.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "file.h"

constexpr size_t kReadStep = size_t{256} * 1024;
// A look at what a file holds, made for every member of a second unpack:
// a smaller step, whose buffer the heap hands back warm from the member
// before (a step of kReadStep costs the second unpack more than its reads
// save).
constexpr size_t kLookStep = size_t{64} * 1024;

struct ReadSteps {
    int64_t done = 0;         // bytes read, each handed to use
    bool readFailed = false;  // a read failed (else a short count was the end)
    bool stopped = false;     // use asked to stop
};

// Reads from file's position up to limit bytes (-1: to the end) in steps
// of step bytes at most: each step's n bytes into place(at, n), where at
// counts from the start of the reading, then handed to use(at, data, got),
// which returns false to stop. A step that comes short is the end.
template <class Place, class Use>
ReadSteps readInSteps(File& file, int64_t limit, Place place, Use use, size_t step = kReadStep) {
    ReadSteps r;
    auto most = static_cast<int64_t>(step);
    while (limit < 0 || r.done < limit) {
        auto want = static_cast<size_t>(limit < 0 ? most : std::min(most, limit - r.done));
        auto at = static_cast<size_t>(r.done);
        char* into = place(at, want);
        size_t got = file.read(into, want);
        r.done += static_cast<int64_t>(got);
        if (got > 0 && !use(at, static_cast<const char*>(into), got)) {
            r.stopped = true;
            break;
        }
        if (got < want) {
            r.readFailed = file.failed();
            break;
        }
    }
    return r;
}
