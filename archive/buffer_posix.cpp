#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "buffer.h"

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

MemberBuffer::~MemberBuffer() { release(); }

void MemberBuffer::release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

char* MemberBuffer::reserve(size_t n) {
    if (n <= capacity_) return data_;
    release();  // the old one goes first: the peak stays one member
    void* p = nullptr;
    if (n >= 2 * kHugePage) {
        // In huge pages a 64 MiB member faults 32 times instead of 16,384.
        size_t rounded = (n + kHugePage - 1) / kHugePage * kHugePage;
        if (posix_memalign(&p, kHugePage, rounded) != 0) throw std::bad_alloc();
        madvise(p, rounded, MADV_HUGEPAGE);
        n = rounded;
    } else if (!(p = std::malloc(n))) {
        throw std::bad_alloc();
    }
    data_ = static_cast<char*>(p);
    capacity_ = n;
    return data_;
}
