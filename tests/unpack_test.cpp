// The unpack job against the recording reporter, on small generated sets in
// temporary working directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "archive/fileio/file.h"
#include "archive/fileio/file_paths.h"
#include "archive/fileio/file_seam.h"
#include "archive/format/archive.h"
#include "archive/workers/member_queue.h"
#include "repacker/repack_job.h"
#include "restorer/restore_job.h"
#include "sampleset/sampleset.h"
#include "support/recording_reporter.h"
#include "support/workdir.h"
#include "unpacker/unpack_job.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {
// These tests' small sets go through the queue's workers, as every set of
// some size does; the crash tests run both ways.
[[maybe_unused]] const bool kThroughWorkers = [] {
    // Runs while the program's globals are initialised, before any test starts; the constant
    // exists only to make that call, hence maybe_unused.
    member_queue::setFewestQueued(0);
    return true;
}();
}  // namespace

namespace {

// The texts the tools show, spelled out as the user reads them: a change of
// wording is one the tests must see.
const std::string kSaysKeptChangesBack =
    "They are changes not yet repacked: to have them in the game, copy them back into place "
    "before the next repack.";
const std::string kSaysUnfinished = "The last unpack did not finish: run zubunpack again!";

RecordingReporter unpack() { return runJob(&UnpackJob::run); }

// Checks the loose files and lists of a whole unpack of a.
void expectUnpacked(const SampleArchive& a) {
    // Only the difference of first and end counts here: entries begins with the texts even where
    // record 0 starts at another number. It must not be negative, as the cast to size_t would make
    // a huge count of it, and names must be distinct, since each file is compared with its own
    // entry's bytes.
    size_t texts = static_cast<size_t>(a.records[0].end - a.records[0].first);
    std::string txtList, shpList;
    for (size_t k = 0; k < a.entries.size(); ++k) {
        bool isText = k < texts;
        // The entries behind the shapes belong to the further categories, which are not checked
        // here. With 2 texts and 3 shapes the loop ends at k = 5.
        if (!isText && k >= texts + static_cast<size_t>(a.records[1].end - a.records[1].first)) break;
        const SampleEntry& e = a.entries[k];
        // A name of full eight characters has no NUL; find then gives npos and substr keeps all of
        // it. Bytes behind a NUL are not part of the name.
        std::string name = e.nameField.substr(0, e.nameField.find('\0'));
        (isText ? txtList : shpList) += name + "\r\n";
        std::string path = isText ? "txt/" + name + ".txt" : "shp/" + name + ".shp";
        EXPECT_EQ(readFile(path), memberBytes(isText ? a.textBlob : a.shapeBlob, e)) << path;
    }
    EXPECT_EQ(readFile("txtlist.txt"), txtList);
    EXPECT_EQ(readFile("shplist.txt"), shpList);
}

}  // namespace

// Each member's status, then its category's gauge: the exact quotient of
// the members done, rounded down; an empty category shows no gauge, and
// still gets its empty list and its folder.
TEST(Unpack, ReportsEachFileThenItsGauge) {
    struct Row {
        int texts, shapes;
    } rows[] = {{2, 3}, {3, 100}, {0, 0}, {1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.texts) + " texts, " + std::to_string(row.shapes) + " shapes");
        WorkDir dir;
        SampleArchive a = smallSet(row.texts, row.shapes, 1);
        ASSERT_TRUE(writeArchive(a, "."));
        std::vector<std::string> want;
        for (int k = 0; k < row.shapes; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "%06d", k);
            want.push_back("status Unpacking...shp\\S" + std::string(name) + ".shp");
            want.push_back("gauge shp " + std::to_string(100 * (k + 1) / row.shapes));
        }
        for (int k = 0; k < row.texts; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "%06d", k);
            want.push_back("status Unpacking...txt\\T" + std::string(name) + ".txt");
            want.push_back("gauge txt " + std::to_string(100 * (k + 1) / row.texts));
        }
        want.push_back("finish");
        EXPECT_EQ(unpack().calls, want);
        expectUnpacked(a);
        EXPECT_TRUE(fs::is_directory("shp"));
        EXPECT_TRUE(fs::is_directory("txt"));
    }
}

TEST(Unpack, OddLayoutsAreReadAtTheirStoredOffsets) {
    WorkDir dir;
    // Gaps, reverse order, an overlap, header word, record 0 not at 0,
    // bytes behind names' NULs, trailers.
    SampleArchive a = oddArchive(makeMembers(5, "T", 30, 3), makeMembers(4, "S", 30, 4), kSampleExtra);
    ASSERT_TRUE(writeArchive(a, "."));
    RecordingReporter r = unpack();
    ASSERT_TRUE(r.finished()) << r.error();
    expectUnpacked(a);
}

TEST(Unpack, EndBeforeFirstCountsAsEmpty) {
    WorkDir dir;
    SampleArchive a = smallSet(2, 2);
    a.records[0].end = a.records[0].first - 5;  // texts
    a.records[1].end = a.records[1].first - 1;  // shapes
    ASSERT_TRUE(writeArchive(a, "."));
    RecordingReporter r = unpack();
    EXPECT_EQ(r.calls, std::vector<std::string>{"finish"});
    EXPECT_EQ(readFile("txtlist.txt"), "");
    EXPECT_EQ(readFile("shplist.txt"), "") << "with N0 taken as 0 the shapes would start at entry 0";
}

TEST(Unpack, NamesOfEightAndNoCharactersAndDuplicates) {
    WorkDir dir;
    SampleArchive a = smallSet(4, 2);
    a.entries[0].nameField = "ABCDEFGH";
    a.entries[1].nameField = "";
    a.entries[2].nameField = "dup";
    a.entries[3].nameField = "DUP";  // one file on a case-blind platform: the later bytes win
    ASSERT_TRUE(writeArchive(a, "."));
    { RecordingReporter rr = unpack(); ASSERT_TRUE(rr.finished()) << rr.errorText(); }
    EXPECT_EQ(readFile("txtlist.txt"), "ABCDEFGH\r\n\r\ndup\r\nDUP\r\n");
    EXPECT_EQ(readFile("txt/ABCDEFGH.txt"), memberBytes(a.textBlob, a.entries[0]));
    EXPECT_EQ(readFile("txt/.txt"), memberBytes(a.textBlob, a.entries[1]));
    EXPECT_EQ(readFile("txt/dup.txt"), memberBytes(a.textBlob, a.entries[3]));
    EXPECT_FALSE(exists("txt/DUP.txt"));
}

// A name listed many times gets its file once, with the last entry's
// bytes, under the first entry's spelling; the gauge still counts every
// entry.
TEST(Unpack, ANameListedManyTimesIsWrittenOnce) {
    WorkDir dir;
    SampleArchive a = smallSet(200, 1);
    for (size_t i = 0; i < 200; ++i) a.entries[i].nameField = i % 2 ? "SAME" : "same";
    a.entries[50].nameField = "OTHER";
    ASSERT_TRUE(writeArchive(a, "."));
    std::atomic<int> writes{0};
    setFileSeam([&writes](const FileChange& c) {
        if ((c.kind == FileChange::Create || c.kind == FileChange::CreateNew) && c.path.rfind("txt", 0) == 0 &&
            c.path.find('\\') != std::string::npos)
            ++writes;
        return true;
    });
    RecordingReporter r = unpack();
    setFileSeam(nullptr);
    ASSERT_TRUE(r.finished()) << r.error();
    EXPECT_EQ(writes, 2) << "one file for the 199 entries of one name, one for OTHER";
    EXPECT_EQ(readFile("txt/same.txt"), memberBytes(a.textBlob, a.entries[199]));
    EXPECT_EQ(readFile("txt/OTHER.txt"), memberBytes(a.textBlob, a.entries[50]));
    EXPECT_FALSE(exists("txt/SAME.txt"));
    std::vector<std::string> gauge = r.only("gauge txt ");
    ASSERT_EQ(gauge.size(), 200u);
    EXPECT_EQ(gauge.back(), "100");
    EXPECT_TRUE(std::is_sorted(gauge.begin(), gauge.end(),
                               [](const std::string& x, const std::string& y) { return std::stoi(x) < std::stoi(y); }));
    EXPECT_EQ(r.only("note ").front(), "198 names share their file with another name (letter case does not count), "
                                       "first txt/SAME.txt.");
}

// Letters beyond ASCII fold as Windows folds them (É and é are one file
// there, on exFAT and on NTFS under Linux), so the names share a file here
// too; and a name whose bytes are another name's UTF-8 form (C3 A9 is the
// form of E9, é) is never given that name's file.
TEST(Unpack, NamesBeyondAsciiFoldAsOnWindowsAndNeverTakeAnotherMembersFile) {
    WorkDir dir;
    SampleArchive a = smallSet(7, 1);
    const char* names[] = {"\xC9", "\xE9", "\x9F", "\xFF", "\xE9X", "\xC3\xA9X", "\xD7"};
    for (size_t i = 0; i < 7; ++i) a.entries[i].nameField = names[i];
    a.entries[7].nameField = "\xF7";  // the division sign: no letter, no pair of the multiplication sign
    ASSERT_TRUE(writeArchive(a, "."));
    RecordingReporter r = unpack();
    ASSERT_TRUE(r.finished()) << r.error();
    EXPECT_EQ(r.only("note "), std::vector<std::string>{"2 names share their file with another name (letter case "
                                                        "does not count), first txt/\xE9.txt."});
    EXPECT_EQ(readFile("txt/\xC3\x89.txt"), memberBytes(a.textBlob, a.entries[1]));
    EXPECT_FALSE(exists("txt/\xC3\xA9.txt"));
    EXPECT_EQ(readFile("txt/\xC5\xB8.txt"), memberBytes(a.textBlob, a.entries[3]));
    EXPECT_EQ(readFile("txt/\xC3\xA9X.txt"), memberBytes(a.textBlob, a.entries[4]));
    EXPECT_EQ(readFile("txt/\xC3\x83\xC2\xA9X.txt"), memberBytes(a.textBlob, a.entries[5]));
    EXPECT_EQ(readFile("txt/\xC3\x97.txt"), memberBytes(a.textBlob, a.entries[6]));
    EXPECT_EQ(readFile("shp/\xC3\xB7.shp"), memberBytes(a.shapeBlob, a.entries[7]));

    // The repack reads each name's own file, and reports the same sharing.
    RecordingReporter packed = runJob(RepackJob::run);
    ASSERT_TRUE(packed.finished()) << packed.error();
    EXPECT_EQ(packed.only("note ").front(), r.only("note ").front());
    fs::remove_all("txt");
    ASSERT_TRUE(unpack().finished());
    EXPECT_EQ(readFile("txt/\xC3\x83\xC2\xA9X.txt"), memberBytes(a.textBlob, a.entries[5]));
    EXPECT_EQ(readFile("txt/\xC3\xA9X.txt"), memberBytes(a.textBlob, a.entries[4]));
}

// Another tool started while an unpack is at work says so, and changes
// nothing; once the unpack is done, the same start goes through.
TEST(Unpack, AnotherToolMeanwhileSaysAnUnpackIsRunning) {
    struct Meanwhile : RecordingReporter {
        std::vector<std::string> said;
        void setStatus(const std::string& text) override {
            RecordingReporter::setStatus(text);
            if (!said.empty() || text.rfind("Unpacking...txt", 0) != 0) return;
            for (void (*job)(JobReporter&) : {&RepackJob::run, &RestoreJob::run, &UnpackJob::run})
                said.push_back(runJob(job).errorText());
        }
    };
    WorkDir dir;
    ASSERT_TRUE(writeArchive(smallSet(3, 2), "."));
    ASSERT_TRUE(unpack().finished());
    Meanwhile r;
    UnpackJob::run(r);
    ASSERT_TRUE(r.finished()) << r.errorText();
    EXPECT_EQ(r.said, std::vector<std::string>(3, "An unpack is still running: wait until it has finished!"));
    EXPECT_TRUE(runJob(&RepackJob::run).finished());
}

// ---- A second unpack --------------------------------------------------------------
// Nothing that the archive does not hold is lost: changed loose files are
// kept in a backup folder first, unchanged ones left as they are.

namespace {
// An unpack that puts a new file in place of the old one changes the inode, which equal contents
// would hide. 0 stands for a path that stat cannot reach.
ino_t inodeOf(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_ino : 0;
}
std::vector<std::string> backupFolders() {
    std::vector<std::string> found;
    if (fs::is_directory("unpack-backup"))
        for (const auto& e : fs::directory_iterator("unpack-backup")) found.push_back(e.path().filename().string());
    return found;
}
}  // namespace

TEST(UnpackBackup, ChangedFilesAreKeptUnchangedOnesLeftAlone) {
    WorkDir dir;
    std::vector<SampleMember> texts = makeMembers(3, "T", 40, 1);
    std::vector<SampleMember> shapes = makeMembers(3, "S", 40, 2);
    shapes[1].bytes = std::string((size_t{1} << 20) + 5, 'L');  // past the queue: the job thread's own path
    SampleArchive a = canonicalArchive(texts, shapes, kSampleExtra);
    ASSERT_TRUE(writeArchive(a, "."));
    RecordingReporter first = unpack();
    ASSERT_TRUE(first.finished()) << first.error();
    EXPECT_TRUE(first.only("note ").empty()) << "a fresh folder keeps nothing";
    EXPECT_FALSE(fs::exists("unpack-backup"));

    ino_t untouched = inodeOf("txt/T000000.txt");
    ino_t largeUntouched = inodeOf("shp/S000002.shp");
    writeFile("txt/T000001.txt", "my edit");
    writeFile("shp/S000001.shp", "a shorter large shape");
    writeFile("txtlist.txt", readFile("txtlist.txt") + "NEW\r\n");
    writeFile("txt/NEW.txt", "a new text, not repacked yet");
    writeFile("shp/mine.shp", "not in the archive");

    RecordingReporter second = unpack();
    ASSERT_TRUE(second.finished()) << second.error();
    std::vector<std::string> folders = backupFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(second.only("note "),
              (std::vector<std::string>{"3 changed files kept in unpack-backup/" + folders[0], kSaysKeptChangesBack,
                                        "txtlist.txt no longer names NEW: its file stays in txt/, but the next repack "
                                        "packs only what the list names; the list as it was is in unpack-backup/" +
                                            folders[0] + "/txtlist.txt."}));
    // Each changes what the next repack packs: a window keeps them before
    // the modder until OK, its status line keeps the briefs.
    std::vector<std::string> weighed = second.weighedNotes();
    ASSERT_EQ(weighed.size(), 3u);
    EXPECT_EQ(weighed[0], "heeded 3 changed files kept in unpack-backup/" + folders[0] +
                              " | 3 changed files kept in unpack-backup");
    EXPECT_EQ(weighed[1], std::string("heeded ") + kSaysKeptChangesBack + " | ");
    EXPECT_EQ(weighed[2].substr(weighed[2].find(" | ")), " | txtlist.txt no longer names 1 text");
    EXPECT_EQ(weighed[2].rfind("heeded ", 0), 0u);
    std::string kept = "unpack-backup/" + folders[0] + "/";
    EXPECT_EQ(readFile(kept + "txt/T000001.txt"), "my edit");
    EXPECT_EQ(readFile(kept + "shp/S000001.shp"), "a shorter large shape");
    EXPECT_EQ(readFile(kept + "txtlist.txt"), "T000000\r\nT000001\r\nT000002\r\nNEW\r\n");
    expectUnpacked(a);
    EXPECT_EQ(inodeOf("txt/T000000.txt"), untouched) << "a file that holds the archive's bytes stays as it is";
    EXPECT_EQ(inodeOf("shp/S000002.shp"), largeUntouched);
    EXPECT_EQ(readFile("txt/NEW.txt"), "a new text, not repacked yet") << "not the archive's: left alone";
    EXPECT_EQ(readFile("shp/mine.shp"), "not in the archive");

    RecordingReporter third = unpack();
    ASSERT_TRUE(third.finished());
    EXPECT_TRUE(third.only("note ").empty());
    EXPECT_EQ(backupFolders().size(), 1u);
}

// A second unpack over its own unchanged files changes nothing but its
// mark: the set record, which holds what it would write already, stays as
// it is, and no commit record is made. A record of other bytes (of its
// length, longer or shorter) is put right.
// Large members in a row are looked at together, a run of them at a time,
// on both threads: each edit is kept under its own name, wherever in a run
// (or in the next run, or alone) it lies, and every other file stays as it
// is. Shapes 1 to 10 are large, more than one run takes; 12 is large and
// alone, between small ones.
TEST(UnpackBackup, LargeMembersLookedAtTogetherKeepEachEditAsItsOwn) {
    const size_t large = size_t{4} << 20;
    const std::vector<int> larges = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12};
    const int shapeCount = 14;
    struct Case {
        const char* what;
        std::vector<int> edited;  // shapes whose files hold other bytes of their length
        int removed;              // a shape whose file is gone, or -1
    } cases[] = {
        {"nothing changed", {}, -1},
        {"the first of a run", {1}, -1},
        {"the last of a full run", {8}, -1},
        {"the first of the next run", {9}, -1},
        {"the large one alone", {12}, -1},
        {"several of one run and of the next", {2, 5, 10}, -1},
        {"one of a run, the next gone", {3}, 4},
        {"the first of a run gone, the second edited", {2}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        std::vector<SampleMember> texts = makeMembers(2, "T", 40, 1);
        std::vector<SampleMember> shapes = makeMembers(shapeCount, "S", 40, 2);
        for (int s : larges)
            shapes[static_cast<size_t>(s)].bytes = std::string(large + static_cast<size_t>(s) * 4099, static_cast<char>('K' + s));
        SampleArchive a = canonicalArchive(texts, shapes, kSampleExtra);
        ASSERT_TRUE(writeArchive(a, "."));
        RecordingReporter first = unpack();
        ASSERT_TRUE(first.finished()) << first.error();

        auto fileOf = [](int s) { return std::string(s < 10 ? "shp/S00000" : "shp/S0000") + std::to_string(s) + ".shp"; };
        std::map<int, std::string> edits;
        for (int s : c.edited) {
            std::string bytes = readFile(fileOf(s));
            bytes[bytes.size() / 2 + static_cast<size_t>(s)] = 'e';  // the same length: only the bytes tell
            writeFile(fileOf(s), bytes);
            edits[s] = bytes;
        }
        if (c.removed >= 0) {
            ASSERT_TRUE(fs::remove(fileOf(c.removed)));
        }
        std::map<int, ino_t> inodes;
        for (int s = 0; s < shapeCount; ++s) inodes[s] = inodeOf(fileOf(s).c_str());

        RecordingReporter second = unpack();
        ASSERT_TRUE(second.finished()) << second.error();
        expectUnpacked(a);
        std::vector<std::string> folders = backupFolders();
        ASSERT_EQ(folders.size(), edits.empty() ? 0u : 1u);
        for (int s = 0; s < shapeCount; ++s) {
            SCOPED_TRACE(fileOf(s));
            bool kept = edits.count(s) > 0;
            if (!folders.empty()) {
                EXPECT_EQ(fs::exists("unpack-backup/" + folders[0] + "/" + fileOf(s)), kept);
            }
            if (kept) {
                EXPECT_EQ(readFile("unpack-backup/" + folders[0] + "/" + fileOf(s)), edits[s]);
            } else if (s != c.removed) {
                EXPECT_EQ(inodeOf(fileOf(s).c_str()), inodes[s]) << "left as it is";
            }
        }
        if (!edits.empty()) {
            EXPECT_EQ(second.only("note ").front(), std::to_string(edits.size()) +
                                                        (edits.size() == 1 ? " changed file" : " changed files") +
                                                        " kept in unpack-backup/" + folders[0]);
        }
    }
}

TEST(UnpackBackup, ASecondUnpackOverUnchangedFilesChangesNothingButItsMark) {
    WorkDir dir;
    SampleArchive a = canonicalArchive(makeMembers(3, "T", 40, 1), makeMembers(2, "S", 40, 2), kSampleExtra);
    ASSERT_TRUE(writeArchive(a, "."));
    ASSERT_TRUE(unpack().finished());
    const std::string record = readFile("zub-set.txt");
    ino_t recordFile = inodeOf("zub-set.txt");
    std::vector<std::string> changes;
    std::mutex changesLock;
    setFileSeam([&](const FileChange& c) {
        // The flushes of its file systems, which change nothing, aside.
        static const char* const kinds[] = {"create",       "create new", "write", "flush",  "replace",
                                            "remove",       "flush folder", "move", nullptr, "link"};
        std::lock_guard<std::mutex> hold(changesLock);
        if (kinds[c.kind]) changes.push_back(kinds[c.kind] + (" " + c.path));
        return true;
    });
    RecordingReporter again = unpack();
    setFileSeam(nullptr);
    ASSERT_TRUE(again.finished()) << again.error();
    EXPECT_EQ(inodeOf("zub-set.txt"), recordFile);
    EXPECT_EQ(changes, (std::vector<std::string>{"create zubunpack.unfinished", "remove zubunpack.unfinished",
                                                 "flush folder zubunpack.unfinished"}));
    expectUnpacked(a);

    struct Case {
        const char* what;
        std::string spoilt;
    } cases[] = {
        {"a byte changed", record.substr(0, 20) + static_cast<char>(record[20] ^ 1) + record.substr(21)},
        {"a byte more", record + "x"},
        {"a byte less", record.substr(0, record.size() - 1)},
    };
    for (const Case& c : cases) {
        writeFile("zub-set.txt", c.spoilt);
        RecordingReporter r = unpack();
        ASSERT_TRUE(r.finished()) << c.what << ": " << r.error();
        EXPECT_EQ(readFile("zub-set.txt"), record) << c.what;
    }
}

// A name the index holds twice replaces the run's own file without a
// backup; a loose file in the way that cannot be moved aside stops the job.
// Two spellings of a text's file stop the unpack before it writes
// anything, the shapes that come first included.
TEST(UnpackBackup, TwoSpellingsOfAMembersFileAreFoundBeforeAnythingIsWritten) {
    WorkDir dir;
    ASSERT_TRUE(writeArchive(smallSet(3, 2), "."));
    ASSERT_TRUE(unpack().finished());
    writeFile("shp/S000001.shp", "an edit of a shape");
    writeFile("txt/t000002.txt", "a second spelling");
    RecordingReporter r = unpack();
    EXPECT_EQ(r.errorText(), "Could not open txt file!\ntxt\\T000002.txt\nThe names T000002.txt and t000002.txt "
                             "differ only in letter case, and Windows takes them for one: keep one of them.");
    EXPECT_EQ(readFile("shp/S000001.shp"), "an edit of a shape");
    EXPECT_FALSE(fs::exists("unpack-backup"));
    EXPECT_FALSE(fs::exists("zubunpack.unfinished"));
}

// A failed second unpack says what it had kept already.
TEST(UnpackBackup, AFailedUnpackSaysWhatItHadKept) {
    WorkDir dir;
    ASSERT_TRUE(writeArchive(smallSet(3, 1), "."));
    ASSERT_TRUE(unpack().finished());
    writeFile("txt/T000000.txt", "an edit");
    fs::remove("txt/T000002.txt");
    fs::create_directory("txt/T000002.txt");
    RecordingReporter r = unpack();
    std::vector<std::string> folders = backupFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(r.errorText(), "Could not open txt file!\ntxt\\T000002.txt\nIt is not a plain file.\n"
                             "Before it stopped: 1 changed file kept in unpack-backup/" + folders[0] + ".");
    EXPECT_EQ(readFile("unpack-backup/" + folders[0] + "/txt/T000000.txt"), "an edit");
}

// A file that cannot be kept stops the unpack before it is replaced, and
// leaves no empty backup folder behind, however often it is tried.
TEST(UnpackBackup, AFileThatCannotBeKeptLeavesNoEmptyFolder) {
    WorkDir dir;
    ASSERT_TRUE(writeArchive(smallSet(3, 1), "."));
    ASSERT_TRUE(unpack().finished());
    writeFile("txt/T000001.txt", "an edit");
    setFileSeam([](const FileChange& c) { return c.kind != FileChange::Move; });
    for (int attempt = 0; attempt < 2; ++attempt) {
        RecordingReporter r = unpack();
        EXPECT_FALSE(r.finished());
        EXPECT_EQ(r.error().rfind("Could not write unpack-backup\\", 0), 0u) << r.error();
        EXPECT_FALSE(fs::exists("unpack-backup"));
    }
    setFileSeam(nullptr);
    EXPECT_EQ(readFile("txt/T000001.txt"), "an edit");
}

// A move of the commit that the system refuses (on Windows a folder or file
// that another program holds open), fresh and over an edit: the unpack
// stops with a message that names it and what to do, its record stays and
// nothing is lost; the next start of another tool finishes it, and the
// unpack after that is whole and keeps the edit.
TEST(UnpackBackup, AMoveThatIsRefusedNamesItAndTheNextStartFinishesIt) {
    struct Case {
        const char* what;
        bool overAnEdit;
        const char* refusedFrom;  // the move refused, by where it starts
        std::string firstLine;    // the message's, up to the backup folder's name
        const char* named;        // a line under it
    } cases[] = {
        {"a new folder put in place whole", false, "txt.zubnew", "Could not write txt!", "txt.zubnew"},
        {"an edit moved into the backup folder", true, "txt\\T000001.txt", "Could not write unpack-backup\\",
         "\\txt\\T000001.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        SampleArchive a = smallSet(3, 1);
        ASSERT_TRUE(writeArchive(a, "."));
        if (c.overAnEdit) {
            ASSERT_TRUE(unpack().finished());
            writeFile("txt/T000001.txt", "an edit");
        }
        std::string refusedFrom = c.refusedFrom;
        setFileSeam([&refusedFrom](const FileChange& ch) { return ch.kind != FileChange::Move || ch.path != refusedFrom; });
        RecordingReporter r = unpack();
        setFileSeam(nullptr);
        ASSERT_FALSE(r.finished());
        EXPECT_EQ(r.error().rfind(c.firstLine, 0), 0u) << r.errorText();
        EXPECT_NE(r.errorText().find(c.named), std::string::npos) << r.errorText();
        EXPECT_NE(r.errorText().find("Nothing is lost: once that is put right, run zubunpack again, which finishes "
                                     "the unpack."),
                  std::string::npos)
            << "says what to do";
        EXPECT_TRUE(exists("zubunpack.commit")) << "the record stays";
        if (c.overAnEdit) {
            EXPECT_EQ(readFile("txt/T000001.txt"), "an edit");
        }

        RecordingReporter next = runJob(&RepackJob::run);
        EXPECT_EQ(next.only("status ").front(), "Finishing the interrupted unpack...");
        EXPECT_EQ(next.error(), kSaysUnfinished) << "the mark stays until an unpack is done";
        EXPECT_FALSE(exists("zubunpack.commit"));
        EXPECT_FALSE(exists("txt.zubnew"));
        EXPECT_FALSE(exists("txt/zubnew"));
        RecordingReporter again = unpack();
        ASSERT_TRUE(again.finished()) << again.errorText();
        expectUnpacked(a);
        if (c.overAnEdit) {
            std::vector<std::string> folders = backupFolders();
            ASSERT_EQ(folders.size(), 1u);
            EXPECT_EQ(readFile("unpack-backup/" + folders[0] + "/txt/T000001.txt"), "an edit");
        }
    }
}

TEST(UnpackBackup, NamesListedTwiceAndAFolderInTheWay) {
    WorkDir dir;
    SampleArchive a = smallSet(3, 1);
    a.entries[1].nameField = "T000000";
    ASSERT_TRUE(writeArchive(a, "."));
    RecordingReporter r = unpack();
    ASSERT_TRUE(r.finished()) << r.error();
    EXPECT_EQ(r.only("note "), std::vector<std::string>{"1 name shares its file with another name (letter case "
                                                        "does not count), first txt/T000000.txt."});
    EXPECT_EQ(readFile("txt/T000000.txt"), memberBytes(a.textBlob, a.entries[1]));
    EXPECT_FALSE(fs::exists("unpack-backup"));

    writeFile("txt/T000002.txt", "an edit");
    writeFile("unpack-backup", "a file where the backup folder would go");
    RecordingReporter blocked = unpack();
    EXPECT_FALSE(blocked.finished());
    EXPECT_EQ(blocked.error().rfind("Could not write unpack-backup\\", 0), 0u) << blocked.errorText();
    EXPECT_EQ(readFile("txt/T000002.txt"), "an edit") << "never replaced unless kept";
}

// Each row: how the set is spoiled, the one message, and the files that must
// (and the calls that may) exist afterwards.
struct FailureRow {
    const char* what;
    std::function<void(SampleArchive&)> spoil;
    std::string message;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    std::string lastStatus;
};

// googletest finds this function by its name and prints the row with it; otherwise it would show
// the struct's raw bytes.
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.what; }

class UnpackFailure : public ::testing::TestWithParam<FailureRow> {};

// A file a row holds open, as another program would, until the unpack is done.
File heldByAnotherHandle;

TEST_P(UnpackFailure, StopsWithItsMessageAndKeepsWhatWasWritten) {
    const FailureRow& row = GetParam();
    WorkDir dir;
    SampleArchive a = smallSet(2, 2);
    ASSERT_TRUE(writeArchive(a, "."));
    row.spoil(a);
    auto before = snapshot();
    RecordingReporter r = unpack();
    heldByAnotherHandle.close();
    EXPECT_FALSE(r.finished());
    EXPECT_EQ(r.only("error "), std::vector<std::string>{row.message});  // the message and the lines under it
    EXPECT_EQ(r.calls.back(), "error " + row.message) << "nothing after the error";
    std::vector<std::string> status = r.only("status ");
    EXPECT_EQ(status.empty() ? "" : status.back(), row.lastStatus);
    for (const auto& p : row.present) EXPECT_TRUE(exists(p)) << p;
    for (const auto& p : row.absent) EXPECT_FALSE(exists(p)) << p;
    // The archive set itself is never touched.
    for (const char* f : {"DATA/ext.idx", "DATA/zubdata.idx", "DATA/txt.zub", "DATA/shp.zub"})
        if (before.count(f)) {
            EXPECT_EQ(readFile(f), before[f]) << f;
        }
}

namespace {
void rewrite(const SampleArchive& a) { ASSERT_TRUE(writeArchive(a, ".")); }
void removeFile(const char* p) { fs::remove(p); }
}  // namespace

// Shapes go first, so the last status tells how far a run came: kShp1 means that both shapes are
// done and the failure lies with the texts, kTxt0 that the first text is done as well.
const std::string kShp0 = "Unpacking...shp\\S000000.shp";
const std::string kShp1 = "Unpacking...shp\\S000001.shp";
const std::string kTxt0 = "Unpacking...txt\\T000000.txt";

INSTANTIATE_TEST_SUITE_P(
    Rows, UnpackFailure,
    ::testing::Values(
        FailureRow{"no table", [](SampleArchive&) { removeFile("DATA/ext.idx"); },
                   "Could not open ext.idx!\nThe file is not there.", {}, {"shplist.txt", "shp", "txtlist.txt"}, ""},
        FailureRow{"no index", [](SampleArchive&) { removeFile("DATA/zubdata.idx"); },
                   "Could not open zubdata.idx !\nThe file is not there.", {}, {"shplist.txt", "shp"}, ""},
        FailureRow{"shape list is a folder", [](SampleArchive&) { fs::create_directory("shplist.txt"); },
                   "Could not open shplist.txt!\nIt is not a plain file.", {}, {"shp", "txtlist.txt"}, ""},
        FailureRow{"no shape blob", [](SampleArchive&) { removeFile("DATA/shp.zub"); },
                   "Could not open shp.zub!\nThe file is not there.", {"shplist.txt"}, {"shp", "txtlist.txt"}, ""},
        FailureRow{"shape blob held by another handle",
                   [](SampleArchive&) { heldByAnotherHandle = File::open("DATA\\shp.zub", OpenMode::Read); },
                   "Could not open shp.zub!\nIt is in use by another program: close that program and try again.",
                   {"shplist.txt"}, {"shp", "txtlist.txt"}, ""},
        FailureRow{"no shape blob for no shapes",
                   [](SampleArchive& a) {
                       a = smallSet(2, 0);
                       rewrite(a);
                       removeFile("DATA/shp.zub");
                   },
                   "Could not open shp.zub!\nThe file is not there.", {"shplist.txt"}, {"shp", "txtlist.txt"}, ""},
        FailureRow{"txt is a link to another folder",
                   [](SampleArchive&) {
                       fs::create_directory("elsewhere");
                       fs::create_directory_symlink("elsewhere", "txt");
                   },
                   "txt is a link to another folder: the tools write only inside the game's folder; make txt a "
                   "folder of its own.",
                   {}, {"shplist.txt", "zubunpack.unfinished", "elsewhere/T000000.txt"}, ""},
        FailureRow{"shp is a link to nothing", [](SampleArchive&) { fs::create_directory_symlink("missing", "shp"); },
                   "shp is a link to another folder: the tools write only inside the game's folder; make shp a "
                   "folder of its own.",
                   {}, {"shplist.txt", "zubunpack.unfinished", "missing"}, ""},
        FailureRow{"unpack-backup is a link to another folder",
                   [](SampleArchive&) {
                       fs::create_directory("elsewhere");
                       fs::create_directory_symlink("elsewhere", "unpack-backup");
                   },
                   "unpack-backup is a link to another folder: the tools write only inside the game's folder; make "
                   "unpack-backup a folder of its own.",
                   {}, {"shplist.txt", "zubunpack.unfinished", "shp"}, ""},
        FailureRow{"shp is a plain file", [](SampleArchive&) { writeFile("shp", "not a folder"); },
                   "Could not open shp file!\nshp\\S000000.shp\nThere is no shp folder here.", {"shplist.txt"}, {"txtlist.txt"}, ""},
        FailureRow{"second shape cannot be made",
                   [](SampleArchive&) { fs::create_directories("shp/S000001.shp"); },
                   "Could not open shp file!\nshp\\S000001.shp\nIt is not a plain file.", {"shp/S000000.shp"}, {"txtlist.txt"}, kShp0},
        FailureRow{"text list is a folder", [](SampleArchive&) { fs::create_directory("txtlist.txt"); },
                   "Could not open txtlist.txt!\nIt is not a plain file.", {"shp/S000001.shp"}, {"txt"}, kShp1},
        FailureRow{"no text blob", [](SampleArchive&) { removeFile("DATA/txt.zub"); },
                   "Could not open txt.zub!\nThe file is not there.", {"shp/S000001.shp", "txtlist.txt"}, {"txt"}, kShp1},
        FailureRow{"first text cannot be made",
                   [](SampleArchive&) { fs::create_directories("txt/T000000.txt"); },
                   "Could not open txt file!\ntxt\\T000000.txt\nIt is not a plain file.", {"txtlist.txt"}, {"txt/T000001.txt"}, kShp1},
        FailureRow{"second text cannot be made",
                   [](SampleArchive&) { fs::create_directories("txt/T000001.txt/x"); },
                   "Could not open txt file!\ntxt\\T000001.txt\nIt is not a plain file.", {"txt/T000000.txt"}, {}, kTxt0},
        FailureRow{"table of 95 bytes",
                   [](SampleArchive& a) {
                       writeFile("DATA/ext.idx", tableBytes(a).substr(0, 95));
                   },
                   "ext.idx is damaged: it holds fewer than 6 category records!", {}, {"shplist.txt"}, ""},
        FailureRow{"index shorter than the counts",
                   [](SampleArchive& a) {
                       writeFile("DATA/zubdata.idx", indexBytes(a).substr(0, 4 + 16 * 4 - 1));
                   },
                   "zubdata.idx is damaged: it is too short for the entries that ext.idx counts!", {},
                   {"shplist.txt"}, ""},
        FailureRow{"shape past the blob's end",
                   [](SampleArchive& a) {
                       a.entries[3].size = static_cast<int32_t>(a.shapeBlob.size()) - a.entries[3].offset + 1;
                       rewrite(a);
                   },
                   "Member shp\\S000001.shp lies outside shp.zub!", {"shplist.txt"}, {"shp"}, ""},
        FailureRow{"negative size",
                   [](SampleArchive& a) {
                       a.entries[2].size = -1;
                       rewrite(a);
                   },
                   "Member shp\\S000000.shp lies outside shp.zub!", {"shplist.txt"}, {"shp"}, ""},
        FailureRow{"negative text offset",
                   [](SampleArchive& a) {
                       a.entries[1].offset = -4;
                       rewrite(a);
                   },
                   "Member txt\\T000001.txt lies outside txt.zub!", {"txtlist.txt"}, {"txt"}, kShp1}),
    [](const ::testing::TestParamInfo<FailureRow>& row) {
        std::string n = row.param.what;
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(Unpack, EmptyShapeCategoryIgnoresAPlainFileNamedShp) {
    WorkDir dir;
    ASSERT_TRUE(writeArchive(smallSet(1, 0), "."));
    writeFile("shp", "x");
    { RecordingReporter rr = unpack(); EXPECT_TRUE(rr.finished()) << rr.errorText(); }
}

// A member name may only make a file of that very name inside its folder.
TEST(Unpack, NamesThatCouldLeaveTheFolderOrHitADeviceMakeNoFile) {
    for (std::string bad : {"..\\..\\x"s, "a/b"s, "..\\x"s, "C:x"s, "a\tb"s, "CON"s, "nul.a"s, "com1"s,
                            "\x1b[2J"s}) {
        SCOPED_TRACE(bad);
        WorkDir dir;
        SampleArchive a = smallSet(0, 3);
        a.entries[1].nameField = bad;
        ASSERT_TRUE(writeArchive(a, "."));
        auto before = snapshot();
        RecordingReporter r = unpack();
        EXPECT_EQ(r.error(), "Could not open shp file!");
        EXPECT_EQ(r.only("status "), std::vector<std::string>{kShp0});
        auto after = snapshot();
        std::vector<std::string> added;
        for (const auto& [path, bytes] : after)
            if (!before.count(path)) added.push_back(path);
        EXPECT_EQ(added, (std::vector<std::string>{"shp/", "shp/S000000.shp", "shplist.txt", "zubunpack.unfinished"}))
            << "a failed unpack leaves its mark";
        EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path() / "x"));
    }
}

TEST(Unpack, ALinkAtAMembersPathIsNotFollowed) {
    WorkDir dir;
    ASSERT_TRUE(writeArchive(smallSet(0, 1), "."));
    writeFile("outside.bin", "untouched");
    fs::create_directory("shp");
    fs::create_symlink("../outside.bin", "shp/S000000.shp");
    EXPECT_EQ(unpack().error(), "Could not open shp file!");
    EXPECT_EQ(readFile("outside.bin"), "untouched");
}

TEST(Unpack, DataFolderInAnyLetterCase) {
    for (const char* spelling : {"Data", "data", "DaTa"}) {
        WorkDir dir;
        SampleArchive a = smallSet(2, 2);
        ASSERT_TRUE(writeArchive(a, "."));
        fs::rename("DATA", spelling);
        ASSERT_TRUE(unpack().finished()) << spelling;
        expectUnpacked(a);
    }
}

// ---- Limits ----------------------------------------------------------------------

namespace {
void writeAt(const std::string& path, int64_t at, const std::string& bytes) {
    // Opened for reading as well, since out alone would cut the file to nothing before the write.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

TEST(UnpackLimits, RangesUpToTheLastByteOfA2GiBBlob) {
    struct Case {
        int32_t offset, size;
        bool inside;
    } cases[] = {
        {INT32_MAX - 9, 9, true},   // ends on the blob's last byte
        {INT32_MAX, 0, true},       // empty, at the very end
        {INT32_MAX - 9, 10, false}, // one byte past
        {INT32_MAX, INT32_MAX, false},
        {1, INT32_MAX, false},
        {INT32_MIN, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
        WorkDir dir;
        SampleArchive a = smallSet(0, 1);
        a.entries[0].offset = c.offset;
        a.entries[0].size = c.size;
        ASSERT_TRUE(writeArchive(a, "."));
        fs::resize_file("DATA/shp.zub", INT32_MAX);  // sparse: 2 GiB - 1 bytes
        writeAt("DATA/shp.zub", INT32_MAX - 9, "endbytes!");
        RecordingReporter r = unpack();
        if (c.inside) {
            ASSERT_TRUE(r.finished()) << r.error();
            EXPECT_EQ(readFile("shp/S000000.shp"), std::string("endbytes!").substr(0, static_cast<size_t>(c.size)));
        } else {
            EXPECT_EQ(r.error(), "Member shp\\S000000.shp lies outside shp.zub!");
            EXPECT_FALSE(exists("shp/S000000.shp"));
        }
    }
}

namespace {
// The file name a name byte makes on POSIX: ASCII as it stands, any other
// byte as UTF-8 of the character Windows-1252 gives it (the bytes it leaves
// open are the control characters of the same number).
std::string fileNameOf(unsigned char b) {
    static const std::map<unsigned char, std::string> k80to9F = {
        {0x80, "\u20AC"}, {0x81, "\u0081"}, {0x82, "\u201A"}, {0x83, "\u0192"}, {0x84, "\u201E"},
        {0x85, "\u2026"}, {0x86, "\u2020"}, {0x87, "\u2021"}, {0x88, "\u02C6"}, {0x89, "\u2030"},
        {0x8A, "\u0160"}, {0x8B, "\u2039"}, {0x8C, "\u0152"}, {0x8D, "\u008D"}, {0x8E, "\u017D"},
        {0x8F, "\u008F"}, {0x90, "\u0090"}, {0x91, "\u2018"}, {0x92, "\u2019"}, {0x93, "\u201C"},
        {0x94, "\u201D"}, {0x95, "\u2022"}, {0x96, "\u2013"}, {0x97, "\u2014"}, {0x98, "\u02DC"},
        {0x99, "\u2122"}, {0x9A, "\u0161"}, {0x9B, "\u203A"}, {0x9C, "\u0153"}, {0x9D, "\u009D"},
        {0x9E, "\u017E"}, {0x9F, "\u0178"}};
    std::string middle;
    // From A0 on, the byte is also the character's number, which UTF-8 writes in two bytes: E9
    // gives C0 | 3 = C3 and 80 | 29 = A9, all in hex. Only 80 to 9F need the table.
    if (b < 0x80)
        middle = std::string(1, static_cast<char>(b));
    else if (b < 0xA0)
        middle = k80to9F.at(b);
    else
        middle = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
    return "A" + middle + "Z";
}
}  // namespace

TEST(UnpackLimits, NamesWithEveryByteValue) {
    WorkDir outer;  // holds nothing but "work": whatever lands beside it shows
    for (int b = 1; b < 256; ++b) {
        std::string name = std::string("A") + static_cast<char>(b) + "Z";
        SCOPED_TRACE(b);
        fs::current_path(outer.path());
        fs::remove_all("work");
        fs::create_directory("work");
        fs::current_path("work");
        SampleArchive a = smallSet(0, 1);
        a.entries[0].nameField = name;
        ASSERT_TRUE(writeArchive(a, "."));
        RecordingReporter r = unpack();
        ASSERT_TRUE(fs::is_directory("shp")) << ::testing::PrintToString(r.calls) << " cwd " << fs::current_path();
        std::vector<std::string> made;
        for (const auto& e : fs::directory_iterator("shp")) made.push_back(e.path().filename().string());
        // Plain: no separator, no drive colon, no control byte (none of
        // these three-letter names is a device's).
        bool plain = b >= 0x20 && b != '\\' && b != '/' && b != ':';
        if (plain) {
            EXPECT_TRUE(r.finished()) << r.error();
            EXPECT_EQ(made, std::vector<std::string>{fileNameOf(static_cast<unsigned char>(b)) + ".shp"});
            // And back: the repack finds the file by the same name.
            auto before = snapshot();
            ASSERT_TRUE(runJob(RepackJob::run).finished());
            for (const char* f : {"DATA/ext.idx", "DATA/zubdata.idx", "DATA/shp.zub"}) EXPECT_EQ(readFile(f), before[f]) << f;
        } else {
            EXPECT_EQ(r.error(), "Could not open shp file!");
            EXPECT_TRUE(made.empty());
        }
        for (const auto& e : fs::directory_iterator(outer.path()))
            EXPECT_EQ(e.path().filename(), "work") << "made beside the working directory";
    }
}

// ---- Many members in flight --------------------------------------------------------
// Sets far larger than the queue's window, so that members are being made
// on its threads while a failure, a repeated name or a large member turns up.

namespace {
std::string shapeName(int k) {
    char name[16];
    std::snprintf(name, sizeof name, "S%06d", k);
    return name;
}
std::string shapePath(int k) { return "shp/" + shapeName(k) + ".shp"; }
}  // namespace

TEST(UnpackInFlight, AMemberThatCannotBeMadeStopsAtItsTurnAndNothingAfterItIsMade) {
    std::function<File()> blockers[] = {
        [] { fs::create_directories(shapePath(150)); return File(); },
        [] {  // held by another handle
            writeFile(shapePath(150), "held");
            File held = File::open("shp\\" + shapeName(150) + ".shp", OpenMode::Read);
            EXPECT_TRUE(held.isOpen());
            return held;
        },
    };
    for (auto& block : blockers) {
        WorkDir dir;
        SampleArchive a = smallSet(0, 300);
        ASSERT_TRUE(writeArchive(a, "."));
        writeFile(shapePath(200), "mine");  // never reached: must stay as it was
        File held = block();
        RecordingReporter r = unpack();
        EXPECT_EQ(r.error(), "Could not open shp file!");
        std::vector<std::string> status = r.only("status ");
        ASSERT_EQ(status.size(), 150u);
        EXPECT_EQ(status.back(), "Unpacking...shp\\" + shapeName(149) + ".shp");
        EXPECT_EQ(r.only("gauge shp ").back(), "50");
        for (int k = 0; k < 150; ++k) EXPECT_EQ(readFile(shapePath(k)), memberBytes(a.shapeBlob, a.entries[static_cast<size_t>(k)])) << k;
        for (int k = 151; k < 300; ++k)
            if (k != 200) {
                EXPECT_FALSE(exists(shapePath(k))) << k;
            }
        EXPECT_EQ(readFile(shapePath(200)), "mine");
    }
}

// A second unpack only compares a file that holds its member's bytes: one
// another handle holds stays as it is and the unpack goes through; one that
// holds other bytes is still refused while it is held, since it would have
// to be moved into unpack-backup.
TEST(UnpackInFlight, AHeldFileIsLeftWhereItHoldsItsBytesAndRefusedWhereItIsChanged) {
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        WorkDir dir;
        SampleArchive a = smallSet(0, 300);
        ASSERT_TRUE(writeArchive(a, "."));
        ASSERT_TRUE(unpack().finished());
        std::string bytes = memberBytes(a.shapeBlob, a.entries[150]);
        if (changed) writeFile(shapePath(150), "an edit");
        File held = File::open("shp\\" + shapeName(150) + ".shp", OpenMode::Read);
        ASSERT_TRUE(held.isOpen());
        RecordingReporter r = unpack();
        held.close();
        if (changed) {
            EXPECT_EQ(r.error(), "Could not open shp file!");
            EXPECT_EQ(readFile(shapePath(150)), "an edit");
            continue;
        }
        EXPECT_TRUE(r.finished()) << r.error();
        EXPECT_TRUE(r.only("note ").empty());
        EXPECT_EQ(readFile(shapePath(150)), bytes);
        EXPECT_FALSE(exists("unpack-backup"));
    }
}

// A file another program makes at a new member's name while the commit puts
// the members in place, after the folder's listing was read, is never
// replaced: the move is refused, the unpack stops with its record, and the
// next unpack keeps that file in unpack-backup before it puts the member
// there.
TEST(UnpackInFlight, AFileMadeAtANewMembersNameDuringTheCommitIsNeverReplaced) {
    WorkDir dir;
    SampleArchive a = smallSet(0, 300);
    ASSERT_TRUE(writeArchive(a, "."));
    writeFile("shp/other.txt", "not a member");  // the folder is there: each member is moved in alone
    const std::string target = "shp\\" + shapeName(150) + ".shp";
    setFileSeam([&target](const FileChange& c) {
        if (c.kind == FileChange::Move && c.to == target && !exists(shapePath(150))) writeFile(shapePath(150), "made meanwhile");
        return true;
    });
    RecordingReporter r = unpack();
    setFileSeam(nullptr);
    EXPECT_FALSE(r.finished());
    EXPECT_EQ(readFile(shapePath(150)), "made meanwhile");

    RecordingReporter again = unpack();
    ASSERT_TRUE(again.finished()) << again.errorText();
    EXPECT_EQ(readFile(shapePath(150)), memberBytes(a.shapeBlob, a.entries[150]));
    std::vector<std::string> folders = backupFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(readFile("unpack-backup/" + folders[0] + "/" + shapePath(150)), "made meanwhile");
}

TEST(UnpackInFlight, RepeatedNamesLargeMembersAndExistingFilesKeepTheOrderOfTheIndex) {
    WorkDir dir;
    std::vector<SampleMember> shapes = makeMembers(400, "S", 30, 5);
    for (int k : {10, 12, 300}) shapes[static_cast<size_t>(k)].name = "dup";
    shapes[20].name = "DUP";
    shapes[21].name = "Dup";  // the last of the name's spellings, and its bytes, win
    shapes[100].bytes = std::string((size_t{1} << 20) + 1, 'L');  // too large for the queue
    shapes[101].bytes = std::string(size_t{1} << 20, 'M');
    SampleArchive a = canonicalArchive({}, shapes, kSampleExtra);
    ASSERT_TRUE(writeArchive(a, "."));
    writeFile("shp/S000050.shp", "an edit of an earlier unpack");
    writeFile("shp/s000051.SHP", "another spelling");

    RecordingReporter r = unpack();
    ASSERT_TRUE(r.finished()) << r.error();
    std::vector<std::string> status = r.only("status ");
    ASSERT_EQ(status.size(), shapes.size());
    for (size_t k = 0; k < shapes.size(); ++k)
        EXPECT_EQ(status[k], "Unpacking...shp\\" + shapes[k].name + ".shp") << k;
    std::vector<std::string> gauges = r.only("gauge shp ");
    for (size_t k = 0; k < gauges.size(); ++k) EXPECT_EQ(gauges[k], std::to_string(100 * (k + 1) / 400)) << k;

    EXPECT_EQ(readFile("shp/dup.shp"), shapes[300].bytes);
    EXPECT_FALSE(exists("shp/DUP.shp"));
    EXPECT_FALSE(exists("shp/Dup.shp"));
    EXPECT_EQ(readFile("shp/S000100.shp"), shapes[100].bytes);
    EXPECT_EQ(readFile("shp/S000101.shp"), shapes[101].bytes);
    EXPECT_EQ(readFile("shp/S000050.shp"), shapes[50].bytes);
    EXPECT_EQ(readFile("shp/S000051.shp"), shapes[51].bytes) << "made anew once the other spelling was kept";
    EXPECT_FALSE(exists("shp/s000051.SHP"));
    // The two files that held something else were kept, and said so.
    std::vector<std::string> notes = r.only("note ");
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[2], kSaysKeptChangesBack);
    EXPECT_EQ(notes[0], "4 names share their file with another name (letter case does not count), first shp/dup.shp.");
    EXPECT_EQ(r.weighedNotes()[0], "told " + notes[0]) << "names that share a file change nothing the repack packs";
    ASSERT_EQ(notes[1].rfind("2 changed files kept in unpack-backup/", 0), 0u) << notes[1];
    std::string kept = notes[1].substr(notes[1].find("unpack-backup"));
    std::replace(kept.begin(), kept.end(), '\\', '/');
    EXPECT_EQ(readFile(kept + "/shp/S000050.shp"), "an edit of an earlier unpack");
    EXPECT_EQ(readFile(kept + "/shp/S000051.shp"), "another spelling");
    for (size_t k = 0; k < shapes.size(); ++k)
        if (shapes[k].name != "dup" && shapes[k].name != "DUP" && shapes[k].name != "Dup") {
            EXPECT_EQ(readFile("shp/" + shapes[k].name + ".shp"), shapes[k].bytes) << k;
        }
}
