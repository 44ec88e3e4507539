// The game's own archive set is never lost: the first repack keeps it, a
// set someone else changed is kept anew, and the restore puts the kept set
// back byte for byte, leaving the lists and loose files for the next
// repack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/fileio/file.h"
#include "archive/fileio/file_seam.h"
#include "archive/format/kept_set.h"
#include "archive/format/messages.h"
#include "repacker/repack_job.h"
#include "restorer/restore_job.h"
#include "sampleset/sampleset.h"
#include "support/recording_reporter.h"
#include "support/set_files.h"
#include "support/workdir.h"
#include "unpacker/unpack_job.h"

namespace {

Files keptFiles() { return archiveFiles("zub-original/DATA"); }

// Loose files and lists: what a restore must leave as it is.
Files looseFiles() {
    Files out;
    for (const auto& [path, bytes] : snapshot())
        if (path.rfind("DATA", 0) != 0 && path.rfind("zub-original", 0) != 0) out[path] = bytes;
    return out;
}

// The game as sold: an odd layout the repack never writes back as it was.
void installGame(uint32_t seed) {
    ASSERT_TRUE(writeArchive(oddArchive(makeMembers(6, "T", 40, seed), makeMembers(4, "S", 60, seed + 1), kSampleExtra),
                             "."));
}

RecordingReporter repackWith(const std::string& text) {
    writeFile("txt/T000002.txt", text);
    return runJob(&RepackJob::run);
}

// The game installed, unpacked and modded once: its own set kept.
void modded() {
    installGame(7);
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());
    ASSERT_TRUE(repackWith("mod").finished());
}

}  // namespace

TEST(GamesOwnSet, KeptAtTheFirstRepackOnlyAndRestoredByteForByte) {
    WorkDir dir;
    installGame(7);
    Files own = archiveFiles();
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());

    RecordingReporter first = repackWith("first mod");
    ASSERT_TRUE(first.finished()) << first.error();
    EXPECT_EQ(first.only("note "), std::vector<std::string>{"The game's own archive set is kept in zub-original."});
    EXPECT_EQ(keptFiles(), own);
    for (const char* text : {"second mod", "third mod"}) {
        RecordingReporter later = repackWith(text);
        ASSERT_TRUE(later.finished()) << later.error();
        EXPECT_EQ(later.only("note "), std::vector<std::string>{}) << "the kept set stays as it is";
        EXPECT_EQ(keptFiles(), own);
    }
    Files modded = archiveFiles();
    ASSERT_NE(modded, own);

    Files loose = looseFiles();
    RecordingReporter restore = runJob(&RestoreJob::run);
    ASSERT_TRUE(restore.finished()) << restore.error();
    EXPECT_EQ(restore.calls.front(), "status Restoring the game's own archive set...");
    EXPECT_EQ(archiveFiles(), own) << "the game's own set, byte for byte";
    EXPECT_EQ(keptFiles(), own) << "and it stays kept";
    EXPECT_EQ(looseFiles(), loose) << "lists and loose files as they were";

    RecordingReporter again = runJob(&RepackJob::run);
    ASSERT_TRUE(again.finished()) << again.error();
    EXPECT_EQ(archiveFiles(), modded) << "the next repack applies the mod again";
    EXPECT_EQ(again.only("note "), std::vector<std::string>{}) << "a restored set is the one kept";
    EXPECT_EQ(keptFiles(), own);
}

TEST(GamesOwnSet, ASetChangedBySomeoneElseIsTheGamesOwnNow) {
    WorkDir dir;
    modded();

    // The same bytes written anew (a copy by hand of the set the tools
    // wrote): still the modded set, the kept set stays.
    for (const char* name : {"ext.idx", "zubdata.idx", "txt.zub", "shp.zub"}) {
        std::string path = std::string("DATA/") + name, bytes = readFile(path);
        std::filesystem::remove(path);
        writeFile(path, bytes);
    }
    RecordingReporter same = repackWith("mod");
    ASSERT_TRUE(same.finished()) << same.error();
    EXPECT_EQ(same.only("note "), std::vector<std::string>{});

    installGame(21);  // a game update writes its own set over the modded one
    Files updated = archiveFiles();
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());
    RecordingReporter r = repackWith("mod on the update");
    ASSERT_TRUE(r.finished()) << r.error();
    EXPECT_EQ(r.only("note "), std::vector<std::string>{kGamesOwnKeptAnew});
    EXPECT_EQ(keptFiles(), updated);
    ASSERT_TRUE(runJob(&RestoreJob::run).finished());
    EXPECT_EQ(archiveFiles(), updated);
}

// The kept files are second names of the old files where the file system
// has them: keeping costs no copy.
TEST(GamesOwnSet, KeptByASecondNameWhereTheFileSystemHasThem) {
    WorkDir dir;
    installGame(7);
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());
    std::vector<std::string> linked;
    setFileSeam([&linked](const FileChange& c) {
        if (c.kind == FileChange::Link) linked.push_back(c.to);
        return true;
    });
    RecordingReporter r = runJob(&RepackJob::run);
    setFileSeam(nullptr);
    ASSERT_TRUE(r.finished()) << r.error();
    EXPECT_EQ(linked.size(), 4u);
    struct stat st {};
    ASSERT_EQ(stat("zub-original/DATA/txt.zub", &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "the archive's own name now belongs to the new version";
}

TEST(GamesOwnSet, TheRestoreRefusesAndChangesNothing) {
    struct Case {
        const char* what;
        void (*spoil)();
        std::string error;
    } cases[] = {
        {"nothing kept", [] { std::filesystem::remove_all("zub-original"); }, kNothingToRestore},
        {"a kept file changed", [] { writeFile("zub-original/DATA/shp.zub", "damaged"); },
         keptFileChanged("zub-original\\DATA\\shp.zub")},
        {"a note cut short", [] { writeFile("zub-original/sums.txt", readFile("zub-original/sums.txt").substr(0, 40)); },
         kNothingToRestore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        modded();
        c.spoil();
        Files before = snapshot();
        RecordingReporter r = runJob(&RestoreJob::run);
        EXPECT_FALSE(r.finished());
        EXPECT_EQ(r.errorText(), c.error);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST(GamesOwnSet, TheRestoreRefusesAnArchiveFileHeldByAnother) {
    WorkDir dir;
    modded();
    File holder = File::open("DATA\\txt.zub", OpenMode::Read);
    ASSERT_TRUE(holder.isOpen());
    Files before = snapshot();
    RecordingReporter r = runJob(&RestoreJob::run);
    EXPECT_EQ(r.error(), "Could not open txt.zub!");
    EXPECT_EQ(snapshot(), before);
}
