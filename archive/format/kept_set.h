// The game's own archive set, kept by the first repack so that the game can
// always be had back: "zub-original\DATA\" holds the four archive files as
// they stood before the mods, and the note "zub-original\sums.txt" says what
// they hold and what the last repack (or restore) wrote into "DATA", each
// file by its length and CRC-32C. Every change to the kept files and the note
// goes through the commit of the repack or the restore that makes it
// (commit.h), so a cut-off leaves the kept set whole or as it was.
//
// A set in "DATA" that is not what the note says the tools last wrote was
// changed by someone else (a game update, the store's check of the files, a
// copy by hand): it is the game's own now, and the next repack keeps it in
// place of the old one.
#pragma once

#include <cstdint>
#include <string>

#include "archive/fileio/file.h"

extern const char* const kKeptFolder;  // "zub-original"
extern const char* const kKeptNote;    // "zub-original\sums.txt"
extern const char* const kKeptData;    // "zub-original\DATA"

// The four archive files in the order the note lists them.
constexpr int kArchiveFileCount = 4;
extern const char* const kArchiveFiles[kArchiveFileCount];

// The kept copy of one of the archive files: "zub-original\DATA\txt.zub".
std::string keptPathOf(const std::string& archivePath);

struct FileSum {
    int64_t length = -1;  // -1: not there, or not read
    uint32_t crc = 0;
    // Of a file the tools wrote into DATA, so that a later repack finds it
    // as it was written without reading it; not part of the comparison.
    FileStamp stamp;
    bool operator==(const FileSum& o) const { return length == o.length && crc == o.crc; }
    bool operator!=(const FileSum& o) const { return !(*this == o); }
};

struct SetSums {
    FileSum files[kArchiveFileCount];  // as kArchiveFiles
    bool operator==(const SetSums& o) const;
    bool operator!=(const SetSums& o) const { return !(*this == o); }
};

struct KeptNote {
    SetSums kept;   // the game's own set, as zub-original\DATA holds it
    SetSums wrote;  // the set the last repack or restore left in DATA
};

// The longest note a reader takes.
extern const int64_t kLongestNote;

// The note as it stands; false when there is none or it is not whole (then
// there is no kept set the tools can vouch for).
bool readKeptNote(KeptNote& note);
// The note's bytes, ended by a checksum line so that one cut short reads as
// none.
std::string keptNoteText(const KeptNote& note);

// Length and CRC-32C of the whole file, read from its start; length -1 when
// a read fails. The position is left at the end.
FileSum sumOf(File& file);
