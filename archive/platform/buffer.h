// The memory that holds one member at a time, one source per platform.
#pragma once

#include <cstddef>

// Grows to the largest member + 1 bytes and is never zero-filled, since
// every byte is read before it is used. Large buffers are asked of the
// system in a way that costs few page faults.
class MemberBuffer {
public:
    MemberBuffer() = default;
    ~MemberBuffer();
    MemberBuffer(const MemberBuffer&) = delete;
    MemberBuffer& operator=(const MemberBuffer&) = delete;

    // At least n bytes; the contents are not kept when it grows. Throws
    // std::bad_alloc when the memory cannot be had.
    char* reserve(size_t n);

private:
    // One source per platform; n may come back larger than asked.
    static void* allocateMemberBytes(size_t& n);
    static void freeMemberBytes(void* p);
    void release();
    char* data_ = nullptr;
    size_t capacity_ = 0;
};
