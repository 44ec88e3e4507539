// An unpack over a game update carries the mod over to it: the table of
// what becomes of each member, in both categories, the lists' order, and
// the modder's round through an update.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "archive/fileio/checksum.h"
#include "archive/format/base_set.h"
#include "archive/format/messages.h"
#include "repacker/repack_job.h"
#include "restorer/restore_job.h"
#include "sampleset/sampleset.h"
#include "support/recording_reporter.h"
#include "support/set_files.h"
#include "support/workdir.h"
#include "unpacker/unpack_job.h"

namespace {

enum class Modder { Unchanged, Changed, Added, Removed, Absent };
enum class Update { Unchanged, Changed, ChangedAlike, Removed, Added, Absent };

struct Row {
    const char* what;
    Modder modder;
    Update update;
    const char* file;   // the subject's file after the unpack: "game", "mine", "new", or "" for none
    bool listed;        // its name in the list
    bool conflict;      // the update's version kept in the backup folder, named
    bool named;         // named as a changed file whose name the update removed
};

const Row kRows[] = {
    {"unchanged, the update changes it", Modder::Unchanged, Update::Changed, "new", true, false, false},
    {"unchanged, the update leaves it", Modder::Unchanged, Update::Unchanged, "game", true, false, false},
    {"the update adds it", Modder::Absent, Update::Added, "new", true, false, false},
    {"changed, the update leaves it", Modder::Changed, Update::Unchanged, "mine", true, false, false},
    {"changed, the update to the same bytes", Modder::Changed, Update::ChangedAlike, "mine", true, false, false},
    {"changed, the update otherwise", Modder::Changed, Update::Changed, "mine", true, true, false},
    {"added by the modder", Modder::Added, Update::Absent, "mine", true, false, false},
    {"removed from the list, the update leaves it", Modder::Removed, Update::Unchanged, "game", false, false, false},
    {"removed from the list, the update changes it", Modder::Removed, Update::Changed, "game", false, true, false},
    {"changed, the update removes it", Modder::Changed, Update::Removed, "mine", false, false, true},
    {"unchanged, the update removes it", Modder::Unchanged, Update::Removed, "game", false, false, false},
};

struct Case {
    Row row;
    bool shapes;  // the subject a shape, else a text
    bool repackedFirst;
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* c = info.param.row.what; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name + (info.param.shapes ? "_Shape" : "_Text") + (info.param.repackedFirst ? "_Repacked" : "");
}

const char* const kSubject = "SUBJ";
const char* const kGame = "game";

std::string pathOf(bool shapes, const std::string& name) {
    return shapes ? "shp/" + name + ".shp" : "txt/" + name + ".txt";
}
const char* listOf(bool shapes) { return shapes ? "shplist.txt" : "txtlist.txt"; }

// Four members of the category: A, B, the subject (where the game has it)
// and D, in that order; the other category as makeMembers makes it.
std::vector<SampleMember> category(bool withSubject, const std::string& subjectBytes, const std::string& bBytes) {
    std::vector<SampleMember> m = {{"A", "a's bytes"}, {"B", bBytes}};
    if (withSubject) m.push_back({kSubject, subjectBytes});
    m.push_back({"D", "d's bytes"});
    return m;
}

void install(bool shapes, const std::vector<SampleMember>& subjects, const std::vector<SampleMember>& others,
             const int extra[4]) {
    ASSERT_TRUE(writeArchive(canonicalArchive(shapes ? others : subjects, shapes ? subjects : others, extra), "."));
}

std::string lines(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += n + "\r\n";
    return out;
}

// The update's version of path as the unpack kept it, or "<none>".
std::string keptUpdateOf(const std::string& path) {
    if (!std::filesystem::is_directory("unpack-backup")) return "<none>";
    for (const auto& folder : std::filesystem::directory_iterator("unpack-backup")) {
        std::filesystem::path kept = folder.path() / "update" / path;
        if (std::filesystem::exists(kept)) return readFile(kept.string());
    }
    return "<none>";
}

// Whether every note that holds part is heeded (a box that stays until OK).
bool heededWhereItHas(const RecordingReporter& r, const std::string& part) {
    for (const JobNote& n : r.notes)
        if (n.text.find(part) != std::string::npos && n.weight != JobNote::Weight::Heeded) return false;
    return true;
}

bool anyNoteHas(const RecordingReporter& r, const std::string& part) {
    for (const std::string& n : r.only("note "))
        if (n.find(part) != std::string::npos) return true;
    return false;
}

class CarryOver : public testing::TestWithParam<Case> {};

TEST_P(CarryOver, EachMemberBecomesWhatTheTableSays) {
    const Row& row = GetParam().row;
    bool shapes = GetParam().shapes;
    WorkDir dir;
    std::vector<SampleMember> others = makeMembers(3, shapes ? "T" : "S", 20, 5);
    bool gameHas = row.modder != Modder::Absent && row.modder != Modder::Added;
    install(shapes, category(gameHas, kGame, "b's bytes"), others, kSampleExtra);
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());

    std::string subject = pathOf(shapes, kSubject);
    switch (row.modder) {
        case Modder::Changed: writeFile(subject, "mine"); break;
        case Modder::Added:
            writeFile(subject, "mine");
            writeFile(listOf(shapes), lines({"A", "B", kSubject, "D"}));
            break;
        case Modder::Removed: writeFile(listOf(shapes), lines({"A", "B", "D"})); break;
        default: break;
    }
    writeFile(pathOf(shapes, "A"), "my a");  // a further change of the modder's, which always stays
    if (GetParam().repackedFirst) {
        RecordingReporter repacked = runJob(&RepackJob::run);
        ASSERT_TRUE(repacked.finished()) << repacked.errorText();
    }

    // The update: B and the subject as the row says, a member of the
    // other category changed and a further category grown.
    bool updateHas = row.update != Update::Removed && row.update != Update::Absent;
    const char* updated = row.update == Update::Changed || row.update == Update::Added ? "new"
                          : row.update == Update::ChangedAlike                         ? "mine"
                                                                                       : kGame;
    others[0].bytes = "the update's other";
    const int extra[4] = {kSampleExtra[0] + 1, kSampleExtra[1], kSampleExtra[2], kSampleExtra[3]};
    install(shapes, category(updateHas, updated, "b's new bytes"), others, extra);
    RecordingReporter refused = runJob(&RepackJob::run);
    EXPECT_FALSE(refused.finished());
    EXPECT_EQ(refused.error().rfind(setChangedSinceUnpacked({}).substr(0, 60), 0), 0u) << refused.errorText();

    RecordingReporter unpacked = runJob(&UnpackJob::run);
    ASSERT_TRUE(unpacked.finished()) << unpacked.errorText();
    const std::string expected = row.file == std::string("game") ? kGame : row.file;
    EXPECT_EQ(exists(subject) ? readFile(subject) : "", expected);
    EXPECT_EQ(readFile(pathOf(shapes, "A")), "my a") << "the modder's change stays";
    EXPECT_EQ(readFile(pathOf(shapes, "B")), "b's new bytes") << "the update's change to a member the modder left";
    std::vector<std::string> list = {"A", "B"};
    if (row.listed) list.push_back(kSubject);
    list.push_back("D");
    EXPECT_EQ(readFile(listOf(shapes)), lines(list));
    EXPECT_EQ(keptUpdateOf(subject), row.conflict ? "new" : "<none>");
    EXPECT_EQ(anyNoteHas(unpacked, "Conflict: " + std::string(shapes ? "shp\\" : "txt\\") + kSubject), row.conflict);
    EXPECT_EQ(anyNoteHas(unpacked, "The update removed"), row.named);
    EXPECT_TRUE(heededWhereItHas(unpacked, "Conflict: ")) << "a conflict stays on the screen";
    EXPECT_TRUE(heededWhereItHas(unpacked, "The update removed")) << "as does a changed file the update removed";
    EXPECT_TRUE(anyNoteHas(unpacked, "The game update was carried over: ")) << "said what it did";

    // The next repack packs the update with the mod.
    RecordingReporter repacked = runJob(&RepackJob::run);
    ASSERT_TRUE(repacked.finished()) << repacked.errorText();
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const Row& row : kRows)
        for (bool shapes : {false, true})
            for (bool repackedFirst : {false, true}) cases.push_back({row, shapes, repackedFirst});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CarryOver, testing::ValuesIn(allCases()), caseName);

}  // namespace

namespace {

// What the set in DATA holds, as a fresh unpack elsewhere takes it apart:
// each list and every loose file.
std::map<std::string, std::string> membersInData() {
    std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::remove_all("check");
    std::filesystem::create_directories("check/DATA");
    for (const char* f : {"ext.idx", "zubdata.idx", "txt.zub", "shp.zub"})
        std::filesystem::copy_file(here / "DATA" / f, here / "check" / "DATA" / f);
    std::filesystem::current_path("check");
    EXPECT_TRUE(runJob(&UnpackJob::run).finished());
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : snapshot())
        if (path.rfind("txt", 0) == 0 || path.rfind("shp", 0) == 0) out[path] = bytes;
    std::filesystem::current_path(here);
    std::filesystem::remove_all("check");
    return out;
}

std::string list(const std::vector<SampleMember>& members) {
    std::string out;
    for (const SampleMember& m : members) out += m.name + "\r\n";
    return out;
}

// The modder's round through a game update: game's own set, unpack, mod,
// repack, update, repack refused, unpack, repack: the game holds the
// update with the mod, and a restore gives the update byte for byte. The
// same with the update before the first repack.
TEST(CarryOverRound, TheGameHoldsTheUpdateWithTheMod) {
    for (bool repackedFirst : {true, false}) {
        SCOPED_TRACE(repackedFirst ? "update after a repack" : "update before the first repack");
        WorkDir dir;
        std::vector<SampleMember> texts = makeMembers(10, "T", 40, 3), shapes = makeMembers(5, "S", 60, 4);
        ASSERT_TRUE(writeArchive(oddArchive(texts, shapes, kSampleExtra), "."));
        ASSERT_TRUE(runJob(&UnpackJob::run).finished());
        std::string base = readFile("zub-base.txt");
        // The mod: one text and one shape changed, a text added.
        writeFile("txt/T000001.txt", "my T1");
        writeFile("shp/S000001.shp", "my S1");
        writeFile("txt/MINE.txt", "my own");
        writeFile("txtlist.txt", readFile("txtlist.txt") + "MINE\r\n");
        if (repackedFirst) {
            ASSERT_TRUE(runJob(&RepackJob::run).finished());
            ASSERT_TRUE(runJob(&UnpackJob::run).finished()) << "a second unpack after the repack";
            EXPECT_EQ(readFile("zub-base.txt"), base) << "the base stays the game's own";
        }

        // The update: two texts changed, one removed, two added; a shape
        // changed, one added; a further category grown.
        std::vector<SampleMember> newTexts = texts, newShapes = shapes;
        newTexts[4].bytes = "update's T4";
        newTexts[5].bytes = "update's T5";
        newTexts.erase(newTexts.begin() + 7);
        newTexts.push_back({"NEW1", "update's new 1"});
        newTexts.insert(newTexts.begin(), {"NEW0", "update's new 0"});
        newShapes[3].bytes = "update's S3";
        newShapes.push_back({"NEWS", "update's new shape"});
        const int extra[4] = {kSampleExtra[0], kSampleExtra[1] + 2, kSampleExtra[2], kSampleExtra[3]};
        ASSERT_TRUE(writeArchive(canonicalArchive(newTexts, newShapes, extra), "."));
        Files updated = archiveFiles();

        RecordingReporter refused = runJob(&RepackJob::run);
        EXPECT_FALSE(refused.finished());
        EXPECT_EQ(refused.error(), setChangedSinceUnpacked({}).substr(0, setChangedSinceUnpacked({}).find('\n')));
        RecordingReporter unpacked = runJob(&UnpackJob::run);
        ASSERT_TRUE(unpacked.finished()) << unpacked.errorText();
        EXPECT_TRUE(anyNoteHas(unpacked, "The game update was carried over: 2 changed files kept, 1 added text kept."));
        EXPECT_FALSE(anyNoteHas(unpacked, kKeptChangesBack)) << "the lists it kept were merged: nothing to copy back";
        EXPECT_NE(readFile("zub-base.txt"), base) << "the update is the base";
        {
            // Each member's length and sum as a first unpack of the update
            // alone notes them.
            auto members = [] {
                BaseSet noted = readBaseSet();
                std::vector<std::tuple<std::string, int64_t, uint32_t>> all;
                for (const BaseCategory& c : noted.categories)
                    for (const BaseMember& m : c.members) all.emplace_back(std::string(m.name()), m.length, m.crc);
                return all;
            };
            auto carried = members();
            WorkDir alone;
            ASSERT_TRUE(writeArchive(canonicalArchive(newTexts, newShapes, extra), "."));
            ASSERT_TRUE(runJob(&UnpackJob::run).finished());
            EXPECT_EQ(carried, members());
            EXPECT_EQ(carried.size(), newTexts.size() + newShapes.size());
        }
        ASSERT_TRUE(runJob(&RepackJob::run).finished());

        std::vector<SampleMember> wantTexts = newTexts, wantShapes = newShapes;
        for (SampleMember& m : wantTexts)
            if (m.name == "T000001") m.bytes = "my T1";
        wantShapes[1].bytes = "my S1";
        wantTexts.insert(wantTexts.end() - 1, {"MINE", "my own"});  // after T000009, the name it followed
        std::map<std::string, std::string> want;
        for (const SampleMember& m : wantTexts) want["txt/" + m.name + ".txt"] = m.bytes;
        for (const SampleMember& m : wantShapes) want["shp/" + m.name + ".shp"] = m.bytes;
        want["txt/"] = want["shp/"] = "";
        want["txtlist.txt"] = list(wantTexts);
        want["shplist.txt"] = list(wantShapes);
        std::map<std::string, std::string> got = membersInData();
        got["txtlist.txt"] = readFile("txtlist.txt");  // the list as the repack packed it
        got["shplist.txt"] = readFile("shplist.txt");
        EXPECT_EQ(got, want);

        ASSERT_TRUE(runJob(&RestoreJob::run).finished());
        EXPECT_EQ(archiveFiles(), updated) << "the update, byte for byte";
    }
}

// The modder's additions keep their places among the update's order: each
// after the nearest earlier name of the modder's list that is still there.
TEST(CarryOverRound, TheListsHoldTheUpdatesOrderWithTheModdersAdditions) {
    WorkDir dir;
    std::vector<SampleMember> texts = {{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}};
    ASSERT_TRUE(writeArchive(canonicalArchive(texts, makeMembers(2, "S", 9, 1), kSampleExtra), "."));
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());
    for (const char* n : {"X0", "XB", "XC1", "XC2"}) writeFile(std::string("txt/") + n + ".txt", n);
    // X0 first; XB after B; XC1 and XC2 after C, which the update removes.
    writeFile("txtlist.txt", lines({"X0", "A", "B", "XB", "C", "XC1", "XC2", "D"}));
    std::vector<SampleMember> newTexts = {{"D", "d"}, {"N", "n"}, {"A", "a2"}, {"B", "b"}};
    ASSERT_TRUE(writeArchive(canonicalArchive(newTexts, makeMembers(2, "S", 9, 1), kSampleExtra), "."));
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());
    EXPECT_EQ(readFile("txtlist.txt"), lines({"X0", "D", "N", "A", "B", "XB", "XC1", "XC2"}));
}

// An update of some of the four files only: the texts' blob, or the shapes'
// blob; the other category's modded files stay as they are.
TEST(CarryOverRound, AnUpdateOfSomeFilesOnly) {
    for (bool texts : {true, false}) {
        SCOPED_TRACE(texts ? "txt.zub only" : "shp.zub only");
        WorkDir dir;
        std::vector<SampleMember> t = makeMembers(4, "T", 10, 1, true), s = makeMembers(4, "S", 10, 2, true);
        ASSERT_TRUE(writeArchive(canonicalArchive(t, s, kSampleExtra), "."));
        ASSERT_TRUE(runJob(&UnpackJob::run).finished());
        writeFile("txt/T000000.txt", "my text");
        writeFile("shp/S000000.shp", "my shape");
        // Members of the same lengths: only the blob changes.
        (texts ? t : s)[2].bytes = "0123456789";
        (texts ? t : s)[0].bytes = "ABCDEFGHIJ";
        Files before = archiveFiles();
        ASSERT_TRUE(writeArchive(canonicalArchive(t, s, kSampleExtra), "."));
        Files after = archiveFiles();
        int changed = 0;
        for (const auto& [name, bytes] : after) changed += before.at(name) != bytes;
        ASSERT_EQ(changed, 1);
        RecordingReporter unpacked = runJob(&UnpackJob::run);
        ASSERT_TRUE(unpacked.finished()) << unpacked.errorText();
        EXPECT_EQ(readFile(texts ? "txt/T000002.txt" : "shp/S000002.shp"), "0123456789") << "the update's";
        EXPECT_EQ(readFile("txt/T000000.txt"), "my text");
        EXPECT_EQ(readFile("shp/S000000.shp"), "my shape");
        EXPECT_EQ(keptUpdateOf(texts ? "txt/T000000.txt" : "shp/S000000.shp"), "ABCDEFGHIJ") << "a conflict";
        ASSERT_TRUE(runJob(&RepackJob::run).finished());
    }
}

// An update that replaces hundreds of members the modder left as they
// were (the old versions go on the job's threads, many at a time): each
// file holds the update's bytes, and each the modder changed stays theirs.
TEST(CarryOverRound, AnUpdateOfManyMembersReplacesEachTheModderLeft) {
    WorkDir dir;
    std::vector<SampleMember> texts = makeMembers(500, "T", 30, 5), shapes = makeMembers(300, "S", 30, 6);
    ASSERT_TRUE(writeArchive(canonicalArchive(texts, shapes, kSampleExtra), "."));
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());
    for (size_t i = 0; i < texts.size(); i += 50) writeFile("txt/" + texts[i].name + ".txt", "mine " + texts[i].name);
    std::vector<SampleMember> newTexts = texts, newShapes = shapes;
    for (size_t i = 1; i < newTexts.size(); i += 2) newTexts[i].bytes = "update's " + newTexts[i].name;
    for (size_t i = 0; i < newShapes.size(); i += 3) newShapes[i].bytes = "update's " + newShapes[i].name;
    ASSERT_TRUE(writeArchive(canonicalArchive(newTexts, newShapes, kSampleExtra), "."));
    RecordingReporter unpacked = runJob(&UnpackJob::run);
    ASSERT_TRUE(unpacked.finished()) << unpacked.errorText();
    for (size_t i = 0; i < newTexts.size(); ++i)
        EXPECT_EQ(readFile("txt/" + newTexts[i].name + ".txt"), i % 50 == 0 ? "mine " + texts[i].name : newTexts[i].bytes)
            << i;
    for (const SampleMember& m : newShapes) EXPECT_EQ(readFile("shp/" + m.name + ".shp"), m.bytes) << m.name;
    EXPECT_FALSE(std::filesystem::exists("txt/zubnew") || std::filesystem::exists("shp/zubnew"));
    // Each member shown once, in its turn, those with nothing to write among
    // those the threads write; each gauge full at the end, never going back.
    std::vector<std::string> shown;
    for (const SampleMember& m : newShapes) shown.push_back("Unpacking...shp\\" + m.name + ".shp");
    for (const SampleMember& m : newTexts) shown.push_back("Unpacking...txt\\" + m.name + ".txt");
    EXPECT_EQ(unpacked.only("status "), shown);
    for (const char* gauge : {"gauge shp ", "gauge txt "}) {
        std::vector<int> percents;
        for (const std::string& p : unpacked.only(gauge)) percents.push_back(std::stoi(p));
        ASSERT_FALSE(percents.empty()) << gauge;
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << gauge;
        EXPECT_EQ(percents.back(), 100) << gauge;
    }
}

}  // namespace

// The base as the unpack writes it reads back member for member (a name
// with blanks, the longest name, a length past 32 bits, a sum with high
// bits); a member line that is not one the tools write makes the whole
// base unknown, so that no member is taken from a record read wrong.
TEST(BaseRecord, ReadsBackWhatItWritesAndRefusesAMemberLineItDoesNotWrite) {
    WorkDir dir;
    BaseSet base;
    base.categories[0].known = true;
    base.categories[0].of[0] = {96, 0x1234abcd, {}};
    base.categories[0].members = {{"T1", 0, 0}, {"A B", 70000, 0xfedcba98}, {"LONGNAME", int64_t{5} << 32, 1}};
    base.categories[1].known = true;
    base.categories[1].members = {{"S 9", 12, 0x80000000}};
    std::string text = baseSetText(base);
    writeFile(kBaseRecord, text);
    BaseSet read = readBaseSet();
    ASSERT_FALSE(read.unreadable);
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(read.categories[c].known) << c;
        ASSERT_EQ(read.categories[c].members.size(), base.categories[c].members.size()) << c;
        for (size_t i = 0; i < base.categories[c].members.size(); ++i) {
            const BaseMember &want = base.categories[c].members[i], &got = read.categories[c].members[i];
            EXPECT_EQ(got.name(), want.name());
            EXPECT_EQ(got.length, want.length);
            EXPECT_EQ(got.crc, want.crc);
        }
    }
    EXPECT_EQ(read.categories[0].of[0].crc, 0x1234abcdu);

    // Each line stands where "text 0 00000000 T1" stood, checksummed anew.
    const std::string good = "text 0 00000000 T1\n";
    ASSERT_NE(text.find(good), std::string::npos);
    const char* bad[] = {
        "text -1 00000000 T1",         // a negative length
        "text 0 000000000 T1",         // nine hex digits
        "text 0 0000000g T1",          // not hex
        "text  00000000 T1",           // no length
        "text 0 00000000",             // no name
        "text 0 00000000 ",            // an empty name
        "text 0 00000000 NINECHARS",   // a name longer than the index holds
        "text 99999999999999999999 00000000 T1",  // more than a length can be
        "shape 0 00000000 T1",         // a shape among the texts
        "textual 0 00000000 T1",       // a word the record does not use
    };
    std::string body = text.substr(0, text.rfind('\n', text.size() - 2) + 1);  // without its checksum line
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        std::string broken = body;
        broken.replace(broken.find(good), good.size(), std::string(line) + "\n");
        writeFile(kBaseRecord, withChecksumLine(broken));
        BaseSet garbled = readBaseSet();
        EXPECT_FALSE(garbled.categories[0].known || garbled.categories[1].known);
    }
}

// The base record is read in steps: wherever a step ends (inside a line,
// at its end, inside the checksum line), the lines are those of the record
// read whole, and a record cut short anywhere, changed, without its
// checksum line or of another kind is refused alike.
TEST(BaseRecord, ReadInStepsAsReadWholeWhereverTheStepsEnd) {
    WorkDir dir;
    BaseSet base;
    base.carried = true;
    base.categories[0].known = true;
    base.categories[0].members = {{"T1", 0, 0}, {"A B", 70000, 0xfedcba98}, {"LONGNAME", 5, 1}};
    base.categories[1].known = true;
    base.categories[1].members = {{"S 9", 12, 0x80000000}};
    const std::string text = baseSetText(base);
    const std::string body = text.substr(0, text.rfind('\n', text.size() - 2) + 1);
    const std::string magic = "zub-base 1\n";
    auto steps = [&](const std::string& bytes, size_t step, std::vector<std::string>& lines) {
        writeFile(kBaseRecord, bytes);
        File file = File::open(kBaseRecord, OpenMode::Read);
        lines.clear();
        return readChecksummedLinesInSteps(file, 1 << 20, magic, [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        }, step);
    };
    auto whole = [&](const std::string& bytes, std::vector<std::string>& lines) {
        writeFile(kBaseRecord, bytes);
        File file = File::open(kBaseRecord, OpenMode::Read);
        return readChecksummedLines(file, 1 << 20, magic, lines);
    };

    std::vector<std::string> want, got;
    ASSERT_TRUE(whole(text, want));
    ASSERT_EQ(want.size(), 7u) << "carried, two of lines, four members";
    for (size_t step = 1; step <= text.size() + 1; ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(steps(text, step, got));
        EXPECT_EQ(got, want);
    }

    std::string flipped = text;
    flipped[text.find("A B")] = 'a';
    std::string otherMagic = text;
    otherMagic[magic.size() - 2] = '2';
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"a member changed", flipped},
        {"without its checksum line", body},
        {"a line after the checksum line", text + "text 1 00000001 T9\n"},
        {"its last line end lost", text.substr(0, text.size() - 1)},
        {"bytes after its last line end", text + "text"},
        {"the checksum line of another body", body + withChecksumLine(body + "x\n").substr(body.size() + 2)},
        {"of another kind", withChecksumLine(otherMagic.substr(0, body.size()))},
        {"the checksum line alone", withChecksumLine(magic).substr(magic.size())},
        {"empty", ""},
    };
    for (const auto& r : refused)
        for (size_t step : {size_t{1}, size_t{5}, size_t{64}, size_t{65536}}) {
            SCOPED_TRACE(std::string(r.what) + ", step " + std::to_string(step));
            EXPECT_FALSE(whole(r.bytes, want)) << "the test's own case";
            EXPECT_FALSE(steps(r.bytes, step, got));
        }
    // Cut short anywhere: a power cut's truncation.
    for (size_t length = 0; length < text.size(); ++length)
        for (size_t step : {size_t{3}, size_t{65536}}) {
            SCOPED_TRACE(length);
            EXPECT_FALSE(steps(text.substr(0, length), step, got));
        }
    writeFile(kBaseRecord, text.substr(0, text.size() - 3));
    EXPECT_FALSE(readBaseSet().categories[0].known) << "a base cut short is none";

    // One of many members, written in steps and read in steps, some of
    // them ending inside a line: the text as it is made whole, read back.
    BaseSet many;
    many.categories[1].known = true;
    for (uint32_t i = 0; i < 9000; ++i)
        many.categories[1].members.emplace_back("S" + std::to_string(i), int64_t{i} * 977, i * 2654435761u);
    {
        File file = File::open(kBaseRecord, OpenMode::Create);
        ASSERT_TRUE(writeBaseSet(file, many));
    }
    EXPECT_EQ(readFile(kBaseRecord), baseSetText(many));
    BaseSet back = readBaseSet();
    ASSERT_EQ(back.categories[1].members.size(), 9000u);
    EXPECT_EQ(back.categories[1].members[8999].name(), "S8999");
    EXPECT_EQ(back.categories[1].members[8999].crc, 8999 * 2654435761u);

    // The members only of the categories asked for; the "of" lines of both.
    writeFile(kBaseRecord, text);
    BaseSet shapes = readBaseSet({false, true});
    ASSERT_TRUE(shapes.categories[0].known && shapes.categories[1].known && shapes.carried);
    EXPECT_TRUE(shapes.categories[0].members.empty());
    ASSERT_EQ(shapes.categories[1].members.size(), 1u);
    EXPECT_EQ(shapes.categories[1].members[0].name(), "S 9");
}
