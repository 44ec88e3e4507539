/*
 * Builds sample archive sets in memory and writes them out as files. Seeded members come from one
 * generator, which an update step can then thin, alter and extend. Either of two layouts turns
 * them into a SampleArchive, whose records give index ranges over its entries, while text and
 * shape entries point into one blob each. The byte functions flatten the table and the index, and
 * the writer stores both beside the blobs. Record ranges and entries are filled separately, so
 * both must keep the order texts, shapes, further categories.
 */
#include "sampleset.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Lowest byte first on any host: 0x1234abcd goes out as cd ab 34 12. The shifts work on an
// unsigned copy, so negative values give their two's complement bytes.
void addWord(std::string& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; buffered bytes that
    // fail to reach the disk show up in its result.
    return std::fclose(f) == 0 && ok;
}

// Record 0 texts, 1 shapes, then four further categories of the given sizes.
void fillRecords(SampleArchive& a, int64_t textCount, int64_t shapeCount, const int extra[4],
                 int32_t textFirst) {
    // Each range runs from first up to but not including end. With 3 texts, 2 shapes and extra {2,
    // 0, 1, 3} the ranges are 0-3, 3-5, 5-7, 7-7, 7-8 and 8-11. A textFirst of 7 moves record 0
    // alone, to 7-10.
    int32_t at = static_cast<int32_t>(textCount);
    a.records[0] = {0x54585420, 1, textFirst, textFirst + at};
    a.records[1] = {0x53485020, 2, at, at + static_cast<int32_t>(shapeCount)};
    at += static_cast<int32_t>(shapeCount);
    for (int i = 0; i < 4; ++i) {
        a.records[2 + i] = {0x45585430 + i, 3 + i, at, at + extra[i]};
        at += extra[i];
    }
}

// Call after the texts and shapes are in, since fillRecords numbers these entries behind them.
// Their sizes and offsets are made up, and no blob gets bytes for them.
void addExtraEntries(SampleArchive& a, const int extra[4]) {
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < extra[i]; ++k)
            a.entries.push_back({"X" + std::to_string(i) + "_" + std::to_string(k), 100 + k, 1000 * k});
}

}  // namespace

namespace {
// A small seeded stream of numbers, the same on every machine.
struct XorShift {
    // Must not start at 0, which the shifts and xors would return forever.
    uint32_t x;
    uint32_t operator()() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};
}  // namespace

std::vector<SampleMember> makeMembers(int count, const std::string& prefix, int meanSize,
                                      uint32_t seed, bool fixed) {
    std::vector<SampleMember> out;
    out.reserve(static_cast<size_t>(count));
    // The + 1 lets seed 0 start at 1 instead of the dead state 0.
    XorShift next{seed * 2654435761u + 1};
    for (int i = 0; i < count; ++i) {
        char name[16];
        // Digits fill the name to seven characters, leaving one for a NUL in the 8-byte field: "T"
        // gets six digits, "TU" five. A prefix of seven or more still gets at least one digit.
        std::snprintf(name, sizeof name, "%s%0*d", prefix.c_str(),
                      static_cast<int>(std::max<size_t>(1, 8 - std::min<size_t>(7, prefix.size()) - 1)), i);
        // A mean of 20 draws from 0 to 40, so empty members do occur. Fixed sizes take no draw,
        // which shifts the stream for the contents.
        int size = fixed ? meanSize
                         : meanSize > 0 ? static_cast<int>(next() % static_cast<uint32_t>(2 * meanSize + 1))
                                        : 0;
        std::string bytes(static_cast<size_t>(size), '\0');
        for (size_t k = 0; k + 4 <= bytes.size(); k += 4) {
            uint32_t r = next();
            std::memcpy(&bytes[k], &r, 4);
        }
        // The one to three bytes behind the last whole word take a draw each: 10 bytes use two
        // words and two single draws.
        for (size_t k = bytes.size() & ~size_t{3}; k < bytes.size(); ++k) bytes[k] = static_cast<char>(next());
        out.push_back({std::string(name).substr(0, 8), bytes});
    }
    return out;
}

std::vector<SampleMember> updatedMembers(const std::vector<SampleMember>& members, const std::string& prefix,
                                         uint32_t seed, int percent) {
    XorShift next{seed * 2246822519u + 7};
    // Out of a roll of outOf: below removedBelow removed, below changedBelow changed.
    uint32_t outOf = 80, removedBelow = 8, changedBelow = 18;
    // The default rolls remove 8 in 80 and change 10 in 80. A percent of 5 removes on rolls 0 to 4
    // and changes on 5 to 9.
    if (percent > 0) {
        outOf = 100;
        removedBelow = static_cast<uint32_t>(percent);
        changedBelow = 2 * removedBelow;
    }
    std::vector<SampleMember> out;
    for (const SampleMember& m : members) {
        uint32_t roll = next() % outOf;
        if (roll < removedBelow) continue;
        SampleMember kept = m;
        if (roll < changedBelow) {
            // Half the old bytes plus one are kept behind the new text, so 20 bytes become 22 to
            // 24; an empty member gets the text alone.
            kept.bytes = "updated " + std::to_string(next() % 1000) + ": " + m.bytes.substr(0, m.bytes.size() / 2 + 1);
        }
        out.push_back(kept);
    }
    // Counted from the members before removal: 20 of them at the default 10 percent add 3.
    auto added = static_cast<int>(members.size() * static_cast<size_t>(percent > 0 ? percent : 10) / 100 + 1);
    // The "U" keeps new names apart from the prefix-and-digits ones. Numbering restarts at 0 on
    // each call, so updating an updated set with the same prefix can repeat names.
    std::vector<SampleMember> fresh = makeMembers(added, prefix + "U", 40, seed + 77);
    out.insert(out.end(), fresh.begin(), fresh.end());
    return out;
}

SampleArchive canonicalArchive(const std::vector<SampleMember>& texts,
                               const std::vector<SampleMember>& shapes, const int extra[4]) {
    SampleArchive a;
    fillRecords(a, static_cast<int64_t>(texts.size()), static_cast<int64_t>(shapes.size()), extra, 0);
    for (auto [members, blob] : {std::pair{&texts, &a.textBlob}, std::pair{&shapes, &a.shapeBlob}}) {
        for (const SampleMember& m : *members) {
            // The offset is taken before the bytes are appended and starts over per blob: texts of
            // 5 and 7 bytes lie at 0 and 5, the first shape at 0 again.
            a.entries.push_back({m.name, static_cast<int32_t>(m.bytes.size()),
                                 static_cast<int32_t>(blob->size())});
            *blob += m.bytes;
        }
    }
    addExtraEntries(a, extra);
    return a;
}

SampleArchive oddArchive(const std::vector<SampleMember>& texts,
                         const std::vector<SampleMember>& shapes, const int extra[4]) {
    SampleArchive a;
    a.headerWord = 0x1234abcd;
    fillRecords(a, static_cast<int64_t>(texts.size()), static_cast<int64_t>(shapes.size()), extra, 7);
    for (auto [members, blob] : {std::pair{&texts, &a.textBlob}, std::pair{&shapes, &a.shapeBlob}}) {
        // Members go into the blob last first, each behind a 3-byte gap.
        std::vector<int32_t> offsets(members->size());
        // Offsets are kept by member index, because the entries below still go in forward order.
        for (size_t i = members->size(); i-- > 0;) {
            *blob += "gap";
            offsets[i] = static_cast<int32_t>(blob->size());
            *blob += (*members)[i].bytes;
        }
        for (size_t i = 0; i < members->size(); ++i) {
            std::string field = (*members)[i].name;
            // A six-character name becomes nine bytes here, and indexBytes cuts it to eight,
            // leaving one "z" behind the NUL. Longer names stay as they are.
            if (field.size() < 7) field += std::string(1, '\0') + "zz";  // junk behind the NUL
            a.entries.push_back({field, static_cast<int32_t>((*members)[i].bytes.size()), offsets[i]});
        }
        // The last member is made to overlap the one stored just behind it
        // (member n-2 sits right after member n-1 in the blob).
        size_t n = members->size();
        // Say member n-1 has 10 bytes at 3 and member n-2 has 8 at 16: the last entry then runs
        // from 8 to 20, sharing 16 to 20 with its neighbour. It no longer describes its own
        // member's bytes.
        if (n >= 2) {
            SampleEntry& last = a.entries.back();
            int32_t start = offsets[n - 1] + last.size / 2;
            int32_t stop = offsets[n - 2] + static_cast<int32_t>((*members)[n - 2].bytes.size() / 2);
            last.offset = start;
            last.size = stop - start;
        }
    }
    addExtraEntries(a, extra);
    a.indexTrailer = "trailing index bytes";
    a.tableTrailer = "table trailer";
    return a;
}

// The 0 gives the small sets an empty category, whose record has first equal to end.
const int kSampleExtra[4] = {2, 0, 1, 3};

SampleArchive smallSet(int texts, int shapes, int meanSize, uint32_t seed) {
    return canonicalArchive(makeMembers(texts, "T", meanSize, seed), makeMembers(shapes, "S", meanSize, seed + 1),
                            kSampleExtra);
}

// Six records of 16 bytes make 96 bytes ahead of the trailer.
std::string tableBytes(const SampleArchive& a) {
    std::string out;
    for (const SampleRecord& r : a.records) {
        addWord(out, r.tag1);
        addWord(out, r.tag2);
        addWord(out, r.first);
        addWord(out, r.end);
    }
    return out + a.tableTrailer;
}

std::string indexBytes(const SampleArchive& a) {
    std::string out;
    addWord(out, a.headerWord);
    for (const SampleEntry& e : a.entries) {
        // Cut or padded to exactly 8, so each entry takes 16 bytes and entry i starts at 4 + 16 *
        // i.
        std::string field = e.nameField.substr(0, 8);
        field.resize(8, '\0');
        out += field;
        addWord(out, e.size);
        addWord(out, e.offset);
    }
    return out + a.indexTrailer;
}

bool writeArchive(const SampleArchive& a, const std::string& dir) {
    std::string data = dir + "/DATA";
    // Results are ignored because the folders may exist already; a folder that could not be made
    // fails the first file write instead. The parent of dir must exist.
    mkdir(dir.c_str(), 0777);
    mkdir(data.c_str(), 0777);
    return writeFile(data + "/ext.idx", tableBytes(a)) &&
           writeFile(data + "/zubdata.idx", indexBytes(a)) &&
           writeFile(data + "/txt.zub", a.textBlob) && writeFile(data + "/shp.zub", a.shapeBlob);
}

// The blob must be the one of the entry's category. An offset past its end throws
// std::out_of_range, while a size running past it is clipped.
std::string memberBytes(const std::string& blob, const SampleEntry& e) {
    return blob.substr(static_cast<size_t>(e.offset), static_cast<size_t>(e.size));
}
