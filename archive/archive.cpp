/*
 * Reads and writes the pieces of an archive set: 32-bit words, the category table, fixed-size
 * index entries and CR LF name lists, and moves member bytes between open files. The integers go
 * through the same low-byte-first helpers, so the layout does not depend on the machine. Most
 * routines work from the file's current position, so callers must seek first and keep the order of
 * reads and writes. A changed table is worked out in memory by repackedTable and then put on disk
 * by writeCategoryRanges. The bulk copiers report whether the source or the target failed, and the
 * checks return plain true or false.
 */
#include "archive.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Low byte first: -2 becomes FE FF FF FF. The shifts are done on the unsigned value, where they
// are well defined for negative input too.
void putWord(unsigned char* out, int32_t value) {
    uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
}

bool isDeviceName(const std::string& name) {
    // Windows ignores an extension and trailing blanks when it looks for one.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // Folding comes after the cut at the first dot, so "CON .txt" becomes "con" and matches the
    // lower-case list.
    base = foldCase(base);
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"})
        if (base == device) return true;
    // COM0 to COM9 and LPT0 to LPT9, and with the superscript digits of the
    // code page (0xB9, 0xB2, 0xB3), which Windows reads as 1, 2 and 3.
    auto u = base.size() == 4 ? static_cast<unsigned char>(base[3]) : 0;
    bool digit = (u >= '0' && u <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
    std::string stem = base.substr(0, 3);
    return digit && (stem == "com" || stem == "lpt");
}

}  // namespace

bool readWord(File& file, int32_t& value) {
    unsigned char b[4];
    if (file.read(b, 4) != 4) return false;
    // Each byte is widened before its shift; a plain int shifted by 24 could run into the sign
    // bit. On a short read value keeps what it had.
    uint32_t u = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    value = static_cast<int32_t>(u);
    return true;
}

bool writeWord(File& file, int32_t value) {
    unsigned char b[4];
    putWord(b, value);
    return file.write(b, 4);
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const CategoryFiles& filesOf(Category category) {
    static const CategoryFiles texts{Category::Text, "txt", ArchivePaths::textList, ArchivePaths::textBlob,
                                     kTextRecord};
    static const CategoryFiles shapes{Category::Shape, "shp", ArchivePaths::shapeList, ArchivePaths::shapeBlob,
                                      kShapeRecord};
    return category == Category::Text ? texts : shapes;
}

std::string memberPath(Category category, const std::string& name) {
    const char* folder = filesOf(category).folder;
    return std::string(folder) + "\\" + name + "." + folder;
}

// Reads from the current position, in record order. After false the records before the failing one
// are already overwritten, so the table must not be used.
bool readCategoryTable(File& file, CategoryTable& table) {
    for (CategoryRecord& r : table.records)
        if (!readWord(file, r.tag1) || !readWord(file, r.tag2) || !readWord(file, r.first) ||
            !readWord(file, r.end))
            return false;
    return true;
}

// Both ends are widened first, so the difference cannot overflow; it is negative when end lies
// below first.
int64_t categoryCount(const CategoryRecord& record) {
    return static_cast<int64_t>(record.end) - static_cast<int64_t>(record.first);
}

int64_t entryPosition(int64_t k) { return 4 + kEntryBytes * k; }

IndexLayout layoutOf(const CategoryTable& table) {
    return {categoryCount(table.records[kTextRecord]), categoryCount(table.records[kShapeRecord])};
}

// Returns -1 when every range fits, else the number of the first record that does not, with out
// only partly updated. With texts 0..10, shapes 10..15 and a later record 15..20, 12 texts and 4
// shapes give 0..12, 12..16 and 16..21: the later record moves but keeps its count.
int repackedTable(const CategoryTable& old, int64_t newTexts, int64_t newShapes, CategoryTable& out) {
    int64_t texts = newTexts - categoryCount(old.records[kTextRecord]);
    int64_t shapes = newShapes - categoryCount(old.records[kShapeRecord]);
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    out = old;
    // Shifting the text record as well would change its count whenever its
    // first was not 0, and the next unpack would read the wrong entries.
    if (!fits(newTexts)) return kTextRecord;
    out.records[kTextRecord].first = 0;
    out.records[kTextRecord].end = static_cast<int32_t>(newTexts);
    for (int i = kTextRecord + 1; i < kCategoryRecords; ++i) {
        CategoryRecord& r = out.records[i];
        // The shape record's start moves only by the change in texts, while its end also takes the
        // change in shapes; later records move by both at each end. The sums are 64-bit, so they
        // can be tested before narrowing.
        int64_t first = r.first + texts + (i == kShapeRecord ? 0 : shapes);
        int64_t end = r.end + texts + shapes;
        if (!fits(first) || !fits(end)) return i;
        r.first = static_cast<int32_t>(first);
        r.end = static_cast<int32_t>(end);
    }
    return -1;
}

bool writeCategoryRanges(File& file, const CategoryTable& table) {
    for (int i = 0; i < kCategoryRecords; ++i) {
        // Record 1 starts at byte 16, so its range is written at 24 and its tags stay as they are
        // on disk.
        int64_t at = 16 * i + 8;  // past the record's two tag words
        const CategoryRecord& r = table.records[i];
        if (file.seek(at) != at || !writeWord(file, r.first) || !writeWord(file, r.end)) return false;
    }
    return true;
}

bool readEntryName(EntryIndex& index, std::string& name) {
    // The extra zero byte ends a name that fills the whole field, which has no terminator of its
    // own.
    char field[kNameBytes + 1] = {};
    if (index.read(field, kNameBytes) != kNameBytes) return false;
    name.assign(field, std::strlen(field));
    return true;
}

bool readIndexEntry(EntryIndex& index, IndexEntry& entry) {
    return readEntryName(index, entry.name) && readWord(index, entry.size) &&
           readWord(index, entry.offset);
}

bool writeIndexEntry(EntryIndex& index, const std::string& name, int32_t size, int32_t offset) {
    // Zeroed first, so a short name is padded with zeros; a name longer than kNameBytes is cut
    // without notice.
    unsigned char record[kEntryBytes] = {};
    std::memcpy(record, name.data(), std::min<size_t>(name.size(), kNameBytes));
    putWord(record + 8, size);
    putWord(record + 12, offset);
    return index.write(record, sizeof record);
}

// Adds to consumed without resetting it. The end of the list also gives Ok, so only an unchanged
// consumed tells it from an empty line. A lone LF ends a line too; a CR followed by another byte
// gives NoLf, and that byte is already consumed.
NameLine readNameLine(NameList& list, int64_t& consumed, std::string& name, size_t maxBytes) {
    name.clear();
    char c = 0;
    for (;;) {
        if (list.read(&c, 1) != 1) return NameLine::Ok;
        ++consumed;
        if (c == '\r') break;
        if (c == '\n') return NameLine::Ok;
        // On TooLong the name holds maxBytes + 1 bytes and the rest of the line is still unread.
        if (name.size() == maxBytes) {
            name += c;
            return NameLine::TooLong;
        }
        name += c;
    }
    if (list.read(&c, 1) != 1) return NameLine::NoLf;
    ++consumed;
    return c == '\n' ? NameLine::Ok : NameLine::NoLf;
}

bool unpackAtWork() {
    if (readableFileLength(ArchivePaths::unpackMark) < 0) return false;
    File mark = File::open(ArchivePaths::unpackMark, OpenMode::Read);
    // The mark's presence is not enough: one that can be opened counts as left over, and only one
    // that is in use means an unpack is running.
    return !mark.isOpen() && lastFileProblem().trouble == FileTrouble::InUse;
}

bool writeNameLine(NameList& list, const std::string& name) {
    return list.write(name.data(), name.size()) && list.write("\r\n", 2);
}

bool isPlainMemberName(const std::string& name) {
    for (char c : name) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would be
        // refused as control characters.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '/' || c == ':' || u < 0x20) return false;
    }
    return !isDeviceName(name);
}

CopyResult transfer(File& source, File& target, MemberBuffer& buffer, size_t size) {
    constexpr size_t kStep = size_t{256} * 1024;     // well inside a core's cache
    constexpr size_t kOverlapFrom = size_t{4} << 20;  // a thread costs less than a few steps
    // The one extra byte makes the request nonzero even for an empty member.
    char* bytes = buffer.reserve(size + 1);
    if (size < kOverlapFrom) {
        for (size_t at = 0; at < size; at += kStep) {
            size_t n = std::min(kStep, size - at);
            if (source.read(bytes + at, n) != n) return CopyResult::ReadFailed;
            if (!target.write(bytes + at, n)) return CopyResult::WriteFailed;
        }
        return CopyResult::Ok;
    }

    // A large member: the next step is read on a second thread while this
    // one is written, each step into its own place in the one buffer.
    std::mutex lock;
    std::condition_variable stepRead;
    // Guarded by lock. Bytes below it are complete and not touched again by the reader, so the
    // writer uses them without holding the lock.
    size_t readUpTo = 0;
    bool readFailed = false;
    bool stop = false;
    std::thread reader([&] {
        for (size_t at = 0; at < size; at += kStep) {
            size_t n = std::min(kStep, size - at);
            // Read outside the lock, so the writer is not held up by the disk.
            bool ok = source.read(bytes + at, n) == n;
            std::lock_guard<std::mutex> hold(lock);
            if (ok) readUpTo = at + n;
            readFailed = !ok;
            stepRead.notify_one();
            if (!ok || stop) return;
        }
    });
    // The reader is stopped and joined on every way out, a throwing write
    // included: a thread still joinable at its end would end the process.
    struct StopReader {
        std::mutex& lock;
        bool& stop;
        std::thread& reader;
        ~StopReader() {
            {
                std::lock_guard<std::mutex> hold(lock);
                stop = true;
            }
            // Joined only after the lock is released: the reader needs it to finish its step, and
            // joining while holding it would deadlock.
            reader.join();
        }
    } stopReader{lock, stop, reader};
    for (size_t at = 0; at < size;) {
        size_t ready = 0;
        {
            std::unique_lock<std::mutex> hold(lock);
            // Steps read before a failure are still written; the failure is reported once at has
            // caught up with readUpTo and n comes out as 0.
            stepRead.wait(hold, [&] { return readUpTo > at || readFailed; });
            ready = readUpTo;
        }
        size_t n = std::min(kStep, ready - std::min(ready, at));  // a step at a time, while it is cached
        if (n == 0) return CopyResult::ReadFailed;
        if (!target.write(bytes + at, n)) return CopyResult::WriteFailed;
        at += n;
    }
    return CopyResult::Ok;
}

CopyResult copyWholeFile(File& source, File& target, MemberBuffer& buffer, int64_t& size) {
    size = source.size();
    // The length is taken before the rewind, and a file that has shrunk since then makes transfer
    // end in ReadFailed.
    if (size < 0 || source.seek(0) != 0) return CopyResult::ReadFailed;
    CopyResult copied = transfer(source, target, buffer, static_cast<size_t>(size));
    if (copied != CopyResult::Ok) return copied;
    // A file that grew since its length was learnt (an editor saving in
    // place after the repack's checks) is copied as it is now, to its end:
    // never the prefix of what was looked at.
    int64_t grown = 0;
    copied = streamBytes(source, target, -1, &grown);
    size += grown;
    return copied;
}

// A negative size means up to the end of the source; otherwise exactly size bytes must come, and
// an early end is ReadFailed. Short reads are accepted. The count in copied covers only bytes
// whose write succeeded, and is set on failure too.
CopyResult streamBytes(File& source, File& target, int64_t size, int64_t* copied) {
    constexpr int64_t kStep = int64_t{256} * 1024;
    std::vector<char> step(static_cast<size_t>(size < 0 ? kStep : std::min(kStep, size)) + 1);
    int64_t done = 0;
    CopyResult result = CopyResult::Ok;
    while (size < 0 || done < size) {
        auto want = static_cast<size_t>(size < 0 ? kStep : std::min(kStep, size - done));
        size_t got = source.read(step.data(), want);
        if (got == 0) {
            if (source.failed() || size >= 0) result = CopyResult::ReadFailed;
            break;
        }
        if (!target.write(step.data(), got)) {
            result = CopyResult::WriteFailed;
            break;
        }
        done += static_cast<int64_t>(got);
    }
    if (copied) *copied = done;
    return result;
}

// Compares from the current position in steps of 64 KiB; expected must supply n bytes for offset
// at, and a null from it counts as a mismatch. The spare byte in held leaves room for the final
// probe when size is 0.
bool holdsExactly(File& file, size_t size, const std::function<const char*(size_t at, size_t n)>& expected) {
    constexpr size_t kStep = size_t{64} * 1024;
    std::vector<char> held(std::min(kStep, size) + 1);
    for (size_t at = 0; at < size; at += kStep) {
        size_t n = std::min(kStep, size - at);
        const char* want = expected(at, n);
        if (!want || file.read(held.data(), n) != n || std::memcmp(held.data(), want, n) != 0) return false;
    }
    return file.read(held.data(), 1) == 0 && !file.failed();  // and nothing behind them
}

bool holdsExactly(File& file, const char* bytes, size_t size) {
    return holdsExactly(file, size, [bytes](size_t at, size_t) { return bytes + at; });
}
