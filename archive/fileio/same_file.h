// Which of many names share one file: the only set of names the jobs keep
// besides the folder listings of the POSIX file layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// For each of count names, the number of the first name whose file is the
// same (its own number when none before it is). keyOf(i) gives name i's
// key, sameFileKey() of its path. The names are found by a hash of their
// keys, and only the keys of equal hashes are compared, asked for again:
// for a hundred thousand names this costs some twenty to thirty bytes
// each, where a set of the keys would cost three times that.
std::vector<uint32_t> firstOfSameFile(size_t count, const std::function<std::string(size_t)>& keyOf);
