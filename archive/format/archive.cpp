/*
 * Turns the archive set's bytes on disk into the structs the jobs use and back, and builds and
 * checks the names of the loose member files. Numbers pass through putWord and wordAt, so the byte
 * order is the same on any machine. Most readers and writers work at the file's current position,
 * which the caller has to set; writeCategoryRanges and readListStart seek for themselves. For a
 * repack, repackedTable works out the new ranges and writeCategoryRanges lays them over the old. A
 * name list is begun with readListStart, which sets consumed, and continued with readNameLine,
 * which adds to it.
 */
#include "archive.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "archive/fileio/file_paths.h"
#include "archive/platform/letter_case.h"
#include "failure.h"
#include "messages.h"

namespace {

void putWord(unsigned char* out, int32_t value) {
    // Shifted as unsigned, so a negative value gives its two's complement bytes: -2 is stored as
    // FE FF FF FF.
    uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (8 * i));
}

int32_t wordAt(const unsigned char* b) {
    // Each byte is widened to 32 unsigned bits first: promoted to a plain int, a top byte of 0x80
    // or more would be shifted into the sign.
    uint32_t u = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return static_cast<int32_t>(u);
}

// Compares what is left after the cut, the trim and the fold: "Nul .txt" becomes "Nul ", then
// "Nul", then "nul", and is a device.
bool isDeviceName(const std::string& name) {
    // Every device name begins with one of these: most names are passed at
    // once, before any copy or fold.
    static const char kFirst[] = {'c', 'p', 'a', 'n', 'l', 'C', 'P', 'A', 'N', 'L'};
    if (name.empty() || std::memchr(kFirst, name[0], sizeof kFirst) == nullptr) return false;
    // Windows ignores an extension and trailing blanks when it looks for one.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    base = foldCase(base);
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"})
        if (base == device) return true;
    // COM0 to COM9 and LPT0 to LPT9, and with the superscript digits of the
    // code page (0xB9, 0xB2, 0xB3), which Windows reads as 1, 2 and 3.
    auto u = base.size() == 4 ? static_cast<unsigned char>(base[3]) : 0;
    // A base that is not four bytes long left u at 0, so it is no digit here and "com" or "com12"
    // passes.
    bool digit = (u >= '0' && u <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
    std::string stem = base.substr(0, 3);
    return digit && (stem == "com" || stem == "lpt");
}

}  // namespace

bool readWord(File& file, int32_t& value) {
    unsigned char b[4];
    // On a short read value keeps what it held, but the file's position may have moved.
    if (file.read(b, 4) != 4) return false;
    value = wordAt(b);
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
    size_t length = std::strlen(folder);
    // Put together in place: a path is made several times per member.
    std::string path(2 * length + name.size() + 2, '.');
    // The string was filled with dots, so the one before the extension is already in place and
    // only the backslash is set. For a text "abc" the length is 2 * 3 + 3 + 2 = 11, that of
    // "txt\abc.txt".
    char* out = path.data();
    std::memcpy(out, folder, length);
    out[length] = '\\';
    std::memcpy(out + length + 1, name.data(), name.size());
    std::memcpy(out + length + 2 + name.size(), folder, length);
    return path;
}

bool readCategoryTable(File& file, CategoryTable& table) {
    for (CategoryRecord& r : table.records)
        if (!readWord(file, r.tag1) || !readWord(file, r.tag2) || !readWord(file, r.first) ||
            !readWord(file, r.end))
            return false;
    return true;
}

int64_t categoryCount(const CategoryRecord& record) {
    // Widened before subtracting: an end of INT32_MAX with a first of -1 would overflow 32 bits.
    return static_cast<int64_t>(record.end) - static_cast<int64_t>(record.first);
}

int64_t entryPosition(int64_t k) { return 4 + kEntryBytes * k; }

IndexLayout layoutOf(const CategoryTable& table) {
    return {categoryCount(table.records[kTextRecord]), categoryCount(table.records[kShapeRecord])};
}

// Say the old ranges are texts 0-10, shapes 10-15 and record 2 15-20, and 12 texts and 4 shapes
// were packed: the changes are +2 and -1, so texts become 0-12, shapes 12-16 and record 2 16-21,
// its count still 5. When a record does not fit, out already holds the new values of the records
// before it, so it must not be written.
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
        // The shapes' own first has only texts before it, so a change in the number of shapes does
        // not move it.
        int64_t first = r.first + texts + (i == kShapeRecord ? 0 : shapes);
        int64_t end = r.end + texts + shapes;
        if (!fits(first) || !fits(end)) return i;
        r.first = static_cast<int32_t>(first);
        r.end = static_cast<int32_t>(end);
    }
    return -1;
}

// A failure partway leaves the records before it already overwritten.
bool writeCategoryRanges(File& file, const CategoryTable& table) {
    for (int i = 0; i < kCategoryRecords; ++i) {
        int64_t at = 16 * i + 8;  // past the record's two tag words
        const CategoryRecord& r = table.records[i];
        if (file.seek(at) != at || !writeWord(file, r.first) || !writeWord(file, r.end)) return false;
    }
    return true;
}

// One read a record, not one a field: a job reads the index several times
// over, a hundred thousand records each.
bool readIndexEntry(EntryIndex& index, IndexEntry& entry) {
    unsigned char record[kEntryBytes];
    // The entry is filled only from a whole record; a short read leaves it as it was.
    if (index.read(record, sizeof record) != sizeof record) return false;
    const char* name = reinterpret_cast<const char*>(record);
    const void* nul = std::memchr(name, '\0', kNameBytes);  // none: all 8 bytes are the name
    entry.name.assign(name, nul ? static_cast<size_t>(static_cast<const char*>(nul) - name) : size_t{kNameBytes});
    entry.size = wordAt(record + 8);
    entry.offset = wordAt(record + 12);
    return true;
}

bool writeIndexEntry(EntryIndex& index, const std::string& name, int32_t size, int32_t offset) {
    // Zeroed first, so a name under 8 bytes is padded with NULs, where readIndexEntry stops. A
    // name of 8 fills the field without a NUL, and a longer one is cut.
    unsigned char record[kEntryBytes] = {};
    std::memcpy(record, name.data(), std::min<size_t>(name.size(), kNameBytes));
    putWord(record + 8, size);
    putWord(record + 12, offset);
    return index.write(record, sizeof record);
}

NameLine readNameLine(NameList& list, int64_t& consumed, std::string& name, size_t maxBytes) {
    name.clear();
    char c = 0;
    for (;;) {
        // The line's bytes as far as they are read ahead, taken at once.
        std::string_view ahead = list.ahead();
        // Nothing more to read ends the line as well. At the very end of the list this gives Ok
        // with an empty name and consumed unmoved, while an empty line moves consumed.
        if (ahead.empty()) return NameLine::Ok;
        size_t end = 0;
        while (end < ahead.size() && ahead[end] != '\r' && ahead[end] != '\n') ++end;
        if (name.size() + end > maxBytes) {  // the name and one byte past it
            // name never holds more than maxBytes here, so take is at least 1 and at most end.
            // With a limit of 8, 5 bytes held and 6 more before the line's end, 4 are taken and
            // name ends at 9.
            size_t take = maxBytes + 1 - name.size();
            name.append(ahead.data(), take);
            list.takeAhead(take);
            consumed += static_cast<int64_t>(take);
            return NameLine::TooLong;
        }
        name.append(ahead.data(), end);
        list.takeAhead(end);
        consumed += static_cast<int64_t>(end);
        // No line end in this piece: the name goes on in the next one.
        if (end == ahead.size()) continue;
        // ahead is still looked at after takeAhead(end), so that call must leave the bytes it
        // passes in place.
        c = ahead[end];
        list.takeAhead(1);
        ++consumed;
        if (c == '\n') return NameLine::Ok;
        break;
    }
    // The LF may lie beyond the bytes read ahead, so it is read by itself. Another byte in its
    // place is used up and counted too; at the list's end nothing is counted.
    if (list.readByte(c) != 1) return NameLine::NoLf;
    ++consumed;
    return c == '\n' ? NameLine::Ok : NameLine::NoLf;
}

ListSaved readListStart(NameList& list, int64_t& consumed) {
    char start[3] = {};
    size_t got = list.seek(0) == 0 ? list.read(start, sizeof start) : 0;
    // Holds only the bytes that were read, so a list shorter than a mark compares unequal and
    // counts as plain.
    std::string bytes(start, got);
    ListSaved saved = bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0 ? ListSaved::Utf16
                      : bytes == "\xEF\xBB\xBF"                                                 ? ListSaved::Utf8
                                                                                               : ListSaved::Plain;
    consumed = saved == ListSaved::Utf8 ? 3 : 0;
    list.seek(consumed);
    return saved;
}

bool unpackAtWork() {
    if (readableFileLength(ArchivePaths::unpackMark) < 0) return false;
    File mark = File::open(ArchivePaths::unpackMark, OpenMode::Read);
    // The mark's presence is not enough: one that can be opened is held by nobody, as after an
    // unpack that was cut off. Only an open refused because the file is in use counts.
    return !mark.isOpen() && mark.problem().trouble == FileTrouble::InUse;
}

void refuseFoldersElsewhere(std::initializer_list<const char*> folders) {
    for (const char* folder : folders) {
        FolderPlace place = folderPlaceOf(folder);
        if (place != FolderPlace::Own) fail(folderElsewhere(folder, place));
    }
}

// name goes out as it is: a CR or LF in it would break the line, and readNameLine by default takes
// no more than 8 bytes.
bool writeNameLine(NameList& list, const std::string& name) {
    return list.write(name.data(), name.size()) && list.write("\r\n", 2);
}

// An empty name passes, as it has no forbidden byte and is no device name.
bool isPlainMemberName(const std::string& name) {
    for (char c : name) {
        // Where char is signed, bytes from 0x80 up are negative and would be refused as control
        // bytes without this cast.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '/' || c == ':' || u < 0x20) return false;
    }
    return !isDeviceName(name);
}
