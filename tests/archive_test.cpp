// The record and line codecs, against bytes written by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "archive/fileio/checksum.h"
#include "archive/platform/codepage.h"
#include "archive/fileio/file_seam.h"
#include "archive/fileio/read_steps.h"
#include "archive/fileio/same_file.h"
#include "archive/format/archive.h"
#include "archive/format/messages.h"
#include "archive/workers/transfer.h"
#include "support/set_files.h"
#include "support/workdir.h"

using namespace std::string_literals;

namespace {

// The file has one relative name, f.bin, that every call writes anew, so a test makes its WorkDir
// before its first call.
File openWith(const std::string& bytes, OpenMode mode = OpenMode::Read) {
    writeFile("f.bin", bytes);
    return File::open("f.bin", mode);
}

}  // namespace

// Each case is one 16-byte record, 8 bytes of name field and two words of 4. Size and offset are
// signed, so -1 goes out as ff ff ff ff and has to come back as -1.
TEST(IndexEntryCodec, WritesNameFieldSizeAndOffsetLittleEndian) {
    struct Case {
        std::string name;
        int32_t size, offset;
        std::string bytes;
    } cases[] = {
        {"ABCDEFGH", 5, 7, "ABCDEFGH" + word(5) + word(7)},         // 8 characters, no NUL
        {"ABC", 0x01020304, 0, "ABC\0\0\0\0\0"s + word(0x01020304) + word(0)},
        {"", 0, 0, std::string(8, '\0') + word(0) + word(0)},        // empty name
        {"Z", -1, INT_MAX, "Z\0\0\0\0\0\0\0"s + word(0xffffffff) + word(0x7fffffff)},
    };
    WorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope ends the writing, and close is checked, before the bytes are looked
            // at: whatever close still has to write is then in e.bin.
            File f = File::open("e.bin", OpenMode::Create);
            ASSERT_TRUE(writeIndexEntry(f, c.name, c.size, c.offset));
            ASSERT_TRUE(f.close());
        }
        // The raw bytes are compared before the reading back: a mistake made alike in the writer
        // and the reader would pass the round trip below, but not this.
        EXPECT_EQ(readFile("e.bin"), c.bytes);
        File f = File::open("e.bin", OpenMode::Read);
        IndexEntry e;
        ASSERT_TRUE(readIndexEntry(f, e));
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.offset, c.offset);
    }
}

TEST(IndexEntryCodec, NameEndsAtFirstNulAndShortEntryFails) {
    WorkDir dir;
    // The s suffix keeps the NUL inside the literal; a plain char pointer would end at "AB". The
    // first 16 bytes make one entry whose name field holds leftovers after the NUL, and the 2
    // bytes "CD" are all that is left for a second.
    File f = openWith("AB\0zzzzz"s + word(1) + word(2) + "CD");
    IndexEntry e;
    ASSERT_TRUE(readIndexEntry(f, e));
    EXPECT_EQ(e.name, "AB");
    EXPECT_FALSE(readIndexEntry(f, e));
}

TEST(CategoryTableCodec, ReadsSixRecordsAndRefusesShortTable) {
    WorkDir dir;
    std::string bytes;
    // Record r is the words tag1, tag2, first and the end of its range. For r = 5 these are
    // 0xAA05, 0xBB05, 50 and 53, and the count is 53 - 50 = 3, so the end is not itself part of
    // the range.
    for (int r = 0; r < 6; ++r) bytes += word(0xAA00u + r) + word(0xBB00u + r) + word(10u * r) + word(10u * r + 3);
    // Bytes after the table do not make it fail: six records of 16 bytes are 96, and "tail" is
    // left over.
    File f = openWith(bytes + "tail");
    CategoryTable t;
    ASSERT_TRUE(readCategoryTable(f, t));
    EXPECT_EQ(t.records[5].tag1, 0xAA05);
    EXPECT_EQ(t.records[5].tag2, 0xBB05);
    EXPECT_EQ(t.records[5].first, 50);
    EXPECT_EQ(categoryCount(t.records[5]), 3);

    // 95 bytes is one short of the six records, the closest a table can come and still be refused.
    File shorter = openWith(bytes.substr(0, 95));
    EXPECT_FALSE(readCategoryTable(shorter, t));
}

// The difference has to be taken in 64 bits: INT_MAX - (-1) is 2147483648, one more than an int
// holds. A range that runs backwards, 5 to 2, gives -3 and is not raised to zero, so a caller has
// to expect a negative count. Entry i stands at 4 + 16 * i, hence 52 for entry 3.
TEST(CategoryTableCodec, CountIsComputedWithoutOverflow) {
    EXPECT_EQ(categoryCount({0, 0, -1, INT_MAX}), 2147483648LL);
    EXPECT_EQ(categoryCount({0, 0, 5, 2}), -3);
    EXPECT_EQ(entryPosition(0), 4);
    EXPECT_EQ(entryPosition(3), 52);
}

TEST(NameListCodec, ReadsLinesAsTheyStand) {
    // What one call of readNameLine gives. consumed is the running total from the start of the
    // list, not the length of this line: "A\r\nBB\r\n" gives 3, then 7.
    struct Step {
        NameLine result;
        std::string name;
        int64_t consumed;
    };
    // A name may have 8 characters. The ninth already settles TooLong, so reading stops there with
    // 9 consumed and the rest of the line untouched. CR has to be followed by LF: in "AB\rX" the X
    // is taken before the fault is known, hence 4, while in "AB\r" the list ends first, hence 3.
    // The end of the list ends a name as a line end does.
    struct Case {
        std::string list;
        std::vector<Step> steps;
    } cases[] = {
        {"A\r\nBB\r\n", {{NameLine::Ok, "A", 3}, {NameLine::Ok, "BB", 7}}},
        {"\r\n", {{NameLine::Ok, "", 2}}},
        {"ABCDEFGH\r\n", {{NameLine::Ok, "ABCDEFGH", 10}}},
        {"ABCDEFGHI\r\n", {{NameLine::TooLong, "ABCDEFGHI", 9}}},
        // As editors save lists: the last line without its end, LF alone,
        // and both mixed.
        {"A\r\nBB", {{NameLine::Ok, "A", 3}, {NameLine::Ok, "BB", 5}}},
        {"A\nBB\r\nC\n", {{NameLine::Ok, "A", 2}, {NameLine::Ok, "BB", 6}, {NameLine::Ok, "C", 8}}},
        {"\n\n", {{NameLine::Ok, "", 1}, {NameLine::Ok, "", 2}}},
        {"ABCDEFGHI", {{NameLine::TooLong, "ABCDEFGHI", 9}}},
        {"AB\r", {{NameLine::NoLf, "AB", 3}}},
        {"AB\rX", {{NameLine::NoLf, "AB", 4}}},
        {"AB\r\r\n", {{NameLine::NoLf, "AB", 4}}},
    };
    WorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        File f = openWith(c.list);
        // Set once per list and carried through its steps, since readNameLine adds to it.
        int64_t consumed = 0;
        std::string name;
        for (const Step& s : c.steps) {
            EXPECT_EQ(readNameLine(f, consumed, name), s.result);
            EXPECT_EQ(name, s.name);
            EXPECT_EQ(consumed, s.consumed);
        }
    }
}

// A list is read ahead 64 KiB at a time: a name, its CR LF and a name too
// long, each cut where one piece ends, read as if whole.
TEST(NameListCodec, ReadsLinesThatCrossTheReadAhead) {
    struct Case {
        // Has to be even, as it is filled with lines of 2 bytes. It puts the boundary at 65536
        // where the case needs it: 65532 cuts after "ABCD", 65530 between the name and its CR,
        // 65534 between CR and LF.
        size_t before;  // bytes of empty lines before the line
        std::string line;
        NameLine result;
        std::string name;
        size_t taken;  // of the line's bytes
    } cases[] = {
        {65532, "ABCDEFGH\r\n", NameLine::Ok, "ABCDEFGH", 10},
        {65530, "ABCDEF\r\n", NameLine::Ok, "ABCDEF", 8},
        {65534, "A\r\n", NameLine::Ok, "A", 3},
        {65532, "ABCDEFGHIJ\r\n", NameLine::TooLong, "ABCDEFGHI", 9},
    };
    WorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string list;
        for (size_t i = 0; i < c.before / 2; ++i) list += "\r\n";
        File f = openWith(list + c.line);
        int64_t consumed = 0;
        std::string name;
        // The empty lines are read through the same File, not skipped by a seek, so that the line
        // under test meets the boundary in the midst of ordinary reading. An assertion stops at
        // the first bad one, as the totals after it would mean nothing.
        for (size_t i = 0; i < c.before / 2; ++i) ASSERT_EQ(readNameLine(f, consumed, name), NameLine::Ok);
        EXPECT_EQ(readNameLine(f, consumed, name), c.result);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(consumed, static_cast<int64_t>(c.before + c.taken));
    }
}

TEST(NameListCodec, WritesNameThenCrLf) {
    WorkDir dir;
    {
        File f = File::open("l.txt", OpenMode::Create);
        ASSERT_TRUE(writeNameLine(f, "A"));
        // An empty name is a line of its own, CR LF alone, which the reader gives back as an empty
        // name.
        ASSERT_TRUE(writeNameLine(f, ""));
        ASSERT_TRUE(writeNameLine(f, "ABCDEFGH"));
        ASSERT_TRUE(f.close());
    }
    EXPECT_EQ(readFile("l.txt"), "A\r\n\r\nABCDEFGH\r\n");
}

// Windows takes device names in either case, with an extension or with spaces before it, so
// "Nul.x" and "CON .x" are refused. The superscript digits \xb9, \xb2 and \xb3 count as 1, 2 and 3
// after COM and LPT; \xb4 is no digit, and "LPT10" has one digit too many. ".." is plain because
// the path adds an extension, which makes it an ordinary file name.
TEST(MemberNames, OnlyPlainNamesMakeFiles) {
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {
        {"ABC", true},     {"", true},         {"a.b", true},       {"..", true},
        {"CONX", true},    {"COM\xb4", true},  {"LPT10", true},     {"\x80\xff", true},
        {"COM0", false},   {"lpt0.x", false},  {"COM\xb9", false},  {"com\xb2", false},
        {"LPT\xb3", false}, {"CONIN$", false},  {"conout$.t", false}, {"CLOCK$", false},
        {"a\\b", false},   {"..\\..\\x", false}, {"a/b", false},    {"C:x", false},
        {"a\tb", false},   {"\x1f", false},    {"CON", false},      {"con", false},
        {"Nul.x", false},  {"aux", false},     {"PRN.txt", false},  {"COM1", false},
        {"lpt9", false},   {"CON .x", false},  {"com9.a.b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isPlainMemberName(c.name), c.plain) << c.name;
    EXPECT_EQ(memberPath(Category::Text, "AB"), "txt\\AB.txt");
    EXPECT_EQ(memberPath(Category::Shape, ""), "shp\\.shp");
}

TEST(CopyWholeFile, CopiesEveryByteToTheTargetsPosition) {
    WorkDir dir;
    MemberBuffer buffer;
    // One buffer serves all four copies. The short one comes after 700003 bytes, so anything left
    // in the buffer from the long copy would show in its target.
    for (const std::string& bytes : {""s, "x"s, std::string(700000, 'q') + "end", "short again"s}) {
        writeFile("src", bytes);
        writeFile("dst", "head");
        File src = File::open("src", OpenMode::Read);
        File dst = File::open("dst", OpenMode::ReadWrite);
        // The copy has to begin where the target stands: "head" stays in front of the copied
        // bytes.
        ASSERT_EQ(dst.seek(4), 4);
        // A value no copy can give, so the empty source has to set the size to 0 itself.
        int64_t size = -1;
        ASSERT_EQ(copyWholeFile(src, dst, buffer, size), CopyResult::Ok);
        EXPECT_EQ(size, static_cast<int64_t>(bytes.size()));
        ASSERT_TRUE(dst.close());
        EXPECT_EQ(readFile("dst"), "head" + bytes);
    }
}

// A file read through in steps: every byte handed over once, in order, in
// steps of kReadStep at most, up to the limit or the end; a short step is
// the end, a failed read and a stop by the user of the bytes are told apart.
TEST(SameFile, EachNameTakesTheFirstEqualKeyBeforeIt) {
    struct {
        std::vector<std::string> keys;
        std::vector<uint32_t> first;
    } cases[] = {
        {{}, {}},
        {{"a"}, {0}},
        {{"a", "b", "c"}, {0, 1, 2}},
        {{"a", "a", "a"}, {0, 0, 0}},
        {{"x", "y", "x", "z", "y", "x"}, {0, 1, 0, 3, 1, 0}},
        {{"", "b", ""}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> got = firstOfSameFile(c.keys.size(), [&](size_t i) { return c.keys[i]; });
        EXPECT_EQ(got, c.first) << testing::PrintToString(c.keys);
    }
    // More names than the smallest table holds, in a few keys and many:
    // the table grows, and runs of taken slots are passed over.
    for (size_t distinct : {size_t{37}, size_t{3000}}) {
        size_t count = 5000;
        std::vector<uint32_t> got =
            firstOfSameFile(count, [&](size_t i) { return "k" + std::to_string(i % distinct); });
        ASSERT_EQ(got.size(), count);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(got[i], i % distinct) << i << " of " << distinct;
    }
}

TEST(ReadSteps, EveryByteOnceInOrderUpToTheLimitOrTheEnd) {
    WorkDir dir;
    const size_t length = kReadStep * 2 + 1000;
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
    writeFile("src", bytes);
    const int64_t whole = static_cast<int64_t>(length);
    struct {
        const char* what;
        int64_t limit;
        long failingRead;  // -1: none
        int stopAtStep;    // -1: never
        int64_t done;
        bool readFailed, stopped;
    } cases[] = {
        {"to the end", -1, -1, -1, whole, false, false},
        {"a limit within a step", 100, -1, -1, 100, false, false},
        {"a limit of whole steps", int64_t{kReadStep} * 2, -1, -1, int64_t{kReadStep} * 2, false, false},
        {"a limit past the end", whole + 5, -1, -1, whole, false, false},
        {"nothing asked", 0, -1, -1, 0, false, false},
        {"the second read fails", -1, 1, -1, int64_t{kReadStep}, true, false},
        {"stopped at the second step", -1, -1, 1, int64_t{kReadStep} * 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<long> reads{0};
        if (c.failingRead >= 0)
            setReadSeam([&reads, &c](const std::string& path) { return path != "src" || reads++ != c.failingRead; });
        File src = File::open("src", OpenMode::Read);
        std::vector<char> step(kReadStep);
        std::string handed;
        int steps = 0;
        bool inOrder = true;
        ReadSteps r = readInSteps(src, c.limit, [&step](size_t, size_t) { return step.data(); },
                                  [&](size_t at, const char* data, size_t n) {
                                      inOrder = inOrder && at == handed.size() && n <= kReadStep;
                                      handed.append(data, n);
                                      return steps++ != c.stopAtStep;
                                  });
        setReadSeam(nullptr);
        EXPECT_EQ(r.done, c.done);
        EXPECT_EQ(r.readFailed, c.readFailed);
        EXPECT_EQ(r.stopped, c.stopped);
        EXPECT_TRUE(inOrder);
        EXPECT_TRUE(handed == bytes.substr(0, static_cast<size_t>(c.done)));
    }
}

// A member of 4 MiB and more goes over on two threads, the reads a step
// ahead of the writes: every byte in order, and a read that fails halfway,
// or a write, stops both threads with the failure said.
TEST(Transfer, ALargeMemberGoesOverOnTwoThreadsAndStopsAtAFailure) {
    WorkDir dir;
    MemberBuffer buffer;
    std::string bytes(size_t{9} << 20, '\0');
    // The char keeps bits 24 to 31 of the product, so the bytes change along the file and pieces
    // written in the wrong order would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
    bytes += "end";
    writeFile("src", bytes);
    {
        File src = File::open("src", OpenMode::Read);
        File dst = File::open("dst", OpenMode::Create);
        ASSERT_EQ(transfer(src, dst, buffer, bytes.size()), CopyResult::Ok);
        ASSERT_TRUE(dst.close());
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes on a mismatch.
        EXPECT_TRUE(readFile("dst") == bytes);
    }
    for (long failing : {0L, 5L, 20L}) {
        SCOPED_TRACE(failing);
        std::atomic<long> reads{0};
        // Returning false makes a read fail. The path is tested first, so only reads of src are
        // counted, from 0, and just the one numbered failing is refused. The count is atomic
        // because reads can come from another thread than the test's.
        setReadSeam([&reads, failing](const std::string& path) { return path != "src" || reads++ != failing; });
        File src = File::open("src", OpenMode::Read);
        File dst = File::open("dst", OpenMode::Create);
        EXPECT_EQ(transfer(src, dst, buffer, bytes.size()), CopyResult::ReadFailed);
        // The seam holds a reference to this round's reads, so it has to go before the round ends.
        setReadSeam(nullptr);
    }
    // Writes below 3 MiB and changes of other kinds pass, so dst is created and partly filled
    // before the first write fails.
    setFileSeam([](const FileChange& c) { return c.kind != FileChange::Write || c.offset < (int64_t{3} << 20); });
    File src = File::open("src", OpenMode::Read);
    File dst = File::open("dst", OpenMode::Create);
    EXPECT_EQ(transfer(src, dst, buffer, bytes.size()), CopyResult::WriteFailed);
    setFileSeam(nullptr);
}

// What a loose file holds against a member's bytes, over more than two
// steps of the reads (of either size): only a copy no longer than the member that differs nowhere
// but where it holds zeros counts as cut short; holdsExactly agrees on
// Exactly alone.
TEST(Holding, ExactlyCutShortOrOther) {
    WorkDir dir;
    std::string member(kReadStep * 2 + 80000, '\0');
    for (size_t i = 0; i < member.size(); ++i) member[i] = static_cast<char>('a' + i % 23);
    std::string holed = member;
    std::fill(holed.begin() + kReadStep + 70000, holed.begin() + kReadStep + 80000, '\0');
    std::string edited = member;
    edited[member.size() - 10000] = 'Z';
    struct Case {
        const char* what;
        std::string held;
        Holding holding;
    } cases[] = {
        {"the same bytes", member, Holding::Exactly},
        {"empty", "", Holding::CutShort},
        {"its first step", member.substr(0, kReadStep), Holding::CutShort},
        {"its first two steps", member.substr(0, kReadStep * 2), Holding::CutShort},
        {"cut in its last step", member.substr(0, member.size() - 1), Holding::CutShort},
        {"a block never written back", holed, Holding::CutShort},
        {"a prefix, then zeros", member.substr(0, 100) + std::string(900, '\0'), Holding::CutShort},
        {"one byte more", member + "x", Holding::Other},
        {"one byte changed", edited, Holding::Other},
        {"a prefix, then other bytes", member.substr(0, 1000) + "tail", Holding::Other},
    };
    auto expected = [&member](size_t at, size_t) { return member.data() + at; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("held", c.held);
        File held = File::open("held", OpenMode::Read);
        EXPECT_EQ(holdingOf(held, member.size(), expected, true), c.holding);
        held.close();  // every open is exclusive
        held = File::open("held", OpenMode::Read);
        EXPECT_EQ(holdsExactly(held, member.size(), expected), c.holding == Holding::Exactly);
    }
    writeFile("held", "x");
    File held = File::open("held", OpenMode::Read);
    EXPECT_EQ(holdingOf(held, 0, expected, true), Holding::Other) << "an empty member, a file with a byte";
}

// A loose file against a member's bytes where they stand in a blob, at an
// offset: a large member is halved between two threads, so a difference in
// either half, at the seam between them and at either end must show, as must
// a file a byte longer or shorter; a small one is compared on one thread.
TEST(Holding, SameBytesAsTheBlobInEitherHalf) {
    WorkDir dir;
    const size_t step = size_t{1} << 20;
    auto bytesOf = [](size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + (i * 7 + i / 4099) % 53);
        return bytes;
    };
    for (size_t size : {9 * step + 5, 3 * step + 17, size_t{1000}}) {
        const std::string member = bytesOf(size);
        const size_t half = size / 2 / step * step;  // where the second thread starts
        writeFile("blob", "before the member" + member + "after it");
        auto changedAt = [&member](size_t at) {
            std::string changed = member;
            changed[at] = static_cast<char>(changed[at] ^ 0x20);
            return changed;
        };
        struct Case {
            const char* what;
            std::string held;
            bool same;
        } cases[] = {
            {"the same bytes", member, true},
            {"its first byte changed", changedAt(0), false},
            {"the last byte before the second half changed", changedAt(half == 0 ? 1 : half - 1), false},
            {"the first byte of the second half changed", changedAt(half), false},
            {"its last byte changed", changedAt(size - 1), false},
            {"one byte more", member + "x", false},
            {"one byte less", member.substr(0, size - 1), false},
            {"empty", "", false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + c.what);
            writeFile("held", c.held);
            File held = File::open("held", OpenMode::Read);
            File blob = File::open("blob", OpenMode::Read);
            ASSERT_TRUE(held.isOpen() && blob.isOpen());
            ASSERT_EQ(blob.seek(17), 17);
            EXPECT_EQ(holdsSameBytes(held, "held", blob, "blob", size), c.same);
        }
    }
}

// Both checksums against the values every implementation gives for
// "123456789", and the processor's CRC-32C against the tables', in pieces
// of every length and alignment, and over runs long enough to be summed in
// lanes side by side (from 12 KiB), up to a byte short of, at and past
// each multiple of the lanes, from odd starts and after a sum already begun.
TEST(Checksums, KnownValuesAndTheInstructionAgreesWithTheTables) {
    EXPECT_EQ(crc32Update(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32cUpdate(0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32cInSoftware(0, "123456789", 9), 0xE3069283u);
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 131 + 7) % 256);
    for (size_t cut = 0; cut <= bytes.size(); cut += 7) {
        uint32_t whole = crc32cInSoftware(0, bytes.data(), bytes.size());
        uint32_t pieces = crc32cUpdate(crc32cUpdate(0, bytes.data(), cut), bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(pieces, whole) << cut;
    }
    std::string large;
    uint32_t x = 12345;
    for (int i = 0; i < 40000; ++i) large += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    struct Run {
        size_t start, length;
    };
    for (Run r : {Run{0, 12287}, Run{0, 12288}, Run{0, 12289}, Run{3, 24576}, Run{5, 24583}, Run{1, 39999},
                  Run{7, 36863}, Run{0, 40000}}) {
        const char* p = large.data() + r.start;
        EXPECT_EQ(crc32cUpdate(0, p, r.length), crc32cInSoftware(0, p, r.length)) << r.start << " " << r.length;
        uint32_t begun = crc32cInSoftware(0, "begun", 5);
        EXPECT_EQ(crc32cUpdate(begun, p, r.length), crc32cInSoftware(begun, p, r.length)) << r.start << " " << r.length;
    }
}

// Every byte of Windows-1252 goes to UTF-8 and back; UTF-8 that is not
// well formed, or names a character the code page lacks, is refused.
TEST(CodePage, Windows1252AndUtf8) {
    std::string all;
    // Starts at 1, so NUL is left out. The five bytes to which Windows-1252 gives no character are
    // in, and have to survive the round trip too.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::string back;
    ASSERT_TRUE(windows1252FromUtf8(utf8FromWindows1252(all), back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(utf8FromWindows1252("\x80\xC9\x9F"), "\xE2\x82\xAC\xC3\x89\xC5\xB8");
    EXPECT_TRUE(isUtf8BeyondAscii("CAF\xC3\x89"));
    // In order: an overlong form, a surrogate, two sequences cut short and a lone continuation
    // byte, then two well-formed characters, one Cyrillic and one beyond 16 bits, that the code
    // page does not have.
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xC3", "\xE2\x82", "\x80", "\xD0\x96", "\xF0\x9F\x98\x80"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(windows1252FromUtf8(bad, back));
    }
    // \xC9 would begin a two-byte sequence, but the text ends there. Plain ASCII is refused as
    // well, for it has nothing beyond ASCII to tell the two encodings apart.
    EXPECT_FALSE(isUtf8BeyondAscii("CAF\xC9"));
    EXPECT_FALSE(isUtf8BeyondAscii("CAFE"));
}

// A name outside the code page rides in a message as marked UTF-8: the runs
// come apart as they were put together, a run cut short ending the text.
TEST(CodePage, MessageRunsSplitMarkedUtf8FromTheCodePage) {
    struct Row {
        std::string text;
        // The flag is true for UTF-8 and false for the code page. The markers are not part of
        // either run, and an empty text gives no runs at all, not one empty run.
        std::vector<std::pair<std::string, bool>> runs;
    } rows[] = {
        {"plain CAF\xC9", {{"plain CAF\xC9", false}}},
        {"in " + markedUtf8("C:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0") + ": start",
         {{"in ", false}, {"C:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0", true}, {": start", false}}},
        {markedUtf8("\xD0\x98"), {{"\xD0\x98", true}}},
        {"cut " + std::string(1, kUtf8Begin) + "short", {{"cut ", false}, {"short", true}}},
        {"", {}},
    };
    for (const Row& row : rows) EXPECT_EQ(messageRuns(row.text), row.runs) << row.text;
}

// A repack's new version of an archive file is named by the file it stands
// for, the one the modder knows.
TEST(Messages, ANewVersionNamesTheArchiveFileItStandsFor) {
    // The leading DATA is dropped from the name said, but zub-original\DATA stays, so the kept set
    // can be told from the game's. ".zubnew" alone has no file name before the suffix and is said
    // as it stands.
    struct Row {
        std::string said, want;
    } rows[] = {
        {couldNotWrite("DATA\\zubdata.idx.zubnew"), "Could not write the new version of zubdata.idx (zubdata.idx.zubnew)!"},
        {couldNotRead("DATA\\txt.zub.zubnew"), "Could not read the new version of txt.zub (txt.zub.zubnew)!"},
        {couldNotWrite("zub-original\\DATA\\shp.zub.zubnew"),
         "Could not write the new version of zub-original\\DATA\\shp.zub (shp.zub.zubnew)!"},
        {couldNotWrite("DATA\\zubdata.idx"), "Could not write zubdata.idx!"},
        {couldNotOpen(".zubnew"), "Could not open .zubnew!"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.said, row.want);
}
