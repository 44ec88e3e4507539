// The archive set's files, records and codecs, shared by both tools.
// Numbers on disk are 32-bit little-endian signed integers.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "archive/fileio/file.h"

// Fixed names, relative to the working directory, as the game spells them.
struct ArchivePaths {
    static constexpr const char* entryIndex = "DATA\\zubdata.idx";
    static constexpr const char* categoryTable = "Data\\ext.idx";
    static constexpr const char* shapeBlob = "DATA\\shp.zub";
    static constexpr const char* textBlob = "DATA\\txt.zub";
    static constexpr const char* scratchCopy = "temp.bin";
    static constexpr const char* shapeList = "shplist.txt";
    static constexpr const char* textList = "txtlist.txt";
    // Ours: there while an unpack writes, so that nothing is packed from a
    // folder that an unpack cut off halfway.
    static constexpr const char* unpackMark = "zubunpack.unfinished";
    // The folders the jobs write into besides the members' and the kept set's.
    static constexpr const char* dataFolder = "DATA";
    static constexpr const char* backupFolder = "unpack-backup";  // where a second unpack keeps changed files
};

// The part of a path after its last "\", as messages name files.
std::string baseName(const std::string& path);

enum class Category { Text, Shape };

// Everything that belongs to one of the two categories the tools take
// apart, so that a job names a category once instead of passing its files
// side by side.
struct CategoryFiles {
    Category category;
    const char* folder;  // "txt": the loose files' folder and their extension
    const char* list;    // ArchivePaths::textList
    const char* blob;    // ArchivePaths::textBlob
    int record;          // its record in the category table
};
const CategoryFiles& filesOf(Category category);

// "txt\" + name + ".txt" or "shp\" + name + ".shp", by plain concatenation.
std::string memberPath(Category category, const std::string& name);

struct CategoryRecord {
    int32_t tag1 = 0;  // tag words: never interpreted, kept as stored
    int32_t tag2 = 0;
    int32_t first = 0;
    int32_t end = 0;
};

constexpr int kCategoryRecords = 6;
constexpr int kTextRecord = 0;
constexpr int kShapeRecord = 1;
constexpr int64_t kCategoryTableBytes = 16 * kCategoryRecords;

struct CategoryTable {
    CategoryRecord records[kCategoryRecords];
};

// One 32-bit little-endian word at the current position; false on a short
// read or failed write.
bool readWord(File& file, int32_t& value);
bool writeWord(File& file, int32_t value);

// Reads the six records from the current position; false on a short read.
bool readCategoryTable(File& file, CategoryTable& table);
// end - first, computed without overflow; may be negative.
int64_t categoryCount(const CategoryRecord& record);
// Byte position of entry k in the entry index.
int64_t entryPosition(int64_t k);

// ---- Where the entries lie ---------------------------------------------------
// The index is read by position, never by a record's first: whatever record
// 0's first says, the N0 text entries are entries 0 to N0-1, the N1 shape
// entries follow at N0, and the entries of records 2 to 5 (and whatever else
// the file holds) come after them; N0 and N1 are the counts of records 0 and
// 1. Everything from the first shape entry to the end of the file is the
// tail. A repack that packed N0' texts and N1' shapes writes the header
// word 0, the N0' text entries, the N1' shape entries and then the rest of
// the tail, everything that followed the old shape entries, unchanged; and
// the table as repackedTable() makes it.
struct IndexLayout {
    int64_t texts = 0;   // N0; negative in a damaged table
    int64_t shapes = 0;  // N1
    int64_t shapesAt() const { return entryPosition(texts); }  // where the tail starts
    int64_t restAt() const { return entryPosition(texts + shapes); }  // past the last shape entry
};
IndexLayout layoutOf(const CategoryTable& table);

// The table after a repack that packed newTexts texts and newShapes
// shapes: the text record becomes first 0, end newTexts (the texts start at
// entry 0 again); every other first and end shifts by the change of the
// text count, and the shape record's end and records 2 to 5 by the change of
// the shape count as well. The number of the first record a value of which
// would leave 32 bits, or -1 when every value fits.
int repackedTable(const CategoryTable& old, int64_t newTexts, int64_t newShapes, CategoryTable& out);
// Writes the first and end words of the six records in place; the tag
// words and anything after the records stay as stored.
bool writeCategoryRanges(File& file, const CategoryTable& table);

// "DATA\zubdata.idx": a 4-byte header word (never read; the repacker writes
// 0), then 16-byte entries, entry k at entryPosition(k).
using EntryIndex = File;
// "txtlist.txt", "shplist.txt": one member name a line, every line ended by
// CR LF, in entry order.
using NameList = File;

constexpr int kNameBytes = 8;
constexpr int64_t kEntryBytes = 16;

struct IndexEntry {
    std::string name;  // up to the first NUL of the 8-byte field, or all 8
    int32_t size = 0;
    int32_t offset = 0;
};

// Each false on a short read or failed write.
bool readIndexEntry(EntryIndex& index, IndexEntry& entry);
bool writeIndexEntry(EntryIndex& index, const std::string& name, int32_t size, int32_t offset);

enum class NameLine {
    Ok,       // a name followed by CR LF; also, as editors save lists, by LF alone or by the list's end
    TooLong,  // more than maxBytes bytes before the line's end
    NoLf,     // a CR that no LF follows
};

// Reads one line of a name list. Adds every byte it read to consumed,
// also when the line is not well formed; name holds what was read before
// the line's end (at most maxBytes bytes; a name too long ends with the byte
// that made it so).
NameLine readNameLine(NameList& list, int64_t& consumed, std::string& name, size_t maxBytes = kNameBytes);

// How an editor saved a list, by its first bytes: UTF-8 with its byte-order
// mark, UTF-16 (which no name list can be), or plain bytes. Reads from the
// start and leaves the list at its first name, counted in consumed.
enum class ListSaved { Plain, Utf8, Utf16 };
ListSaved readListStart(NameList& list, int64_t& consumed);
bool writeNameLine(NameList& list, const std::string& name);

// True when an unpack is at work in this folder: it holds its mark from
// before its first write until its files are on the disk.
bool unpackAtWork();

// Stops the job at the first of folders (the ones it writes into, as
// "zub-original\DATA") that leads to another place, a link or a mount, so
// that nothing it writes lands outside the game's folder: asked once, at
// the job's start, before anything is written. A folder not there passes:
// the job makes it.
void refuseFoldersElsewhere(std::initializer_list<const char*> folders);

// True when name can only make a file of that very name inside its folder,
// on every platform: no path separator, no ":", no control byte, no
// Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or
// without an extension, in any letter case).
bool isPlainMemberName(const std::string& name);

