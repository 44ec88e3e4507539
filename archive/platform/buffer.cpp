#include "buffer.h"

#include <new>

MemberBuffer::~MemberBuffer() { release(); }

void MemberBuffer::release() {
    freeMemberBytes(data_);
    data_ = nullptr;
    capacity_ = 0;
}

char* MemberBuffer::reserve(size_t n) {
    if (n <= capacity_) return data_;
    release();  // the old one goes first: the peak stays one member
    data_ = static_cast<char*>(allocateMemberBytes(n));
    if (!data_) throw std::bad_alloc();
    capacity_ = n;
    return data_;
}
