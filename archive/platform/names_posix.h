// What the POSIX file layer's sources share of its name resolution
// (names_posix.cpp): a path in the archive set's names, with "\" or "/",
// found on the disk component by component whatever its letter case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Resolved {
    std::string dir;     // "." and the folder's components as found on disk
    std::string wanted;  // the last component as the system names it
    std::string leaf;    // and as found on disk
    bool dirExists = false;
    bool leafFound = false;
    std::vector<std::string> clash;  // spellings of one component that differ only in letter case
    // The mark (listingsMark) of the oldest listing the lookup went by: a
    // second look after a miss is worth making only where it is older than
    // the lookup.
    uint64_t oldest = UINT64_MAX;
    std::string full() const { return dir + "/" + leaf; }
};

// On POSIX a file is named by the UTF-8 form of its Windows-1252 name.
std::string systemName(const std::string& name);

// A mark in the order in which listings are read: a listing with an earlier
// mark was read before it was taken.
uint64_t listingsMark();

// Finds each component by the one spelling its folder lists; every listing
// on the way that was read before the mark anewBefore is read anew (0: none),
// or with leafOnly, for a folder a first look found, only the listing of the
// leaf's folder: a look that missed a file in a folder it found looks again
// where the file would be (and walks the path anew if that folder is gone).
Resolved resolve(const std::string& path, uint64_t anewBefore = 0, bool leafOnly = false);

// The mark a look's second try goes by: that of the looks made together
// (LooksTogether) where some are, else the next one listingsMark() will
// give. A listing with this mark or a later one was read after the look
// began.
uint64_t lookMark();

// Looks up path, and where look(r) misses (returns false) in a listing read
// before this lookup began, looks once more with those listings read anew:
// a file another program made since is found. The first look's listings,
// if read by it, are as fresh as a second's and are not read twice.
template <class Look>
void lookTwice(const std::string& path, Look look) {
    uint64_t mark = lookMark();
    Resolved r = resolve(path);
    if (look(r) || r.oldest >= mark) return;
    look(resolve(path, mark, r.dirExists && r.clash.empty()));
}

// Why a resolution cannot name a file, noted for lastFileProblem(); false
// when it can.
bool noteUnresolved(const Resolved& r);

// Keeps a listing current after we add to its folder ourselves.
void noteCreated(const Resolved& r);

// Forgets every folder's listing (lookAtFoldersAfresh).
void forgetListings();
