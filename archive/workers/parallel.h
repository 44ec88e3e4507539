// Checks that touch many members, spread over two threads.
#pragma once

#include <cstddef>
#include <functional>

// Runs step(i) for every i below count, on two threads when count is large;
// each step keeps its findings by i. Exceptions reach the caller.
void forEachMember(size_t count, const std::function<void(size_t)>& step);
