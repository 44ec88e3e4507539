/*
 * Takes a member's memory from malloc, or from 4 MiB up as whole, aligned huge pages; free() is
 * right for both.
 */
#include <sys/mman.h>

#include <cstdlib>

#include "buffer.h"

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

void* MemberBuffer::allocateMemberBytes(size_t& n) {
    if (n < 2 * kHugePage) return std::malloc(n);
    // In huge pages a 64 MiB member faults 32 times instead of 16,384.
    size_t rounded = (n + kHugePage - 1) / kHugePage * kHugePage;
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
    // Only advice: the result goes unread, since the memory serves without huge pages too.
    madvise(p, rounded, MADV_HUGEPAGE);
    n = rounded;
    return p;
}

void MemberBuffer::freeMemberBytes(void* p) { std::free(p); }
