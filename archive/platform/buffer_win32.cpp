/*
 * Plain malloc and free; n stays as asked.
 */
#include <cstdlib>

#include "buffer.h"

void* MemberBuffer::allocateMemberBytes(size_t& n) { return std::malloc(n); }

void MemberBuffer::freeMemberBytes(void* p) { std::free(p); }
