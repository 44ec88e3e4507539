// Archive sets of our own making, for the tests, the demo and the
// benchmarks. Written byte by byte, independently of the tools' codecs, so
// that a fault in those shows up instead of cancelling out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SampleRecord {
    int32_t tag1, tag2, first, end;
};

struct SampleEntry {
    std::string nameField;  // stored as is, NUL-padded to 8; may hold bytes behind a NUL
    int32_t size;
    int32_t offset;
};

struct SampleArchive {
    SampleRecord records[6];
    int32_t headerWord = 0;
    std::vector<SampleEntry> entries;  // texts, then shapes, then the further categories
    std::string textBlob;
    std::string shapeBlob;
    std::string indexTrailer;  // bytes behind the last entry
    std::string tableTrailer;  // bytes behind the six records
};

struct SampleMember {
    std::string name;
    std::string bytes;
};

// count members named prefix + a running number, with sizes spread around
// meanSize (0 to 2 * meanSize), or all of meanSize when fixed; contents from
// seed.
std::vector<SampleMember> makeMembers(int count, const std::string& prefix, int meanSize,
                                      uint32_t seed, bool fixed = false);

// A game update of members, from seed: about one in eight changed (other
// bytes, another length), one in ten removed, and count / 10 + 1 added
// behind the others (named prefix + "U" and a running number), the rest as
// they were, in their order. With percent (1 to 33), about that share
// changed and as many removed, and count * percent / 100 + 1 added: a small
// update of a large set.
std::vector<SampleMember> updatedMembers(const std::vector<SampleMember>& members, const std::string& prefix,
                                         uint32_t seed, int percent = 0);

// Laid out as the repacker lays it out: header word 0, record 0 from entry
// 0, members back to back in entry order, names NUL-filled; the further
// categories (extraCounts[0..3] entries) follow the shapes.
SampleArchive canonicalArchive(const std::vector<SampleMember>& texts,
                               const std::vector<SampleMember>& shapes,
                               const int extraCounts[4]);

// The same members laid out oddly but readably: header word other than 0,
// record 0 not starting at 0, members in reverse order with gaps and one
// overlapping its neighbour where sizes allow, bytes behind names' NULs,
// trailers behind the index and the table.
SampleArchive oddArchive(const std::vector<SampleMember>& texts,
                         const std::vector<SampleMember>& shapes, const int extraCounts[4]);

// Entries of the four further categories in the small sets of the tests.
extern const int kSampleExtra[4];
// A small canonical set: texts "T000000"..., shapes "S000000"...
SampleArchive smallSet(int texts, int shapes, int meanSize = 20, uint32_t seed = 1);

// Bytes of the four archive files.
std::string tableBytes(const SampleArchive& a);
std::string indexBytes(const SampleArchive& a);

// Writes DATA/ext.idx, DATA/zubdata.idx, DATA/txt.zub and DATA/shp.zub
// below dir (the folder is created). False on any failure.
bool writeArchive(const SampleArchive& a, const std::string& dir);

// The member bytes an entry describes, for checks.
std::string memberBytes(const std::string& blob, const SampleEntry& e);
