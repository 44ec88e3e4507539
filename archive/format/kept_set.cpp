/*
 * Turns the length and CRC-32C of the four archive files into two small text files, the kept set's
 * note and the set record, reads them back, and holds them against what is on disk. Both texts use
 * one line form, written by sumLine and parsed by readSumLine, in the fixed order of
 * kArchiveFiles. readKnownSet joins the two: it falls back from a lacking record to the note, and
 * from a damaged note to the kept files. firstFaultyFile judges a set by its structure instead of
 * by sums. The text makers only return the bytes, for a commit to put in place.
 */
#include "kept_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "archive.h"
#include "archive/fileio/checksum.h"
#include "archive/fileio/file_paths.h"
#include "archive/fileio/read_steps.h"
#include "failure.h"
#include "messages.h"

const char* const kKeptFolder = "zub-original";
const char* const kKeptNote = "zub-original\\sums.txt";
const char* const kKeptData = "zub-original\\DATA";
const char* const kArchiveFiles[kArchiveFileCount] = {ArchivePaths::categoryTable, ArchivePaths::entryIndex,
                                                      ArchivePaths::textBlob, ArchivePaths::shapeBlob};

const char* const kSetRecord = "zub-set.txt";
// Both readers pass this limit, so a form that gains lines or fields must still fit in it, or the
// tools could not read back their own text.
const int64_t kLongestNote = 4096;

namespace {
// The first line of each file, line end included. The line counts that the readers test below
// leave out both it and the checksum line.
const char kMagic[] = "zub-original 1\n";
const char kRecordMagic[] = "zub-set 1\n";

// "kept PATH LENGTH CRC", or "wrote PATH LENGTH CRC VOLUME FILE WRITTEN".
std::string sumLine(const char* what, const char* path, const FileSum& sum, bool stamped) {
    // Room for the longest line: a length takes up to 20 characters and the CRC 8, with their
    // spaces 30; the stamp adds up to 16, 16 and 20, with spaces 55. That makes 85 and the closing
    // zero.
    char line[128];
    int n = std::snprintf(line, sizeof line, " %lld %08x", static_cast<long long>(sum.length),
                          static_cast<unsigned>(sum.crc));
    // Volume and file go out in hex, the write time in decimal. readSumLine scans them in just
    // that way, so the two formats can only change together.
    if (stamped)
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %llx %llx %lld",
                      static_cast<unsigned long long>(sum.stamp.volume), static_cast<unsigned long long>(sum.stamp.file),
                      static_cast<long long>(sum.stamp.written));
    return std::string(what) + " " + path + line + "\n";
}

// "WHAT PATH LENGTH CRC" for the file at index i, as sumLine writes it.
bool readSumLine(const std::string& line, const char* what, int i, FileSum& sum, bool stamped) {
    // The path is part of what must match, so a line that stands at another file's place is
    // refused: the order of kArchiveFiles belongs to the format.
    std::string start = std::string(what) + " " + kArchiveFiles[i] + " ";
    if (line.rfind(start, 0) != 0) return false;
    long long length = -1, written = 0;
    unsigned crc = 0;
    unsigned long long volume = 0, file = 0;
    char tail = 0;
    const char* rest = line.c_str() + start.size();
    // The %c at the end catches anything left over: "10 0000abcd" fills two fields, while "10
    // 0000abcd x" fills a third with the space and is refused below.
    int fields = stamped ? std::sscanf(rest, "%lld %8x %llx %llx %lld%c", &length, &crc, &volume, &file, &written, &tail)
                         : std::sscanf(rest, "%lld %8x%c", &length, &crc, &tail);
    // A file the unpack found missing (a blob of an empty category) is -1.
    if (fields != (stamped ? 5 : 2) || length < -1) return false;
    // Without a stamp in the line the three stamp fields are zero. sum is written only here, after
    // the checks.
    sum = {length, crc, {volume, file, written}};
    return true;
}
}  // namespace

bool SetSums::operator==(const SetSums& o) const {
    for (int i = 0; i < kArchiveFileCount; ++i)
        if (files[i] != o.files[i]) return false;
    return true;
}

std::string keptPathOf(const std::string& archivePath) {
    return std::string(kKeptData) + "\\" + baseName(archivePath);
}

std::string keptNoteText(const KeptNote& note) {
    // readKeptNote finds the lines by position, the four "kept" lines first and then the four
    // "wrote" lines. Only the latter carry stamps, so a kept file can be compared only by reading
    // it.
    std::string body = kMagic;
    for (int i = 0; i < kArchiveFileCount; ++i) body += sumLine("kept", kArchiveFiles[i], note.kept.files[i], false);
    for (int i = 0; i < kArchiveFileCount; ++i) body += sumLine("wrote", kArchiveFiles[i], note.wrote.files[i], true);
    return withChecksumLine(body);
}

bool readKeptNote(KeptNote& note) {
    File file = File::open(kKeptNote, OpenMode::Read);
    std::vector<std::string> lines;
    if (!readChecksummedLines(file, kLongestNote, kMagic, lines)) return false;
    if (lines.size() != 2 * kArchiveFileCount) return false;
    // Parsed into a local and handed over when all eight lines are good, so a failed read leaves
    // the caller's note as it was.
    KeptNote read;
    for (int i = 0; i < kArchiveFileCount; ++i)
        if (!readSumLine(lines[static_cast<size_t>(i)], "kept", i, read.kept.files[i], false) ||
            !readSumLine(lines[static_cast<size_t>(i + kArchiveFileCount)], "wrote", i, read.wrote.files[i], true))
            return false;
    note = read;
    return true;
}

FileSum sumOf(File& file) {
    if (file.seek(0) != 0) return {};
    std::unique_ptr<char[]> buffer(new char[kReadStep]);  // not zero-filled: each page a read fills is touched once
    FileSum sum{0, 0, {}};
    // One buffer serves each step, as the second callback has taken the bytes into the CRC by the
    // time it returns.
    ReadSteps r = readInSteps(file, -1, [&buffer](size_t, size_t) { return buffer.get(); },
                              [&sum](size_t, const char* data, size_t n) {
                                  sum.crc = crc32cUpdate(sum.crc, data, n);
                                  return true;
                              });
    if (r.readFailed) return {};
    // The bytes actually read, not the size the file claims. An empty file so gets length 0, which
    // stays distinct from the -1 of a missing or unreadable one.
    sum.length = r.done;
    return sum;
}

FileSum currentSum(File& file, const FileSum& recorded) {
    // Taken before the read: if the file is written meanwhile, the sum goes with the older stamp,
    // not with a newer one that would vouch for bytes read before the write.
    FileStamp stamp = file.stamp();
    // The shortcut needs a stamp that can show a rewrite, the same stamp, a recorded file that was
    // there, and the same length. If one of these fails, the whole file is read.
    if (stamp.tellsRewrites() && stamp == recorded.stamp && recorded.length >= 0 && file.size() == recorded.length)
        return recorded;
    FileSum sum = sumOf(file);
    sum.stamp = stamp;
    return sum;
}

namespace {
// Indexed by the ownership flag: 0 for the tools', 1 for the game's own. The leading space belongs
// to the suffix, because readSumLine refuses a line with anything after its last field.
const char* const kOwn[] = {" tools", " own"};

// "WHAT PATH LENGTH CRC VOLUME FILE WRITTEN own" (or "tools") for the file
// at index i.
bool readOwnedLine(std::string line, const char* what, int i, FileSum& sum, bool& gamesOwn) {
    for (int own = 0; own < 2; ++own) {
        size_t n = std::strlen(kOwn[own]);
        if (line.size() > n && line.compare(line.size() - n, n, kOwn[own]) == 0) {
            line.resize(line.size() - n);
            gamesOwn = own == 1;
            return readSumLine(line, what, i, sum, true);
        }
    }
    return false;
}
}  // namespace

std::string setRecordText(const SetRecord& record) {
    std::string body = kRecordMagic;
    for (int i = 0; i < kArchiveFileCount; ++i) {
        std::string line = sumLine("last", kArchiveFiles[i], record.last.files[i], true);
        // sumLine ends its line with a line feed, so the owner's word goes in one character before
        // the end.
        line.insert(line.size() - 1, kOwn[record.gamesOwn[i] ? 1 : 0]);
        body += line;
    }
    for (int i = 0; i < kArchiveFileCount; ++i) {
        std::string line = sumLine("unpacked", kArchiveFiles[i], record.unpacked.files[i], true);
        line.insert(line.size() - 1, kOwn[record.unpackedOwn[i] ? 1 : 0]);
        body += line;
    }
    // One line takes the place of four, so a record has either 9 or 12 lines. readSetRecord tells
    // the two forms apart by that count.
    if (!record.hasKept) body += "kept none\n";
    for (int i = 0; i < kArchiveFileCount && record.hasKept; ++i)
        body += sumLine("kept", kArchiveFiles[i], record.kept.files[i], false);
    return withChecksumLine(body);
}

bool readSetRecord(SetRecord& record) {
    File file = File::open(kSetRecord, OpenMode::Read);
    std::vector<std::string> lines;
    if (!readChecksummedLines(file, kLongestNote, kRecordMagic, lines)) return false;
    SetRecord read;
    read.hasKept = lines.size() == 3 * kArchiveFileCount;
    if (!read.hasKept && !(lines.size() == 2 * kArchiveFileCount + 1 && lines.back() == "kept none")) return false;
    for (int i = 0; i < kArchiveFileCount; ++i) {
        // Lines stand in blocks of four: last, unpacked, kept. For file 2 the "unpacked" line is 1
        // * 4 + 2, the line at index 6.
        auto line = [&lines, i](int block) { return lines[static_cast<size_t>(block * kArchiveFileCount + i)]; };
        if (!readOwnedLine(line(0), "last", i, read.last.files[i], read.gamesOwn[i]) ||
            !readOwnedLine(line(1), "unpacked", i, read.unpacked.files[i], read.unpackedOwn[i]) ||
            (read.hasKept && !readSumLine(line(2), "kept", i, read.kept.files[i], false)))
            return false;
    }
    // Assigned only once each line has parsed. readKnownSet relies on this: after a failed read
    // the record still has its defaults.
    record = read;
    return true;
}

bool listsBelongTo(const SetRecord& record, int i, const FileSum& sum) {
    // What the tools last left counts only where it is their own bytes, as a repack writes them
    // from the lists. The game's own bytes, put there by a restore for instance, belong to the
    // lists only if they equal what was unpacked.
    return sum == record.unpacked.files[i] || (sum == record.last.files[i] && !record.gamesOwn[i]);
}

bool holdsGamesOwn(const SetRecord& record, int i, const FileSum& now) {
    // The first test settles it for a file that changed since. The others apply only to a file
    // still as last left. Sums are compared, not stamps, so a file copied back with the same bytes
    // counts as unchanged.
    return now != record.last.files[i] || record.gamesOwn[i] ||
           (now == record.unpacked.files[i] && record.unpackedOwn[i]);
}

bool noteIsTheToolsOwn(const KeptNote& note, const SetRecord& record) {
    // hasKept has to be tested too: without a kept set the record's sums are the defaults, length
    // -1, and a note that lists four missing files would equal them.
    return record.hasKept && note.kept == record.kept;
}

namespace {
// Reads the entries of one category and checks each lies within blobLength.
bool entriesWithin(File& index, int64_t first, int64_t count, int64_t blobLength) {
    // One seek, and then the entries are read one after the other from there; nothing in between
    // may move the position.
    if (index.seek(entryPosition(first)) != entryPosition(first)) return false;
    IndexEntry entry;
    for (int64_t i = 0; i < count; ++i) {
        if (!readIndexEntry(index, entry)) return false;
        // Widened before the addition: an offset of 2,000,000,000 and a size of 500,000,000 make
        // 2,500,000,000, more than 32 signed bits hold. An entry that ends exactly at the blob's
        // end is within it.
        if (entry.size < 0 || entry.offset < 0 || static_cast<int64_t>(entry.offset) + entry.size > blobLength)
            return false;
    }
    return true;
}
}  // namespace

int firstFaultyFile(File* const (&files)[kArchiveFileCount]) {
    File& table = *files[0];
    File& index = *files[1];
    CategoryTable categories;
    // The order of the tests is needed, not only the order of the answer: the table gives the
    // counts by which the index is measured, and the index gives the entries by which the blobs
    // are.
    if (!table.isOpen() || table.seek(0) != 0 || !readCategoryTable(table, categories)) return 0;
    IndexLayout layout = layoutOf(categories);
    // A negative count comes from a range that runs backwards, which is the table's fault and
    // would make the size test of the index meaningless.
    if (layout.texts < 0 || layout.shapes < 0) return 0;
    if (!index.isOpen() || index.size() < layout.restAt()) return 1;
    if (!files[2]->isOpen() || !entriesWithin(index, 0, layout.texts, files[2]->size())) return 2;
    // Shapes follow the texts in the index: with 10 texts the first shape is entry 10.
    if (!files[3]->isOpen() || !entriesWithin(index, layout.texts, layout.shapes, files[3]->size())) return 3;
    return -1;
}

namespace {
// Whether there is anything of a kept set: its note, or a kept file (an
// empty folder is what a first repack cut off early may leave).
bool anyKeptSet() {
    // A file of length 0 counts as there; only a negative length means none could be read.
    if (readableFileLength(kKeptNote) >= 0) return true;
    for (const char* f : kArchiveFiles)
        if (readableFileLength(keptPathOf(f)) >= 0) return true;
    return false;
}

// The sums of the kept files as they are, or false when one cannot be read.
bool keptFilesSums(SetSums& sums) {
    for (int i = 0; i < kArchiveFileCount; ++i) {
        File file = File::open(keptPathOf(kArchiveFiles[i]), OpenMode::Read);
        if (!file.isOpen()) return false;
        sums.files[i] = sumOf(file);
        if (sums.files[i].length < 0) return false;
    }
    return true;
}
}  // namespace

// Goes from the best evidence to the weakest: a whole note that agrees with the record, then no
// kept set at all, then a damaged note with the kept files looked at in its place. Where a kept
// set cannot be vouched for, vouch decides: fail() throws, or the result goes back with kept still
// None.
KnownSet readKnownSet(bool vouch) {
    KnownSet known;
    known.hasRecord = readSetRecord(known.record);
    known.knowsLast = known.hasRecord;
    bool noteWhole = readKeptNote(known.note);
    if (noteWhole && !known.hasRecord) {
        // Kept by an earlier version of the tools: its note says what they
        // last wrote, and a file that holds what was kept is the game's own.
        known.knowsLast = true;
        known.record.last = known.note.wrote;
        known.record.unpacked = known.note.wrote;
        std::copy(std::begin(known.record.gamesOwn), std::end(known.record.gamesOwn), known.record.unpackedOwn);
        for (int i = 0; i < kArchiveFileCount; ++i)
            known.record.gamesOwn[i] = known.note.wrote.files[i] == known.note.kept.files[i];
        // Taken from the note itself, so the comparison with the record further down holds for a
        // set that has no record.
        known.record.hasKept = true;
        known.record.kept = known.note.kept;
    }
    if (noteWhole) {
        if (!noteIsTheToolsOwn(known.note, known.record)) {
            if (vouch) fail(kKeptNoteNotOurs);
            return known;
        }
        known.kept = KeptState::Whole;
        return known;
    }
    if (!anyKeptSet()) return known;
    // A note that does not check: the kept files say what they hold, where
    // the record vouches for them or, without one, they make a whole set.
    SetSums sums;
    bool readable = keptFilesSums(sums);
    // With a record the kept files must hold exactly what it says. Without one, being readable is
    // enough at this point, and the block below checks their structure.
    bool vouched = known.hasRecord ? known.record.hasKept && readable && sums == known.record.kept : readable;
    if (vouched && !known.hasRecord) {
        // The array keeps all four files open while firstFaultyFile goes from one to the other
        // through the pointers.
        File kept[kArchiveFileCount];
        for (int i = 0; i < kArchiveFileCount; ++i) kept[i] = File::open(keptPathOf(kArchiveFiles[i]), OpenMode::Read);
        vouched = firstFaultyFile({&kept[0], &kept[1], &kept[2], &kept[3]}) < 0;
    }
    if (!vouched) {
        if (vouch) fail(kKeptNoteDamaged);
        return known;
    }
    known.kept = KeptState::Rebuilt;
    known.note.kept = sums;
    // What the damaged note said of the last write is lost, so the record's word is used. Without
    // a record these sums stay at length -1, and knowsLast stays false.
    known.note.wrote = known.record.last;
    return known;
}
