// The base: each member of the game's own set by name, length and CRC-32C,
// in its order, per category, as the unpack that took that set apart found
// it ("zub-base.txt", beside the set record and the lists, so that a copy
// of DATA brings no older one along). An unpack over a game
// update holds each member three ways (the base, the modder's loose file
// and list, the update's set now) and carries the mod over to the update;
// the update's members then become the base. A category whose files are
// the tools' own (a repack's) never replaces its base: the base stays the
// game's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive.h"
#include "kept_set.h"

extern const char* const kBaseRecord;  // "zub-base.txt"

// Held by the hundred thousand (the base, an update's members), so its
// name is held in place: no more bytes than the index gives a name.
struct BaseMember {
    BaseMember() = default;
    BaseMember(std::string_view name, int64_t length, uint32_t crc);
    std::string_view name() const { return {name_, nameSize_}; }
    int64_t length = 0;
    uint32_t crc = 0;

private:
    char name_[kNameBytes] = {};
    uint8_t nameSize_ = 0;
};

// The files a category's members are read from: the table, the index and
// its blob.
constexpr int kCategoryFileCount = 3;
int categoryFileOf(int category, int which);  // the index into kArchiveFiles

struct BaseCategory {
    bool known = false;
    FileSum of[kCategoryFileCount];   // the files they were taken from
    std::vector<BaseMember> members;  // in entry order
};

struct BaseSet {
    BaseCategory categories[2];  // texts, shapes
    // Taken from an update that an unpack carried a mod over to: an unpack
    // cut off after its record, before its mark went, is then done again
    // as the carry-over it was, which keeps the modder's files in place.
    bool carried = false;
    // There, but a read of it failed: not known, and not to be taken for none.
    bool unreadable = false;
};

// The base as it stands; a category is not known where there is none, or
// the file is not whole. The members of a category are read only where
// withMembers says so (its "of" line always is).
constexpr bool kAllMembers[2] = {true, true};
BaseSet readBaseSet(const bool (&withMembers)[2] = kAllMembers);
std::string baseSetText(const BaseSet& base);
// The same text written to to in steps, never held whole; false where a
// write failed (to.problem() says why).
bool writeBaseSet(File& to, const BaseSet& base);
// The unpack puts a new base in place through its commit, with the loose
// files and the set record (unpack_commit.h).
