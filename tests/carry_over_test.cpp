// An unpack over a game update carries the mod over to it: the table of
// what becomes of each member, in both categories, the lists' order, and
// the modder's round through an update.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
