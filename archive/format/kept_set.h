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
// The file's sum as now, with its stamp: recorded itself, without reading,
// where the stamp and length are as recorded (the file was not written
// since), else read whole. length -1 when it cannot be read.
FileSum currentSum(File& file, const FileSum& recorded);

// ---- What the tools last left in DATA ---------------------------------------
//
// The set record, "zub-set.txt" beside the lists, is the tools' own memory
// of DATA. Unlike the kept set's note it does not go with zub-original, and
// unlike a file in DATA it does not come back with a copy of DATA from a
// backup (which would bring an older memory of it):
// per archive file, what DATA held when the tools last had it (as the last
// unpack took it apart, or as the last repack or restore wrote it) and
// whether those bytes are the game's own (as the store delivered them) or
// the tools' (a mod); what the last unpack took apart, which the lists and
// loose files belong to; and the kept set as the tools last wrote it, so
// that a note in zub-original that says otherwise (damaged, or planted) is
// never taken for theirs.
//
// A file of DATA that is not as last left was changed by someone else since
// (a game update, the store's check of the files): it is the game's own new
// version of that file, and only that file. A repack packs the lists only
// over files that hold what they were unpacked from, or what a repack wrote
// from them.
extern const char* const kSetRecord;  // "zub-set.txt"

struct SetRecord {
    SetSums last;                          // as the tools last left DATA
    bool gamesOwn[kArchiveFileCount] = {};  // last.files[i] holds the game's own bytes
    SetSums unpacked;                      // as the last unpack took it apart
    bool unpackedOwn[kArchiveFileCount] = {};  // unpacked.files[i] held the game's own bytes
    bool hasKept = false;                   // the tools have written a kept set
    SetSums kept;                           // that kept set, as its note says it
};

// The record as it stands; false when there is none or it is not whole.
bool readSetRecord(SetRecord& record);
std::string setRecordText(const SetRecord& record);
// The unpack puts its record in place through its own commit
// (unpack_commit.h), with the loose files it speaks of.

// Whether the lists and loose files belong to what file i holds now (sum):
// the set the last unpack took apart, or a repack's write from them.
bool listsBelongTo(const SetRecord& record, int i, const FileSum& sum);

// Whether file i, which holds now, holds the game's own bytes: someone else
// wrote it since the tools last had it, or the tools left it so, or it holds
// what the last unpack took apart as the game's own (put back from a copy,
// say, after a repack).
bool holdsGamesOwn(const SetRecord& record, int i, const FileSum& now);

// Whether the note's kept set is the one the record says the tools wrote.
bool noteIsTheToolsOwn(const KeptNote& note, const SetRecord& record);

// ---- What the tools know of DATA and of the kept set, read together -------

enum class KeptState {
    None,     // no kept set here
    Whole,    // its note checks, and is the tools' own
    Rebuilt,  // its note was damaged and is rebuilt from the kept files
};

struct KnownSet {
    SetRecord record;
    bool hasRecord = false;
    // record.last, record.gamesOwn and record.unpacked say what the tools
    // last left in DATA: from the record, or else from the kept set's note
    // of an earlier version of the tools, which had no record (the lists
    // then count as belonging to the set it last wrote).
    bool knowsLast = false;
    KeptState kept = KeptState::None;
    KeptNote note;  // note.kept holds the kept set where kept is not None
};

// Reads the record and the kept set's note and checks one against the
// other. With vouch, a kept set the tools cannot vouch for stops the job:
// a note that is not the tools' own, or one damaged where the kept files do
// not make a whole set (or, with a record, do not hold what it says).
KnownSet readKnownSet(bool vouch);

// ---- Whether a set of four files is a whole archive set ---------------------
//
// A whole set reads as one: the category table has its six records and no
// range runs backwards, the index holds every text and shape entry, and
// every such entry lies within its blob. files are in the order of
// kArchiveFiles, open for reading (a closed one is missing); their
// positions are left undefined. The first file (by that order) that makes
// the set not whole, or -1 when it is.
int firstFaultyFile(File* const (&files)[kArchiveFileCount]);
