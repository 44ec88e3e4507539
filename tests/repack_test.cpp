// The repack job: round trips through the unpacker, the changes a modder
// makes, the progress it reports, and that a repack which cannot go through
// leaves the archive set exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "archive/platform/codepage.h"
#include "archive/platform/shown_path.h"
#include "archive/fileio/file.h"
#include "archive/fileio/file_seam.h"
#include "archive/format/archive.h"
#include "archive/format/failure.h"
#include "archive/format/kept_set.h"
#include "archive/format/messages.h"
#include "archive/workers/member_queue.h"
#include "jobframe/stop_request.h"
#include "jobs/job_steps.h"
#include "repacker/repack_job.h"
#include "sampleset/sampleset.h"
#include "support/recording_reporter.h"
#include "support/set_files.h"
#include "support/workdir.h"
#include "unpacker/unpack_job.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {
// These tests' small sets go through the queue's workers, as every set of
// some size does; the crash tests run both ways.
[[maybe_unused]] const bool kThroughWorkers = [] {
    member_queue::setFewestQueued(0);
    return true;
}();
}  // namespace

namespace {

const char* const kArchiveFilePaths[] = {"DATA/ext.idx", "DATA/zubdata.idx", "DATA/txt.zub", "DATA/shp.zub"};

RecordingReporter repack() { return runJob(&RepackJob::run); }

// Writes the set and unpacks it, as a modder starts.
void unpacked(const SampleArchive& a) {
    ASSERT_TRUE(writeArchive(a, "."));
    RecordingReporter r;
    UnpackJob::run(r);
    ASSERT_TRUE(r.finished()) << r.error();
}


int32_t wordAt(const std::string& bytes, size_t at) {
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = u << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return static_cast<int32_t>(u);
}

// The archive set as the repacker lays out the members of a: names NUL
// filled, members back to back, header word 0, record 0 from entry 0 to
// the text count, each blob exactly its members.
SampleArchive relaidOut(const SampleArchive& a) {
    SampleArchive b = a;
    b.headerWord = 0;
    b.records[0].first = 0;
    b.records[0].end = a.records[0].end - a.records[0].first;
    size_t texts = static_cast<size_t>(a.records[0].end - a.records[0].first);
    size_t shapes = static_cast<size_t>(a.records[1].end - a.records[1].first);
    std::string textBlob, shapeBlob;
    for (size_t k = 0; k < texts + shapes; ++k) {
        SampleEntry& e = b.entries[k];
        std::string& blob = k < texts ? textBlob : shapeBlob;
        std::string bytes = memberBytes(k < texts ? a.textBlob : a.shapeBlob, a.entries[k]);
        e.nameField = e.nameField.substr(0, e.nameField.find('\0'));
        e.offset = static_cast<int32_t>(blob.size());
        blob += bytes;
    }
    b.textBlob = textBlob;
    b.shapeBlob = shapeBlob;
    return b;
}

void expectArchiveIs(const SampleArchive& want) {
    EXPECT_EQ(readFile("DATA/ext.idx"), tableBytes(want));
    EXPECT_EQ(readFile("DATA/zubdata.idx"), indexBytes(want));
    EXPECT_EQ(readFile("DATA/txt.zub"), want.textBlob);
    EXPECT_EQ(readFile("DATA/shp.zub"), want.shapeBlob);
    // The sums the repack recorded of what it wrote (joined from its
    // readers' sums of the members) are those of the files as they are.
    SetRecord record;
    if (!readSetRecord(record)) return;
    for (int i = 0; i < kArchiveFileCount; ++i) {
        File file = File::open(kArchiveFiles[i], OpenMode::Read);
        ASSERT_TRUE(file.isOpen()) << kArchiveFiles[i];
        FileSum now = sumOf(file);
        EXPECT_EQ(record.last.files[i].length, now.length) << kArchiveFiles[i];
        EXPECT_EQ(record.last.files[i].crc, now.crc) << kArchiveFiles[i];
    }
}

}  // namespace

// Lists as editors save them (Notepad's last line without its end, LF
// alone from other editors, a list saved as "UTF-8" with its mark, or
// without it as today's Notepad saves) read as the names they hold: the set
// comes back byte for byte. A name whose ANSI bytes are UTF-8 too (CAFÃ‰)
// stands beside the one they spell (CAFÉ): in an ANSI list its bytes name
// its file and are taken as they are.
// Every way a job ends early is caught in one place, and says what the
// user sees: the failure's message with the lines the job added below it on
// its way out, memory that cannot be had, a stop before or after the commit.
TEST(WaysOut, EachEndsTheJobAsItSays) {
    struct {
        const char* what;
        void (*job)(JobReporter&);
        std::vector<std::string> calls;
    } cases[] = {
        {"a failure",
         [](JobReporter&) { fail("Could not open ext.idx!"); },
         {"error Could not open ext.idx!"}},
        {"a failure at a file, with its reason",
         [](JobReporter&) {
             fail("Could not write txt\\A.txt!", "txt\\A.txt", FileProblem{FileTrouble::DiskFull, ""});
         },
         {"error Could not write txt\\A.txt!\nThe disk is full."}},
        {"a member that could not be opened, with its reason and a hint",
         [](JobReporter&) {
             failMember(Category::Text, "txt\\A.txt", FileProblem{FileTrouble::Missing, ""}, "Line 1 of txt.lst.");
         },
         {"error Could not open txt file!\ntxt\\A.txt\nThe file is not there.\nLine 1 of txt.lst."}},
        {"a failure with lines added on the way out",
         [](JobReporter& r) {
             r.addBelowFailure("Before it stopped: 1 file kept.");
             fail("Could not read txt.zub!");
         },
         {"error Could not read txt.zub!\nBefore it stopped: 1 file kept."}},
        {"memory that cannot be had", [](JobReporter&) { throw std::bad_alloc(); }, {"error Out of memory."}},
        {"a stop before the commit",
         [](JobReporter&) {
             requestStop(130);
             stopIfRequested();
         },
         {"status The archive set is as it was."}},
        {"a stop after the commit",
         [](JobReporter&) {
             requestStop(143);
             stopIfRequestedAfterCommit();
         },
         {"status The repack is complete."}},
        {"no stop asked", [](JobReporter& r) {
             stopIfRequested();
             stopIfRequestedAfterCommit();
             r.finish();
         },
         {"finish"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingReporter reporter;
        runToEnd(reporter, c.job);
        requestStop(0);
        EXPECT_EQ(reporter.calls, c.calls);
    }
}

TEST(WaysOut, AFailureAtAFileCarriesItsPathAndReason) {
    for (bool member : {false, true}) {
        SCOPED_TRACE(member ? "a member" : "a file");
        try {
            if (member) failMember(Category::Shape, "shp\\B.shp", FileProblem{FileTrouble::NotAFile, ""});
            fail("Could not write txt.lst!", "txt.lst", FileProblem{FileTrouble::Other, "I/O error"});
        } catch (const JobFailure& f) {
            EXPECT_EQ(f.path, member ? "shp\\B.shp" : "txt.lst");
            EXPECT_EQ(f.reason.trouble, member ? FileTrouble::NotAFile : FileTrouble::Other);
            EXPECT_EQ(f.reason.detail, member ? "" : "I/O error");
            continue;
        }
        ADD_FAILURE() << "nothing thrown";
    }
}

TEST(Repack, ListsAsEditorsSaveThemReadAsTheirNames) {
    auto replaceAll = [](std::string s, const std::string& from, const std::string& to) {
        for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
        return s;
    };
    struct Row {
        const char* what;
        std::function<std::string(std::string)> save;
        bool ansiTwin = true;  // the set holds CAFÃ‰ beside CAFÉ
    } rows[] = {
        {"last line without its end", [](std::string s) { return s.substr(0, s.size() - 2); }},
        {"LF alone", [&](std::string s) { return replaceAll(s, "\r\n", "\n"); }},
        {"LF and CR LF mixed", [](std::string s) { return s.replace(s.find("\r\n"), 2, "\n"); }},
        {"UTF-8 with its mark", [](std::string s) { return "\xEF\xBB\xBF" + utf8FromWindows1252(s); }},
        {"UTF-8 with its mark, LF alone", [&](std::string s) { return "\xEF\xBB\xBF" + replaceAll(utf8FromWindows1252(s), "\r\n", "\n"); }},
        // Without the mark CAFÃ‰ beside CAFÉ would be taken for itself: the
        // ANSI rows show that.
        {"UTF-8 without a mark", [](std::string s) { return utf8FromWindows1252(s); }, false},
        {"UTF-8 without a mark, LF alone", [&](std::string s) { return replaceAll(utf8FromWindows1252(s), "\r\n", "\n"); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WorkDir dir;
        SampleArchive a = smallSet(3, 2);
        if (row.ansiTwin) a.entries[0].nameField = "CAF\xC3\x89";  // CAFÃ‰, whose bytes spell CAFÉ in UTF-8
        a.entries[1].nameField = "CAF\xC9";
        // OE and y with diaeresis (beyond Latin-1), then umlauts: 8 letters, 16 bytes in UTF-8
        a.entries[2].nameField = "\x8C\xFF\xC4\xD6\xDC\xC4\xD6\xDC";
        unpacked(a);
        auto before = archiveFiles();
        writeFile("txtlist.txt", row.save(readFile("txtlist.txt")));
        RecordingReporter r = repack();
        ASSERT_TRUE(r.finished()) << r.errorText();
        EXPECT_EQ(archiveFiles(), before);
    }
}

// A tail of the index that spans many of the copy's steps (and ends in the
// middle of one) goes over whole, through temp.bin, also when the text
// count changes and the tail moves.
TEST(Repack, ALongIndexTailIsCarriedOverWhole) {
    WorkDir dir;
    const int extra[4] = {40001, 20000, 3, 7};  // some 940 KiB of entries
    SampleArchive a = canonicalArchive(makeMembers(3, "T", 20, 5), makeMembers(2, "S", 20, 6), extra);
    unpacked(a);
    auto before = archiveFiles();
    ASSERT_TRUE(repack().finished());
    EXPECT_EQ(archiveFiles(), before);
    writeFile("txtlist.txt", readFile("txtlist.txt") + "NEW\r\n");
    writeFile("txt/NEW.txt", "new");
    ASSERT_TRUE(repack().finished());
    std::string index = readFile("DATA/zubdata.idx"), oldIndex = indexBytes(a);
    EXPECT_EQ(index.substr(4 + 16 * 6), oldIndex.substr(4 + 16 * 5)) << "the tail, 16 bytes later";
}

// The index tail comes back from temp.bin, which may hold what an earlier
// run, a power cut or anyone else left: the repack uses it as it is only
// where it holds the tail exactly, and otherwise writes it anew.
TEST(Repack, AScratchCopyLeftBeforeServesOnlyWhereItIsTheTail) {
    const int extra[4] = {3, 2, 0, 1};  // entries behind the shapes, which come back from temp.bin
    struct Row {
        const char* what;
        std::function<std::string(std::string)> leave;  // from the tail
    } rows[] = {
        {"the tail itself", [](std::string t) { return t; }},
        {"one byte of the tail other", [](std::string t) { return t.replace(t.size() - 3, 1, 1, static_cast<char>(t[t.size() - 3] ^ 1)); }},
        {"a byte more", [](std::string t) { return t + '\0'; }},
        {"a byte short", [](std::string t) { return t.substr(0, t.size() - 1); }},
        {"zeros as long as the tail, as a power cut leaves it", [](std::string t) { return std::string(t.size(), '\0'); }},
        {"empty", [](std::string) { return std::string(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WorkDir dir;
        SampleArchive a = canonicalArchive(makeMembers(3, "T", 20, 5), makeMembers(2, "S", 20, 6), extra);
        unpacked(a);
        auto before = archiveFiles();
        std::string tail = indexBytes(a).substr(4 + 16 * 3);
        writeFile("temp.bin", row.leave(tail));
        RecordingReporter r = repack();
        ASSERT_TRUE(r.finished()) << r.errorText();
        EXPECT_EQ(archiveFiles(), before);
        EXPECT_EQ(readFile("temp.bin"), tail);
    }
}

TEST(Repack, UnchangedCanonicalSetComesBackByteForByte) {
    WorkDir dir;
    SampleArchive a = smallSet(3, 4);
    unpacked(a);
    auto before = archiveFiles();
    RecordingReporter r = repack();
    ASSERT_TRUE(r.finished()) << r.error();
    EXPECT_EQ(archiveFiles(), before);
    EXPECT_EQ(readFile("temp.bin"), indexBytes(a).substr(4 + 16 * 3)) << "the tail stays in temp.bin";

    std::vector<std::string> want = {
        "status Checking the lists and files...",
        "range 0 27", "position 0",
        "status Repacking...txt\\T000000.txt", "position 9",
        "status Repacking...txt\\T000001.txt", "position 18",
        "status Repacking...txt\\T000002.txt", "position 27",
        "status Repacking...shp\\S000000.shp", "gauge shp 25",
        "status Repacking...shp\\S000001.shp", "gauge shp 50",
        "status Repacking...shp\\S000002.shp", "gauge shp 75",
        "status Repacking...shp\\S000003.shp", "gauge shp 100",
        "note The game's own archive set is kept in zub-original.",
        "finish",
    };
    EXPECT_EQ(r.calls, want);
}

TEST(Repack, OddLayoutDiffersExactlyInTheRelaidPoints) {
    WorkDir dir;
    SampleArchive a = oddArchive(makeMembers(5, "T", 30, 3), makeMembers(4, "S", 30, 4), kSampleExtra);
    unpacked(a);
    std::string texts = readFile("txtlist.txt"), shapes = readFile("shplist.txt");
    ASSERT_TRUE(repack().finished());
    expectArchiveIs(relaidOut(a));
    // The text record counts the texts it counted before, so the next
    // unpack reads the same members, and the set is now one that comes
    // back byte for byte.
    auto once = archiveFiles();
    unpacked(relaidOut(a));
    EXPECT_EQ(readFile("txtlist.txt"), texts);
    EXPECT_EQ(readFile("shplist.txt"), shapes);
    ASSERT_TRUE(repack().finished());
    EXPECT_EQ(archiveFiles(), once);
}

TEST(Repack, TwoTextsMoreShiftEveryRangeAndTheShapeEntries) {
    WorkDir dir;
    SampleArchive a = smallSet(3, 2);
    unpacked(a);
    writeFile("txtlist.txt", readFile("txtlist.txt") + "NEW1\r\nNEW2\r\n");
    writeFile("txt/NEW1.txt", "first new text");
    writeFile("txt/NEW2.txt", "");
    ASSERT_TRUE(repack().finished());

    std::string table = readFile("DATA/ext.idx");
    EXPECT_EQ(wordAt(table, 8), 0);
    EXPECT_EQ(wordAt(table, 12), 5);
    for (int r = 1; r < 6; ++r) {
        EXPECT_EQ(wordAt(table, 16 * static_cast<size_t>(r) + 8), a.records[r].first + 2) << r;
        EXPECT_EQ(wordAt(table, 16 * static_cast<size_t>(r) + 12), a.records[r].end + 2) << r;
        EXPECT_EQ(wordAt(table, 16 * static_cast<size_t>(r)), a.records[r].tag1) << "tags stay";
    }
    std::string index = readFile("DATA/zubdata.idx");
    std::string oldIndex = indexBytes(a);
    EXPECT_EQ(index.substr(4 + 16 * 5), oldIndex.substr(4 + 16 * 3)) << "the tail, 32 bytes later";
    EXPECT_EQ(index.substr(4 + 16 * 3, 16), "NEW1\0\0\0\0"s + word(14) + word(static_cast<int32_t>(a.textBlob.size())));

    // And a fresh unpack gives it all back.
    fs::remove_all("txt");
    RecordingReporter again;
    UnpackJob::run(again);
    ASSERT_TRUE(again.finished());
    EXPECT_EQ(readFile("txt/NEW1.txt"), "first new text");
    EXPECT_EQ(readFile("txtlist.txt"), "T000000\r\nT000001\r\nT000002\r\nNEW1\r\nNEW2\r\n");
}

TEST(Repack, FewerTextsMoveTheTailForwardAndEachFileEndsWithItsContent) {
    WorkDir dir;
    SampleArchive a = smallSet(4, 2);
    unpacked(a);
    writeFile("txtlist.txt", "T000002\r\n");
    ASSERT_TRUE(repack().finished());

    std::string oldIndex = indexBytes(a);
    std::string index = readFile("DATA/zubdata.idx");
    std::string tail = oldIndex.substr(4 + 16 * 4);
    EXPECT_EQ(index.size(), 4 + 16 + tail.size()) << "no old bytes are left behind the tail";
    EXPECT_EQ(index.substr(4 + 16), tail);
    std::string text = memberBytes(a.textBlob, a.entries[2]);
    EXPECT_EQ(readFile("DATA/txt.zub"), text);
    EXPECT_EQ(wordAt(readFile("DATA/ext.idx"), 16 + 8), a.records[1].first - 3);

    // Removing a text and adding it back gives the set its own bytes again.
    auto shrunk = archiveFiles();
    writeFile("txtlist.txt", "T000000\r\nT000001\r\nT000002\r\nT000003\r\n");
    ASSERT_TRUE(repack().finished());
    EXPECT_EQ(readFile("DATA/zubdata.idx"), oldIndex);
    EXPECT_EQ(readFile("DATA/txt.zub"), a.textBlob);
    EXPECT_EQ(readFile("DATA/ext.idx"), tableBytes(a));
    EXPECT_NE(archiveFiles(), shrunk);
}

TEST(Repack, EmptyTextList) {
    WorkDir dir;
    SampleArchive a = smallSet(3, 2);
    unpacked(a);
    writeFile("txtlist.txt", "");
    RecordingReporter r = repack();
    ASSERT_TRUE(r.finished());
    EXPECT_EQ(r.calls.at(1), "range 0 0");
    EXPECT_EQ(readFile("DATA/txt.zub"), "") << "no text: an empty blob";
    std::string index = readFile("DATA/zubdata.idx");
    std::string oldIndex = indexBytes(a);
    EXPECT_EQ(index, word(0) + oldIndex.substr(4 + 48)) << "the header word, then the tail";
    std::string table = readFile("DATA/ext.idx");
    EXPECT_EQ(wordAt(table, 8), 0);
    EXPECT_EQ(wordAt(table, 12), 0) << "record 0 ends at its old first";
}

TEST(Repack, EditedShorterShapeEndsTheBlobAndNamesRepeat) {
    WorkDir dir;
    SampleArchive a = smallSet(2, 2, 50);
    unpacked(a);
    writeFile("shp/S000001.shp", "x");
    writeFile("shp/S000000.shp", "y");
    // A name listed twice packs the same loose file twice.
    writeFile("txtlist.txt", "T000001\r\nT000001\r\n");
    ASSERT_TRUE(repack().finished());
    EXPECT_EQ(readFile("DATA/shp.zub"), "yx");
    std::string t1 = readFile("txt/T000001.txt");
    EXPECT_EQ(readFile("DATA/txt.zub"), t1 + t1);
}

TEST(Repack, EmptyLineIsTheEmptyName) {
    WorkDir dir;
    unpacked(smallSet(1, 1));
    writeFile("txtlist.txt", "\r\n");
    RecordingReporter missing = repack();
    EXPECT_EQ(missing.error(), "Could not open txt file!");
    writeFile("txt/.txt", "nameless");
    ASSERT_TRUE(repack().finished());
    std::string index = readFile("DATA/zubdata.idx");
    EXPECT_EQ(index.substr(4, 16), std::string(8, '\0') + word(8) + word(0));
}

TEST(Repack, ShapeGaugeRoundsDown) {
    struct Case {
        int shapes;
        std::vector<std::string> shown;
    } cases[] = {{3, {"33", "66", "100"}}, {4, {"25", "50", "75", "100"}}};
    for (const Case& c : cases) {
        WorkDir dir;
        unpacked(smallSet(1, c.shapes, 1));
        EXPECT_EQ(repack().only("gauge shp "), c.shown);
    }
    WorkDir dir;
    unpacked(smallSet(1, 100, 1));
    std::vector<std::string> shown = repack().only("gauge shp ");
    ASSERT_EQ(shown.size(), 100u);
    EXPECT_EQ(shown[28], "29");
    EXPECT_EQ(shown[56], "57");
}

TEST(Repack, TextBarRunsOverTheListsBytesBeyond16Bits) {
    WorkDir dir;
    unpacked(smallSet(8000, 1, 0));  // 9 bytes a line: 72,000 bytes
    RecordingReporter r = repack();
    ASSERT_TRUE(r.finished());
    EXPECT_EQ(r.calls.at(1), "range 0 72000");
    EXPECT_EQ(r.only("position ").back(), "72000");
}

// ---- The shape list may name more or fewer shapes than the set had ---------

namespace {
// What the rule says a repack of these lists leaves: the header word 0, the
// texts and then the shapes, each back to back in list order with their
// names NUL-filled, then every entry that followed the old shape entries
// as stored; the text record from entry 0 to the text count, every other
// record shifted by the change of the text count, and the shape record's
// end and records 2 to 5 by the change of the shape count as well.
SampleArchive repackedByRule(const SampleArchive& a, const std::vector<SampleMember>& texts,
                             const std::vector<SampleMember>& shapes) {
    SampleArchive b = a;
    int32_t oldTexts = a.records[0].end - a.records[0].first;
    int32_t oldShapes = a.records[1].end - a.records[1].first;
    auto dT = static_cast<int32_t>(texts.size()) - oldTexts;
    auto dS = static_cast<int32_t>(shapes.size()) - oldShapes;
    b.headerWord = 0;
    b.records[0] = {a.records[0].tag1, a.records[0].tag2, 0, static_cast<int32_t>(texts.size())};
    b.records[1].first += dT;
    b.records[1].end += dT + dS;
    for (int r = 2; r < 6; ++r) {
        b.records[r].first += dT + dS;
        b.records[r].end += dT + dS;
    }
    b.entries.clear();
    b.textBlob.clear();
    b.shapeBlob.clear();
    for (const SampleMember& m : texts) {
        b.entries.push_back({m.name, static_cast<int32_t>(m.bytes.size()), static_cast<int32_t>(b.textBlob.size())});
        b.textBlob += m.bytes;
    }
    for (const SampleMember& m : shapes) {
        b.entries.push_back({m.name, static_cast<int32_t>(m.bytes.size()), static_cast<int32_t>(b.shapeBlob.size())});
        b.shapeBlob += m.bytes;
    }
    b.entries.insert(b.entries.end(), a.entries.begin() + oldTexts + oldShapes, a.entries.end());
    return b;
}

// Where a member's loose file is, as the tools' users know it.
std::string looseFile(Category category, const std::string& name) {
    return category == Category::Text ? "txt/" + name + ".txt" : "shp/" + name + ".shp";
}

// Puts the lists and loose files of a modder's change in place.
void listAndWrite(const std::vector<SampleMember>& members, Category category) {
    std::string list;
    for (const SampleMember& m : members) {
        list += m.name + "\r\n";
        writeFile(looseFile(category, m.name), m.bytes);
    }
    writeFile(category == Category::Text ? "txtlist.txt" : "shplist.txt", list);
}

void expectUnpackedAgain(const std::vector<SampleMember>& members, Category category) {
    std::string list;
    for (const SampleMember& m : members) {
        list += m.name + "\r\n";
        EXPECT_EQ(readFile(looseFile(category, m.name)), m.bytes) << m.name;
    }
    EXPECT_EQ(readFile(category == Category::Text ? "txtlist.txt" : "shplist.txt"), list);
}
}  // namespace

TEST(RepackShapeCount, ShapesAddedRemovedAndReorderedRebuildTheIndexBehindThem) {
    using Members = std::vector<SampleMember>;
    struct Case {
        const char* what;
        int shapes;  // in the set before
        std::function<void(Members& texts, Members& shapes)> change;
    } cases[] = {
        {"a shape more", 3, [](Members&, Members& s) { s.push_back({"NEWS", "a new shape"}); }},
        {"several more", 3,
         [](Members&, Members& s) {
             for (int i = 0; i < 5; ++i) s.push_back({"NEW" + std::to_string(i), std::string(10 + i, 'n')});
         }},
        {"one fewer", 3, [](Members&, Members& s) { s.erase(s.begin() + 1); }},
        {"none left", 3, [](Members&, Members& s) { s.clear(); }},
        {"shapes from none", 0, [](Members&, Members& s) { s = {{"FIRST", "1"}, {"SECOND", "22"}}; }},
        {"reordered and one dropped", 4,
         [](Members&, Members& s) {
             std::reverse(s.begin(), s.end());
             s.pop_back();
         }},
        {"with a text change", 3,
         [](Members& t, Members& s) {
             t.erase(t.begin());
             t.push_back({"NEWT", "a new text"});
             s.push_back({"NEWS", "a new shape"});
         }},
    };
    for (const Case& c : cases) {
        for (bool odd : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (odd ? ", odd layout" : ", canonical layout"));
            WorkDir dir;
            Members texts = makeMembers(4, "T", 20, 7), shapes = makeMembers(c.shapes, "S", 20, 8);
            SampleArchive a = odd ? oddArchive(texts, shapes, kSampleExtra) : canonicalArchive(texts, shapes, kSampleExtra);
            unpacked(a);
            c.change(texts, shapes);
            listAndWrite(texts, Category::Text);
            listAndWrite(shapes, Category::Shape);
            RecordingReporter r = repack();
            ASSERT_TRUE(r.finished()) << r.error();
            expectArchiveIs(repackedByRule(a, texts, shapes));
            if (shapes.empty()) {
                EXPECT_EQ(r.only("gauge shp "), std::vector<std::string>{});
            }

            fs::remove_all("txt");
            fs::remove_all("shp");
            RecordingReporter again;
            UnpackJob::run(again);
            ASSERT_TRUE(again.finished()) << again.error();
            expectUnpackedAgain(texts, Category::Text);
            expectUnpackedAgain(shapes, Category::Shape);
        }
    }
}

TEST(RepackShapeCount, TheGaugeRunsOverTheListsCount) {
    WorkDir dir;
    std::vector<SampleMember> shapes = makeMembers(2, "S", 5, 9);
    SampleArchive a = canonicalArchive(makeMembers(1, "T", 5, 8), shapes, kSampleExtra);
    unpacked(a);
    for (int i = 2; i < 100; ++i) shapes.push_back({"N" + std::to_string(i), "x"});
    listAndWrite(shapes, Category::Shape);
    std::vector<std::string> shown = repack().only("gauge shp ");
    std::vector<std::string> want;
    for (int i = 1; i <= 100; ++i) want.push_back(std::to_string(i));
    EXPECT_EQ(shown, want);
}

// ---- A repack that cannot go through changes nothing -------------------------

struct RefusalRow {
    const char* what;
    std::function<void()> spoil;
    std::string message;
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.what; }

class RepackRefusal : public ::testing::TestWithParam<RefusalRow> {};

// A repack of a small set spoiled as row says, in the working folder: what
// it reported, the message row expects, and the folder before the repack.
struct RefusedRun {
    RecordingReporter r;
    std::string message;
    std::map<std::string, std::string> before;
};
RefusedRun refusedRepack(const RefusalRow& row) {
    RefusedRun run;
    unpacked(smallSet(3, 2));
    writeFile("temp.bin", "scratch of an earlier run");
    row.spoil();
    run.before = snapshot();
    run.r = repack();
    EXPECT_FALSE(run.r.finished());
    run.message = row.message;  // {here}: the working folder
    if (run.message.find("{here}") != std::string::npos)
        run.message.replace(run.message.find("{here}"), 6, fs::current_path().string());
    return run;
}

TEST_P(RepackRefusal, LeavesTheArchiveSetAsItWas) {
    WorkDir dir;
    RefusedRun run = refusedRepack(GetParam());
    EXPECT_EQ(run.r.calls, (std::vector<std::string>{"status Checking the lists and files...", "error " + run.message}));
    EXPECT_EQ(snapshot(), run.before) << "nothing at all was written";
}

namespace {
void holdAndRun(const char* held, const std::string& message) {
    WorkDir dir;
    unpacked(smallSet(3, 2));
    auto before = snapshot();
    File f = File::open(held, OpenMode::Read);
    ASSERT_TRUE(f.isOpen());
    EXPECT_EQ(repack().errorText(), message + "\nIt is in use by another program: close that program and try again.");
    f.close();
    EXPECT_EQ(snapshot(), before);
}
}  // namespace

std::vector<RefusalRow> refusalRows() {
    return {
        RefusalRow{"no table", [] { fs::remove("DATA/ext.idx"); }, "Could not open ext.idx!\nThe file is not there."},
        RefusalRow{"short table", [] { edit("DATA/ext.idx", [](std::string s) { return s.substr(0, 90); }); },
                   "ext.idx is damaged: it holds fewer than 6 category records!"},
        RefusalRow{"negative count",
                   [] { edit("DATA/ext.idx", [](std::string s) { return s.replace(12, 4, word(-1)); }); },
                   "ext.idx is damaged: a category ends before it begins!"},
        RefusalRow{"a range past 32 bits",
                   [] {
                       edit("DATA/ext.idx", [](std::string s) { return s.replace(16 * 2 + 12, 4, word(INT32_MAX)); });
                       writeFile("txt/NEW.txt", "one more text");
                       edit("txtlist.txt", [](std::string s) { return s + "NEW\r\n"; });
                   },
                   "ext.idx cannot number the entries of category record 2 with 4 texts and 2 shapes: its range "
                   "would pass 2^31!"},
        RefusalRow{"no index", [] { fs::remove("DATA/zubdata.idx"); }, "Could not open zubdata.idx !\nThe file is not there."},
        RefusalRow{"short index",
                   [] { edit("DATA/zubdata.idx", [](std::string s) { return s.substr(0, 4 + 16 * 5 - 1); }); },
                   "zubdata.idx is damaged: it is too short for the entries that ext.idx counts!"},
        RefusalRow{"no text list", [] { fs::remove("txtlist.txt"); }, "Could not open txtlist.txt!\nThe file is not there."},
        RefusalRow{"a folder never unpacked",
                   [] {
                       for (const char* p : {"txtlist.txt", "shplist.txt", "txt", "shp"}) fs::remove_all(p);
                   },
                   "Could not open txtlist.txt!\nThe file is not there.\nThis folder was never unpacked: run zubunpack "
                   "first, which writes the lists."},
        RefusalRow{"no text blob", [] { fs::remove("DATA/txt.zub"); }, "Could not open txt.zub!\nThe file is not there."},
        RefusalRow{"missing text", [] { fs::remove("txt/T000002.txt"); }, "Could not open txt file!\ntxt\\T000002.txt\nThe file is not there."},
        RefusalRow{"no shape list", [] { fs::remove("shplist.txt"); }, "Could not open shplist.txt!\nThe file is not there."},
        RefusalRow{"no shape blob", [] { fs::remove("DATA/shp.zub"); }, "Could not open shp.zub!\nThe file is not there."},
        RefusalRow{"missing shape", [] { fs::remove("shp/S000001.shp"); }, "Could not open shp file!\nshp\\S000001.shp\nThe file is not there."},
        RefusalRow{"long name", [] { edit("txtlist.txt", [](std::string s) { return s + "ABCDEFGHI\r\n"; }); },
                   "txtlist.txt, line 4: the name \"ABCDEFGHI\" is longer than 8 characters!"},
        RefusalRow{"long last name without its line end", [] { edit("txtlist.txt", [](std::string s) { return s + "ABCDEFGHIJ"; }); },
                   "txtlist.txt, line 4: the name \"ABCDEFGHIJ\" is longer than 8 characters!"},
        RefusalRow{"name with its extension", [] { edit("txtlist.txt", [](std::string s) { return s + "NEWNAME.txt\r\n"; }); },
                   "txtlist.txt, line 4: the name \"NEWNAME.txt\" is longer than 8 characters!\n"
                   "Write the name without its extension: NEWNAME"},
        RefusalRow{"CR CR LF line ends", [] { writeFile("txtlist.txt", "T000000\r\r\nT000001\r\r\n"); },
                   "txtlist.txt, line 1: the line does not end with CR LF!\n"
                   "The list's lines end with CR CR LF: save it with Windows line ends (CR LF)."},
        RefusalRow{"UTF-16 list", [] { writeFile("txtlist.txt", "\xFF\xFET\0\x31\0\r\0\n\0"s); },
                   "txtlist.txt is saved as Unicode (UTF-16): save it as ANSI!"},
        RefusalRow{"NUL in a name", [] { writeFile("txtlist.txt", "T0\0X\r\n"s); },
                   "txtlist.txt, line 1: \"T0[NUL]X\" cannot be a file name!"},
        RefusalRow{"UTF-8 list with a letter the game has not",
                   [] { writeFile("txtlist.txt", "\xEF\xBB\xBFT000000\r\n\xD0\x96\r\n"); },
                   "txtlist.txt, line 2: \"\xD0\x96\" holds a letter that the game's names cannot hold: save the list as "
                   "ANSI!"},
        RefusalRow{"UTF-8 list without its mark, no file of either reading",
                   [] { edit("txtlist.txt", [](std::string s) { return s + "CAF\xC3\x89\r\n"; }); },
                   "Could not open txt file!\ntxt\\CAF\xC3\x89.txt\nThe file is not there.\n"
                   "txtlist.txt, line 4: the list seems saved as UTF-8 (the name reads CAF\xC9 in ANSI): save it as ANSI."},
        RefusalRow{"extension hidden by Windows",
                   [] {
                       writeFile("txt/MYTEXT.txt.txt", "named in Explorer");
                       edit("txtlist.txt", [](std::string s) { return s + "MYTEXT\r\n"; });
                   },
                   "Could not open txt file!\ntxt\\MYTEXT.txt\nThe file is not there.\n"
                   "Windows hides the extension: the file is named MYTEXT.txt.txt; rename it to MYTEXT.txt."},
        RefusalRow{"space at a name's end",
                   [] { edit("txtlist.txt", [](std::string s) { return s + "MYTEXT \r\n"; }); },
                   "Could not open txt file!\ntxt\\MYTEXT .txt\nThe file is not there.\n"
                   "txtlist.txt, line 4: the name ends with a space: remove it."},
        RefusalRow{"short name with its extension", [] {
                       writeFile("shp/S1.shp", "x");
                       edit("shplist.txt", [](std::string s) { return s + "S1.shp\r\n"; });
                   },
                   "Could not open shp file!\nshp\\S1.shp.shp\nThe file is not there.\n"
                   "shplist.txt, line 3: write the name without its extension: S1"},
        RefusalRow{"blank last line", [] { edit("txtlist.txt", [](std::string s) { return s + "\r\n"; }); },
                   "Could not open txt file!\ntxt\\.txt\nThe file is not there.\ntxtlist.txt, line 4 is blank: remove it."},
        RefusalRow{"no DATA folder", [] { fs::remove_all("DATA"); },
                   "Could not open ext.idx!\nThere is no DATA folder in {here}: start the program in the game's folder, "
                   "the one that holds DATA."},
        RefusalRow{"DATA and data", [] { fs::create_directory("data"); },
                   "Could not open ext.idx!\nThe names DATA and data differ only in letter case, and Windows takes "
                   "them for one: keep one of them."},
        RefusalRow{"two spellings of a member", [] { writeFile("txt/t000001.txt", "other"); },
                   "Could not open txt file!\ntxt\\T000001.txt\nThe names T000001.txt and t000001.txt differ only "
                   "in letter case, and Windows takes them for one: keep one of them."},
        RefusalRow{"CR alone", [] { writeFile("txtlist.txt", "T000000\rT000001\r\n"); },
                   "txtlist.txt, line 1: the line does not end with CR LF!"},
        RefusalRow{"path in a name", [] { writeFile("shplist.txt", "..\\x\r\nS000001\r\n"); },
                   "shplist.txt, line 1: \"..\\x\" cannot be a file name!"},
        RefusalRow{"device name", [] { writeFile("txtlist.txt", "aux\r\n"); },
                   "txtlist.txt, line 1: \"aux\" cannot be a file name!"},
        RefusalRow{"an unpack cut off", [] { writeFile("zubunpack.unfinished", ""); },
                   "The last unpack did not finish: run zubunpack again!"},
        RefusalRow{"table is a folder",
                   [] {
                       fs::remove("DATA/ext.idx");
                       fs::create_directory("DATA/ext.idx");
                   },
                   "Could not open ext.idx!\nIt is not a plain file."},
        RefusalRow{"member is a link",
                   [] {
                       writeFile("outside.txt", "not a member");
                       fs::remove("txt/T000001.txt");
                       fs::create_symlink("../outside.txt", "txt/T000001.txt");
                   },
                   "Could not open txt file!\ntxt\\T000001.txt\nIt is not a plain file."},
        RefusalRow{"member of 2 GiB",
                   [] { fs::resize_file("txt/T000001.txt", 1LL << 31); },
                   "txt\\T000001.txt is too large: a member must stay below 2 GiB!"},
        RefusalRow{"blob past 2 GiB",
                   [] {
                       fs::resize_file("shp/S000000.shp", (1LL << 30) + (1LL << 29));
                       fs::resize_file("shp/S000001.shp", (1LL << 30) + (1LL << 29));
                   },
                   "shp.zub would grow past 2 GiB with shp\\S000001.shp!"}};
}

std::string rowName(const ::testing::TestParamInfo<RefusalRow>& row) {
    std::string n = row.param.what;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Rows, RepackRefusal, ::testing::ValuesIn(refusalRows()), rowName);

// A set checked while it is packed refuses with the same message, and
// leaves everything as it was: the new versions it wrote are gone, the
// scratch copy of an earlier run is untouched. What it showed of the
// packing before the refusal may differ.
class RepackRefusalWhilePacking : public ::testing::TestWithParam<RefusalRow> {
protected:
    void SetUp() override { repack_checks::setBesideFrom(0); }
    void TearDown() override { repack_checks::setBesideFrom(repack_checks::kBesideFrom); }
};

TEST_P(RepackRefusalWhilePacking, SaysWhatTheChecksBeforeSayAndLeavesAllAsItWas) {
    WorkDir dir;
    RefusedRun run = refusedRepack(GetParam());
    ASSERT_FALSE(run.r.calls.empty());
    EXPECT_EQ(run.r.calls.front(), "status Checking the lists and files...");
    EXPECT_EQ(run.r.calls.back(), "error " + run.message);
    EXPECT_EQ(snapshot(), run.before) << "nothing at all is left of the packing";
}

// All the rows but the blob past 2 GiB, whose first member of 1.5 GiB a set
// checked while it is packed copies before the second shows the blob too
// long (RepackWhilePacking below has a blob that grows past it by a
// member the job refuses before it is copied).
std::vector<RefusalRow> refusalRowsWhilePacking() {
    std::vector<RefusalRow> rows = refusalRows();
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const RefusalRow& row) { return std::string(row.what) == "blob past 2 GiB"; }),
               rows.end());
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, RepackRefusalWhilePacking, ::testing::ValuesIn(refusalRowsWhilePacking()), rowName);

TEST(RepackRefusal, FilesHeldByAnotherHandle) {
    holdAndRun("DATA\\zubdata.idx", "Could not open zubdata.idx !");
    holdAndRun("DATA\\ext.idx", "Could not open ext.idx!");
    holdAndRun("DATA\\shp.zub", "Could not open shp.zub!");
    holdAndRun("DATA\\txt.zub", "Could not open txt.zub!");
    holdAndRun("txt\\T000001.txt", "Could not open txt file!\ntxt\\T000001.txt");
    holdAndRun("shplist.txt", "Could not open shplist.txt!");
}

// Our locks bind only our tools: a game that runs holds the archive files
// open without one. The repack sees it in /proc and writes nothing.
TEST(RepackRefusal, AnArchiveFileOpenInAnotherProgram) {
    // Held by a descriptor, or mapped with its descriptor closed (as a game
    // that maps its data does): either way the repack sees it.
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped" : "open");
        WorkDir dir;
        unpacked(smallSet(3, 2));
        auto before = snapshot();
        const char* name = mapped ? "mapper" : "sleep";
        pid_t game = fork();
        ASSERT_GE(game, 0);
        if (game == 0) {
            int fd = ::open("DATA/shp.zub", O_RDONLY);
            if (fd < 0) _exit(127);
            if (!mapped) {
                if (dup2(fd, 0) < 0) _exit(127);
                execlp("sleep", "sleep", "20", static_cast<char*>(nullptr));
                _exit(127);
            }
            if (mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED) _exit(127);
            ::close(fd);
            prctl(PR_SET_NAME, name);
            for (int i = 0; i < 200; ++i) usleep(100000);
            _exit(0);
        }
        // Until the child is ready, with the file open or mapped.
        std::string comm;
        for (int i = 0; i < 500 && comm != std::string(name) + "\n"; ++i) {
            usleep(10000);
            std::ifstream in("/proc/" + std::to_string(game) + "/comm");
            std::getline(in, comm);
            comm += "\n";
        }
        RecordingReporter r = repack();
        kill(game, SIGKILL);
        waitpid(game, nullptr, 0);
        EXPECT_EQ(r.errorText(), "DATA/shp.zub is open in " + std::string(name) + " (pid " + std::to_string(game) +
                                     "): close the game first!");
        EXPECT_EQ(snapshot(), before);
    }
}

// A member file that grows after the checks (an editor saving in place) is
// packed as it is when it is packed, never cut to the length the checks
// saw: a small one read on the queue's threads and a large one alone.
TEST(RepackHolds, AMemberThatGrowsAfterTheChecksIsPackedWhole) {
    for (size_t size : {size_t{11}, size_t{3} << 20}) {
        SCOPED_TRACE(size);
        WorkDir dir;
        unpacked(smallSet(3, 2));
        std::string before(size, 'n'), grown = ", LONGER THAN BEFORE";
        writeFile("txt/T000002.txt", before);
        setFileSeam([&grown](const FileChange& c) {
            // The checks are done once the last new version is made.
            if (c.kind == FileChange::Create && c.path == "DATA\\shp.zub.zubnew")
                std::ofstream("txt/T000002.txt", std::ios::binary | std::ios::app) << grown;
            return true;
        });
        RecordingReporter r = repack();
        setFileSeam(nullptr);
        ASSERT_TRUE(r.finished()) << r.error();
        fs::remove_all("txt");
        ASSERT_TRUE(runJob(&UnpackJob::run).finished());
        EXPECT_EQ(readFile("txt/T000002.txt"), before + grown);
    }
}

// Two member files that are one file under two names (a folder
// deduplicated with hard links): both are packed, and reported as names
// that share a file, whichever of the two the checks' threads opened first.
TEST(RepackHolds, MemberFilesThatAreHardLinksOfOneFileArePackedForBoth) {
    for (int round = 0; round < 4; ++round) {
        WorkDir dir;
        unpacked(smallSet(6, 2));
        fs::remove("txt/T000004.txt");
        fs::create_hard_link("txt/T000001.txt", "txt/T000004.txt");
        RecordingReporter r = repack();
        ASSERT_TRUE(r.finished()) << r.errorText();
        EXPECT_EQ(r.only("note ").front(),
                  "1 name shares its file with another name (letter case does not count), first txt/T000004.txt.");
        fs::remove_all("txt");
        ASSERT_TRUE(runJob(&UnpackJob::run).finished());
        EXPECT_EQ(readFile("txt/T000004.txt"), readFile("txt/T000001.txt"));
    }
}

// The new versions take the old files' rights: a set a group shares (0664,
// or 0640) stays so under any umask.
TEST(RepackHolds, TheArchiveFilesKeepTheirRights) {
    for (mode_t mode : {mode_t{0664}, mode_t{0640}}) {
        WorkDir dir;
        unpacked(smallSet(3, 2));
        for (const char* f : kArchiveFilePaths) ASSERT_EQ(chmod(f, mode), 0);
        mode_t old = umask(022);
        RecordingReporter r = repack();
        umask(old);
        ASSERT_TRUE(r.finished()) << r.error();
        for (const char* f : kArchiveFilePaths) {
            struct stat st {};
            ASSERT_EQ(stat(f, &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode) << f;
        }
    }
}

// From the checks to the last write the repack holds every file it reads or
// writes: a program that wants one of them once the packing has begun (the
// game started, an editor saving a list) cannot have it, and the repack
// goes through.
TEST(RepackHolds, EveryFileFromTheChecksToTheEnd) {
    struct Prober : RecordingReporter {
        std::vector<std::string> taken;  // files another handle could open
        bool probed = false;
        void setStatus(const std::string& text) override {
            RecordingReporter::setStatus(text);
            if (probed || text.rfind("Repacking...", 0) != 0) return;
            probed = true;
            for (const char* path : {"Data\\ext.idx", "DATA\\zubdata.idx", "DATA\\txt.zub", "DATA\\shp.zub",
                                     "txtlist.txt", "shplist.txt", "shp\\S000001.shp"})
                if (File::open(path, OpenMode::Read).isOpen()) taken.push_back(path);
        }
    };
    WorkDir dir;
    SampleArchive a = smallSet(3, 2);
    unpacked(a);
    auto before = archiveFiles();
    Prober r;
    RepackJob::run(r);
    EXPECT_TRUE(r.probed);
    EXPECT_EQ(r.taken, std::vector<std::string>{}) << "files another program could take after the checks";
    ASSERT_TRUE(r.finished()) << r.error();
    EXPECT_EQ(archiveFiles(), before);
}

// Past the limit of open files the members are only looked at before the
// first write, and opened when their turn comes.
TEST(RepackOpenFileLimit, MembersPastTheLimitArePackedAndChecked) {
    struct Case {
        const char* what;
        const char* removed;  // a member to take away, or nullptr
        int busyFiles;        // files the process holds before the job, past its reserve
        int exitCode;         // 0 finished, 1 refused with the member message
    } cases[] = {{"all there", nullptr, 0, 0},
                 {"one missing past the limit", "txt/T000150.txt", 0, 1},
                 {"with many files already open", nullptr, 60, 0},
                 {"with many files already open, one missing", "shp/S000010.shp", 60, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        SampleArchive a = smallSet(200, 20, 3);
        unpacked(a);
        if (c.removed) fs::remove(c.removed);
        auto before = archiveFiles();
        pid_t child = fork();
        if (child == 0) {
            // Room for the job's own files and some 36 members, not 220.
            struct rlimit limit = {100, 100};
            setrlimit(RLIMIT_NOFILE, &limit);
            for (int i = 0; i < c.busyFiles; ++i)
                if (dup(0) < 0) _exit(3);
            RecordingReporter r;
            RepackJob::run(r);
            if (!r.finished() && r.error() != "Could not open txt file!" && r.error() != "Could not open shp file!")
                std::fprintf(stderr, "unexpected: %s\n", r.error().c_str());
            _exit(r.finished() ? 0 : r.error().find(" file!") != std::string::npos ? 1 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_EQ(archiveFiles(), before) << "a canonical set comes back as it was; a refused one is untouched";
    }
}

// Lists far longer than the queue's window, with repeated names close
// together (in two spellings) and large members among small ones: the set
// is laid out in list order all the same.
TEST(RepackInFlight, RepeatsAndLargeMembersAmongManyKeepTheListOrder) {
    WorkDir dir;
    std::vector<SampleMember> texts = makeMembers(300, "T", 30, 21);
    std::vector<SampleMember> shapes = makeMembers(200, "S", 30, 22);
    unpacked(canonicalArchive(texts, shapes, kSampleExtra));

    texts[100].bytes = std::string((size_t{1} << 20) + 1, 'L');
    shapes[50].bytes = std::string(size_t{2} << 20, 'M');
    writeFile("txt/T000100.txt", texts[100].bytes);
    writeFile("shp/S000050.shp", shapes[50].bytes);
    std::vector<SampleMember> listed = texts;
    listed.insert(listed.begin() + 10, texts[5]);
    listed.insert(listed.begin() + 12, {"t000005", texts[5].bytes});
    listed.insert(listed.begin() + 250, texts[249]);
    std::string list;
    for (const SampleMember& m : listed) list += m.name + "\r\n";
    writeFile("txtlist.txt", list);

    RecordingReporter r = repack();
    ASSERT_TRUE(r.finished()) << r.error();
    std::vector<SampleMember> packed = listed;
    packed[12].name = "t000005";  // the entry keeps the list's spelling
    expectArchiveIs(canonicalArchive(packed, shapes, kSampleExtra));

    EXPECT_EQ(r.only("note "), (std::vector<std::string>{"3 names share their file with another name (letter case "
                                                         "does not count), first txt/T000005.txt.",
                                                         "The game's own archive set is kept in zub-original."}));
    std::vector<std::string> status = r.only("status Repacking...");
    ASSERT_EQ(status.size(), listed.size() + shapes.size());
    std::vector<std::string> positions = r.only("position ");
    int64_t consumed = 0;
    for (size_t k = 0; k < listed.size(); ++k) {
        consumed += static_cast<int64_t>(listed[k].name.size()) + 2;
        EXPECT_EQ(status[k], "txt\\" + listed[k].name + ".txt") << k;
        EXPECT_EQ(positions[k + 1], std::to_string(consumed)) << k;
    }
    for (size_t k = 0; k < shapes.size(); ++k)
        EXPECT_EQ(status[listed.size() + k], "shp\\" + shapes[k].name + ".shp") << k;
}

// ---- A set checked while it is packed ----------------------------------------

namespace {
struct CheckedWhilePacked {
    CheckedWhilePacked() { repack_checks::setBesideFrom(0); }
    ~CheckedWhilePacked() { repack_checks::setBesideFrom(repack_checks::kBesideFrom); }
};

// Every file in DATA with its bytes (a member made a FIFO is no file for
// snapshot()).
std::map<std::string, std::string> dataFolder() {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator("DATA"))
        files[e.path().string()] = readFile(e.path().string());
    return files;
}
}  // namespace

// A shape member spoiled once the texts are packed (the shapes are read
// only after them) is caught before the commit: the refusal says what the
// checks before the packing would have said, and the archive set, the
// scratch copy of an earlier run and DATA are as they were.
TEST(RepackWhilePacking, AMemberSpoiledDuringThePackingIsRefusedAndTheSetStaysAsItWas) {
    struct Row {
        const char* what;
        std::function<void()> spoil;
        std::string message;
    };
    File holder;  // a row's other program
    const Row rows[] = {
        {"vanishes", [] { fs::remove("shp/S000001.shp"); },
         "Could not open shp file!\nshp\\S000001.shp\nThe file is not there."},
        {"becomes a link",
         [] {
             fs::remove("shp/S000001.shp");
             fs::create_symlink("S000000.shp", "shp/S000001.shp");
         },
         "Could not open shp file!\nshp\\S000001.shp\nIt is not a plain file."},
        {"becomes a FIFO",
         [] {
             fs::remove("shp/S000001.shp");
             ASSERT_EQ(mkfifo("shp/S000001.shp", 0644), 0);
         },
         "Could not open shp file!\nshp\\S000001.shp\nIt is not a plain file."},
        {"is held by another program", [&holder] { holder = File::open("shp\\S000001.shp", OpenMode::Read); },
         "Could not open shp file!\nshp\\S000001.shp\nIt is in use by another program: close that program and try "
         "again."},
        {"grows to 2 GiB", [] { fs::resize_file("shp/S000001.shp", 1LL << 31); },
         "shp\\S000001.shp is too large: a member must stay below 2 GiB!"},
        {"makes the blob pass 2 GiB", [] { fs::resize_file("shp/S000001.shp", (1LL << 31) - 1); },
         "shp.zub would grow past 2 GiB with shp\\S000001.shp!"},
    };
    CheckedWhilePacked beside;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WorkDir dir;
        unpacked(smallSet(3, 2));
        writeFile("temp.bin", "scratch of an earlier run");
        std::map<std::string, std::string> data = dataFolder();
        struct Spoiler : RecordingReporter {
            const Row* row = nullptr;
            bool spoiled = false;
            void setStatus(const std::string& text) override {
                RecordingReporter::setStatus(text);
                if (spoiled || text != "Repacking...txt\\T000000.txt") return;
                spoiled = true;
                row->spoil();
            }
        } r;
        r.row = &row;
        RepackJob::run(r);
        holder.close();
        EXPECT_TRUE(r.spoiled);
        EXPECT_FALSE(r.finished());
        EXPECT_EQ(r.errorText(), row.message);
        EXPECT_EQ(dataFolder(), data) << "the set as it was, no new version left";
        EXPECT_EQ(readFile("temp.bin"), "scratch of an earlier run");
    }
}

// What the judging of the game's own set says (here: its kept note written
// anew) is said once, though a member that failed during the packing, and
// is free again once its new versions are removed, has the whole set
// checked and packed again.
TEST(RepackWhilePacking, ANoteOfTheKeptSetIsSaidOnceWhenTheSetIsPackedAgain) {
    CheckedWhilePacked beside;
    WorkDir dir;
    unpacked(smallSet(3, 2));
    ASSERT_TRUE(repack().finished());
    edit("zub-original/sums.txt", [](std::string b) { return b.replace(20, 1, "#"); });
    File holder;  // another program, until the packing's new versions go
    setFileSeam([&holder](const FileChange& c) {
        if (c.kind == FileChange::Remove && holder.isOpen()) holder.close();
        return true;
    });
    struct Spoiler : RecordingReporter {
        File* holder = nullptr;
        bool spoiled = false;
        void setStatus(const std::string& text) override {
            RecordingReporter::setStatus(text);
            if (spoiled || text != "Repacking...txt\\T000000.txt") return;
            spoiled = true;
            *holder = File::open("shp\\S000001.shp", OpenMode::Read);
        }
    } r;
    r.holder = &holder;
    RepackJob::run(r);
    setFileSeam({});
    EXPECT_TRUE(r.spoiled);
    ASSERT_TRUE(r.finished()) << r.errorText();
    EXPECT_EQ(r.only("note "), std::vector<std::string>{shownPath(kKeptNoteRebuilt)});
}

// Members whose lengths lie at the edges of what a set checked while it is
// packed reads in one piece, past it, and past what it reads ahead at all
// are packed whole, in list order.
TEST(RepackWhilePacking, MembersAtTheEdgesOfTheReadsArePackedWhole) {
    CheckedWhilePacked beside;
    WorkDir dir;
    const size_t piece = MemberReader::kPiece, largest = MemberReader::kLargest;
    std::vector<SampleMember> texts = makeMembers(8, "T", 30, 31);
    std::vector<SampleMember> shapes = makeMembers(4, "S", 30, 32);
    unpacked(canonicalArchive(texts, shapes, kSampleExtra));
    const size_t sizes[] = {0, 1, piece, piece + 1, largest, largest + 1, 3 * largest};
    for (size_t k = 0; k < std::size(sizes); ++k) {
        texts[k].bytes = std::string(sizes[k], static_cast<char>('a' + k));
        if (sizes[k] > 0) texts[k].bytes.back() = 'Z';  // the last byte is there, not cut
        writeFile("txt/" + texts[k].name + ".txt", texts[k].bytes);
    }
    RecordingReporter r = repack();
    ASSERT_TRUE(r.finished()) << r.errorText();
    expectArchiveIs(canonicalArchive(texts, shapes, kSampleExtra));
}
