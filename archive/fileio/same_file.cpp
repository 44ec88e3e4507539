#include "same_file.h"

#include <utility>

std::vector<uint32_t> firstOfSameFile(size_t count, const std::function<std::string(size_t)>& keyOf) {
    std::vector<uint32_t> first(count);
    // Open addressing over the names whose key none before them had: each
    // slot holds the low half of a key's hash over 1 + its name's number, 0
    // when empty. A name is placed or matched in one probe, mostly, where a
    // sort of the hashes took a hundred thousand names some milliseconds;
    // only keys of equal hashes are compared, asked for again.
    size_t slots = 64;
    while (slots < count + count / 2) slots *= 2;
    std::vector<uint64_t> table(slots, 0);
    size_t mask = slots - 1;
    for (size_t i = 0; i < count; ++i) {
        std::string key = keyOf(i);
        auto tag = static_cast<uint32_t>(std::hash<std::string>{}(key));
        first[i] = static_cast<uint32_t>(i);
        size_t at = tag & mask;
        for (; table[at] != 0; at = (at + 1) & mask) {
            if (static_cast<uint32_t>(table[at] >> 32) != tag) continue;
            auto earlier = static_cast<uint32_t>(table[at] - 1);
            if (keyOf(earlier) == key) {
                first[i] = earlier;
                break;
            }
        }
        if (table[at] == 0) table[at] = uint64_t{tag} << 32 | (i + 1);
    }
    return first;
}
