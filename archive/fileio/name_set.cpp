/*
 * Numbers names through an open-addressed table of slots over one joined string. add probes from a
 * name's hash to a match or an empty slot, and nameAt cuts each candidate out of bytes_ by its
 * start and the next one's. grow rebuilds the slots alone, so a name keeps its number.
 */
#include "name_set.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace {
size_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }
}  // namespace

std::string_view NameSet::nameAt(size_t number) const {
    size_t from = starts_[number];
    size_t to = number + 1 < starts_.size() ? starts_[number + 1] : bytes_.size();
    return std::string_view(bytes_).substr(from, to - from);
}

void NameSet::grow() {
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0);
    size_t mask = slots_.size() - 1;
    for (size_t n = 0; n < starts_.size(); ++n) {
        size_t i = hashOf(nameAt(n)) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<uint32_t>(n + 1);
    }
}

size_t NameSet::add(const std::string& name, bool& fresh) {
    // Keeps at least half the slots empty, so the probe below always meets a zero. With 32 names
    // in 64 slots, the next call grows to 128.
    if ((starts_.size() + 1) * 2 > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    size_t i = hashOf(name) & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
        size_t n = slots_[i] - 1;
        if (nameAt(n) == name) {
            fresh = false;
            return n;
        }
    }
    fresh = true;
    starts_.push_back(static_cast<uint32_t>(bytes_.size()));
    bytes_ += name;
    slots_[i] = static_cast<uint32_t>(starts_.size());
    return starts_.size() - 1;
}
