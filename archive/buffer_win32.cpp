#include <cstdlib>
#include <new>

#include "buffer.h"

MemberBuffer::~MemberBuffer() { release(); }

void MemberBuffer::release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

char* MemberBuffer::reserve(size_t n) {
    if (n <= capacity_) return data_;
    release();  // the old one goes first: the peak stays one member
    void* p = std::malloc(n);
    if (!p) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = n;
    return data_;
}
