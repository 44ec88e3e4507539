// An unpack over a game update carries the mod over to it. Each member has
// three versions: the base (the game's own before the update, base_set.h),
// the modder's (the loose file, and whether the list names it) and the
// update's (the set now). Per member, by its entry in the update:
//
//   modder             update              result
//   unchanged          any                 the update's bytes (Take)
//   changed            unchanged           the modder's file stays (Keep)
//   changed            to the same bytes   one file (Keep)
//   changed            otherwise           the modder's file stays, the update's version
//                                          is kept in the backup folder (Conflict)
//   removed from list  unchanged           stays removed (Keep)
//   removed from list  changed             stays removed, the update's version kept (Conflict)
//   (not in the base)  (added too)         as changed against an empty base
//
// A name the update removed leaves the list; its file stays. A name the
// modder added stays in the list after the nearest earlier name of the
// modder's list that is still there (at the start if none). The list then
// holds the update's order with the modder's additions and removals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/archive.h"
#include "archive/format/base_set.h"

enum Carry : char {
    Ordinary,  // no modder's version: written as any unpack writes it
    Take,      // the update's bytes over the game's old version, which needs no keeping
    Keep,      // the modder's file stays, nothing is written
    Conflict,  // the modder's file stays; the update's version goes to the backup folder
};

struct CarryConflict {
    std::string name, path;
    bool removed;  // from the modder's list
};

struct CarryPlan {
    std::vector<char> of;              // Carry by the entry's number in the category
    std::vector<BaseMember> update;    // the update's members, by entry: the next base
    std::string lines;                 // the list after the carry-over, each line ended by CR LF
    int64_t changedKept = 0;           // the modder's changed files that stay
    int64_t addedKept = 0;             // names the modder added that stay
    std::vector<CarryConflict> conflicts;   // by entry order: the update's version is kept
    std::vector<std::string> leftByUpdate;  // changed member files whose names the update removed
};

// One category's carry-over to plan: the update's count entries from entry
// first on, their bytes in blob, and the base they are weighed against.
struct CarryRequest {
    int64_t first = 0, count = 0;
    const CategoryFiles* files = nullptr;
    File* blob = nullptr;
    const BaseCategory* base = nullptr;
};

// Reads each request's entries from index, one request after the other,
// then its bytes, the modder's list and loose files, and decides: the
// requests' files are read all at once, each request's on threads of its
// own, as no two read the same file. A plan by request. Stops the job
// where a file cannot be read: the failure of the first request that
// failed, as when they were planned one after the other.
std::vector<CarryPlan> planCarryOvers(EntryIndex& index, const std::vector<CarryRequest>& requests);

// The members of count entries from first on, by their bytes in blob.
std::vector<BaseMember> membersOf(EntryIndex& index, int64_t first, int64_t count, const CategoryFiles& files,
                                  File& blob);

// The names of a list as the repack would read them; whole, when given,
// says whether the list was there and read to its end (lastFileProblem()
// says why not).
std::vector<std::string> namesIn(const std::string& path, bool* whole = nullptr);
