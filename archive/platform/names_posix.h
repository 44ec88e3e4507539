// What the POSIX file layer's sources share of its name resolution
// (names_posix.cpp): a path in the archive set's names, with "\" or "/",
// found on the disk component by component whatever its letter case.
#pragma once

#include <string>
#include <vector>

struct Resolved {
    std::string dir;     // "." and the folder's components as found on disk
    std::string wanted;  // the last component as the system names it
    std::string leaf;    // and as found on disk
    bool dirExists = false;
    bool leafFound = false;
    std::vector<std::string> clash;  // spellings of one component that differ only in letter case
    std::string full() const { return dir + "/" + leaf; }
};

// On POSIX a file is named by the UTF-8 form of its Windows-1252 name.
std::string systemName(const std::string& name);

// Finds each component by the one spelling its folder lists; afresh
// reads every folder on the path anew.
Resolved resolve(const std::string& path, bool afresh = false);

// Why a resolution cannot name a file, noted for lastFileProblem(); false
// when it can.
bool noteUnresolved(const Resolved& r);

// Keeps a listing current after we add to its folder ourselves.
void noteCreated(const Resolved& r);

// Forgets every folder's listing (lookAtFoldersAfresh).
void forgetListings();
