/*
 * Groups names by sorting pairs of key hash and number, then settles each run of equal hashes by
 * the keys themselves, so that different keys with one hash stay apart.
 */
#include "same_file.h"

#include <algorithm>
#include <utility>

std::vector<uint32_t> firstOfSameFile(size_t count, const std::function<std::string(size_t)>& keyOf) {
    std::vector<std::pair<uint64_t, uint32_t>> byHash(count);
    for (size_t i = 0; i < count; ++i) byHash[i] = {std::hash<std::string>{}(keyOf(i)), static_cast<uint32_t>(i)};
    // Pairs compare by hash, then by number, so numbers rise within a run and the first match is
    // the lowest.
    std::sort(byHash.begin(), byHash.end());
    std::vector<uint32_t> first(count);
    for (size_t i = 0; i < count; ++i) first[i] = static_cast<uint32_t>(i);
    for (size_t run = 0; run < byHash.size();) {
        size_t end = run + 1;
        while (end < byHash.size() && byHash[end].first == byHash[run].first) ++end;
        // Within one hash, in order: each name takes the first equal key before it.
        for (size_t a = run + 1; a < end; ++a) {
            std::string key = keyOf(byHash[a].second);
            for (size_t b = run; b < a; ++b) {
                uint32_t earlier = byHash[b].second;
                // A name that already points to an earlier one is passed over, since that earlier
                // one has the same key and was compared before it.
                if (first[earlier] == earlier && keyOf(earlier) == key) {
                    first[byHash[a].second] = earlier;
                    break;
                }
            }
        }
        run = end;
    }
    return first;
}
