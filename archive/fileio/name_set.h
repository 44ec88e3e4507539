// A set of names (file keys as sameFileKey makes them), each numbered in
// the order it first came, in two blocks of memory: a hundred thousand names
// cost their letters and some twenty bytes each, where a standard hash set
// of strings costs three times that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class NameSet {
public:
    // The number of name: how many names came before it the first time.
    // fresh tells whether this is that first time.
    size_t add(const std::string& name, bool& fresh);
    size_t size() const { return starts_.size(); }

private:
    std::string_view nameAt(size_t number) const;
    void grow();
    std::string bytes_;            // the names one after another
    std::vector<uint32_t> starts_;  // where name number i begins in bytes_; it ends where i + 1 begins
    std::vector<uint32_t> slots_;   // 0 when empty, else 1 + a name's number
};
