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
#include "archive/platform/shown_path.h"
#include "archive/format/base_set.h"
#include "archive/format/kept_set.h"
#include "archive/format/messages.h"
#include "repacker/repack_job.h"
#include "restorer/restore_job.h"
#include "sampleset/sampleset.h"
#include "support/recording_reporter.h"
#include "support/set_files.h"
#include "support/workdir.h"
#include "unpacker/unpack_job.h"

using namespace std::string_literals;

namespace {

// The texts the tools show, spelled out as the user reads them: a change of
// wording is one the tests must see.
const std::string kSaysKept = "The game's own archive set is kept in zub-original.";
const std::string kSaysKeptAnew =
    "The archive set had changed since the last repack (a game update?): it is kept in "
    "zub-original as the game's own now.";
const std::string kSaysNoLongerKept =
    "The game's own archive set is no longer kept here: zub-original is gone, and DATA holds "
    "the set the tools wrote, which is not kept as the game's own. To have the game's own set "
    "again, let the game's store check the game's files (it puts them back); the next zubrepack "
    "then keeps it.";
const std::string kSaysNotOurs =
    "The kept set in zub-original is not the one the tools kept: its note "
    "zub-original\\sums.txt says other files than the tools wrote!\nNothing was changed. Move "
    "zub-original out of the game's folder, then run the tool again.";
const std::string kSaysNothingToRestore =
    "There is nothing to restore: no game's own archive set is kept here.\nThe first zubrepack "
    "in this folder keeps it in zub-original.";

using Job = void (*)(JobReporter&);

Files keptFiles() { return archiveFiles("zub-original/DATA"); }

// Loose files and lists: what a restore must leave as it is.
Files looseFiles() {
    Files out;
    for (const auto& [path, bytes] : snapshot())
        if (path.rfind("DATA", 0) != 0 && path.rfind("zub-original", 0) != 0 && path != kSetRecord &&
            path != kBaseRecord)
            out[path] = bytes;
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

// The bytes of path as a second unpack kept them in unpack-backup.
std::string backedUp(const std::string& path) {
    if (!std::filesystem::is_directory("unpack-backup")) return "<none>";
    for (const auto& folder : std::filesystem::directory_iterator("unpack-backup")) {
        std::filesystem::path kept = folder.path() / path;
        if (std::filesystem::exists(kept)) return readFile(kept.string());
    }
    return "<none>";
}

// The game installed, unpacked and modded once: its own set kept, and
// returned.
Files modded() {
    installGame(7);
    Files own = archiveFiles();
    EXPECT_TRUE(runJob(&UnpackJob::run).finished());
    EXPECT_TRUE(repackWith("mod").finished());
    return own;
}

}  // namespace

TEST(GamesOwnSet, KeptAtTheFirstRepackOnlyAndRestoredByteForByte) {
    WorkDir dir;
    installGame(7);
    Files own = archiveFiles();
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());

    RecordingReporter first = repackWith("first mod");
    ASSERT_TRUE(first.finished()) << first.error();
    EXPECT_EQ(first.weighedNotes(), std::vector<std::string>{"told The game's own archive set is kept in zub-original."})
        << "the first keep is what the modder expects: no box";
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

TEST(GamesOwnSet, ASetCopiedBackWithTheSameBytesIsStillTheModdedOne) {
    WorkDir dir;
    modded();
    Files kept = keptFiles();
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
    EXPECT_EQ(keptFiles(), kept);
}

// A game update over a modded set: the repack refuses to pack the old
// version's lists over it, and the unpack that follows takes it apart; the
// update is the game's own then, kept in place of the old, and a restore
// gives it back byte for byte. The same when the update comes before the
// first repack.
TEST(GamesOwnSet, AGameUpdateIsNeverPackedOverAndIsKeptAsTheGamesOwn) {
    for (bool beforeTheFirstRepack : {false, true}) {
        SCOPED_TRACE(beforeTheFirstRepack ? "update before the first repack" : "update after a repack");
        WorkDir dir;
        installGame(7);
        ASSERT_TRUE(runJob(&UnpackJob::run).finished());
        writeFile("txt/T000002.txt", "mod");
        if (!beforeTheFirstRepack) {
            ASSERT_TRUE(runJob(&RepackJob::run).finished());
        }

        // The update: more texts, other bytes in every file but the table's
        // tags, which the generator keeps.
        SampleArchive update = oddArchive(makeMembers(8, "T", 40, 21), makeMembers(4, "S", 60, 22), kSampleExtra);
        ASSERT_TRUE(writeArchive(update, "."));
        Files updated = archiveFiles();
        Files before = snapshot();
        RecordingReporter refused = runJob(&RepackJob::run);
        EXPECT_FALSE(refused.finished());
        EXPECT_EQ(refused.errorText(),
                  "The archive set has changed since it was unpacked (a game update?): run zubunpack first, which "
                  "carries your changes over to the new set.\nChanged in DATA: ext.idx, zubdata.idx, txt.zub and "
                  "shp.zub. Nothing was repacked.");
        EXPECT_EQ(snapshot(), before) << "nothing changed";

        RecordingReporter unpacked = runJob(&UnpackJob::run);
        ASSERT_TRUE(unpacked.finished()) << unpacked.error();
        // Changed by both: a conflict, the modder's edit stays in place and
        // the update's version is kept beside it.
        EXPECT_EQ(readFile("txt/T000002.txt"), "mod") << "the modder's edit stays";
        EXPECT_EQ(backedUp("update/txt/T000002.txt"), memberBytes(update.textBlob, update.entries[2]))
            << "the update's version is kept";
        EXPECT_EQ(readFile("txtlist.txt").size(), 8u * 9) << "the update's eight texts";
        RecordingReporter repacked = repackWith("mod on the update");
        ASSERT_TRUE(repacked.finished()) << repacked.error();
        EXPECT_EQ(repacked.only("note "), std::vector<std::string>{beforeTheFirstRepack ? kSaysKept
                                                                                        : kSaysKeptAnew});
        // Kept anew, it changes what the restore puts back: the modder must see it.
        std::string anew = std::string("heeded ") + kSaysKeptAnew + " | " +
                           "The changed set is kept anew as the game's own";
        EXPECT_EQ(repacked.weighedNotes(),
                  std::vector<std::string>{beforeTheFirstRepack ? std::string("told ") + kSaysKept : anew});
        EXPECT_EQ(keptFiles(), updated);
        ASSERT_TRUE(runJob(&RestoreJob::run).finished());
        EXPECT_EQ(archiveFiles(), updated);
    }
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
        {"nothing kept", [] { std::filesystem::remove_all("zub-original"); }, kSaysNothingToRestore},
        {"a kept file changed", [] { writeFile("zub-original/DATA/shp.zub", "damaged"); },
         "The kept archive set is not as it was kept: zub-original\\DATA\\shp.zub has changed!\nNothing was "
         "restored. Put the file back as it was, or restore the game's files with the store's check of them."},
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

namespace {
// A store's patch of one archive file: the game's own version of it with
// bytes added past the table's records, past the index's entries, or past a
// blob's last member, written over the file in DATA.
struct Patch {
    const char* name;
    const char* path;
};
const Patch kPatches[] = {
    {"ext.idx", "DATA/ext.idx"},
    {"zubdata.idx", "DATA/zubdata.idx"},
    {"txt.zub", "DATA/txt.zub"},
    {"shp.zub", "DATA/shp.zub"},
};
void applyPatch(const Patch& p, const Files& own) { writeFile(p.path, own.at(p.name) + " patched by the store"); }
}  // namespace

// A patch of one archive file after a repack is the game's own new version
// of that file alone: the repack refuses to pack over it; the restore
// keeps it and puts back the kept versions of the other three, and the next
// round keeps the set as it is. Where the patched set can be taken apart
// (a new table), the unpack and repack keep that file anew and no other.
TEST(GamesOwnSet, APatchOfOneFileReplacesThatFileAloneInTheKeptSet) {
    for (const Patch& p : kPatches) {
        SCOPED_TRACE(p.name);
        WorkDir dir;
        Files own = modded();
        applyPatch(p, own);
        Files ownPatched = own;
        ownPatched[p.name] += " patched by the store";

        Files before = snapshot();
        RecordingReporter refused = runJob(&RepackJob::run);
        EXPECT_EQ(refused.errorText(),
                  "The archive set has changed since it was unpacked (a game update?): run zubunpack first, which "
                  "carries your changes over to the new set.\nChanged in DATA: "s +
                      p.name + ". Nothing was repacked.");
        EXPECT_EQ(snapshot(), before);

        if (std::string(p.name) == "ext.idx") {
            ASSERT_TRUE(runJob(&UnpackJob::run).finished());
            RecordingReporter r = repackWith("mod");
            ASSERT_TRUE(r.finished()) << r.error();
            std::string keptAnew = "The game's own "s + p.name +
                                   " had changed since the last repack (a game update?): it is kept in zub-original "
                                   "as the game's own now, in place of the old.";
            EXPECT_EQ(r.only("note "), std::vector<std::string>{keptAnew});
            EXPECT_EQ(r.weighedNotes(), std::vector<std::string>{"heeded " + keptAnew + " | The changed " + p.name +
                                                                 " kept anew as the game's own"});
            EXPECT_EQ(keptFiles(), ownPatched) << "only the patched file is kept anew";
            RecordingReporter restored = runJob(&RestoreJob::run);
            ASSERT_TRUE(restored.finished()) << restored.error();
            EXPECT_EQ(restored.only("note "), std::vector<std::string>{});
            EXPECT_EQ(archiveFiles(), ownPatched);
            continue;
        }
        RecordingReporter restored = runJob(&RestoreJob::run);
        ASSERT_TRUE(restored.finished()) << restored.error();
        std::string keeps = std::string(p.name) +
                            " in DATA had changed since the tools last wrote it (a game update?): it stays, and is "
                            "kept in zub-original as the game's own now.";
        EXPECT_EQ(restored.only("note "), std::vector<std::string>{keeps});
        EXPECT_EQ(restored.weighedNotes(), std::vector<std::string>{"heeded " + keeps + " | The changed " + p.name +
                                                                     " kept as the game's own"});
        EXPECT_EQ(archiveFiles(), ownPatched) << "the patched file stays, the others go back";
        EXPECT_EQ(keptFiles(), ownPatched) << "and it is kept as the game's own";
        ASSERT_TRUE(runJob(&UnpackJob::run).finished());
        RecordingReporter r = repackWith("mod");
        ASSERT_TRUE(r.finished()) << r.error();
        EXPECT_EQ(r.only("note "), std::vector<std::string>{});
        EXPECT_EQ(keptFiles(), ownPatched);
    }
}

// A game update before a restore: DATA is the update, kept as the game's
// own; the lists still belong to the set before it.
TEST(GamesOwnSet, TheRestoreKeepsAGameUpdate) {
    WorkDir dir;
    modded();
    installGame(21);
    Files updated = archiveFiles();
    RecordingReporter r = runJob(&RestoreJob::run);
    ASSERT_TRUE(r.finished()) << r.error();
    EXPECT_EQ(archiveFiles(), updated);
    EXPECT_EQ(keptFiles(), updated);
    RecordingReporter refused = runJob(&RepackJob::run);
    EXPECT_FALSE(refused.finished()) << "the lists belong to the set before the update";
}

// Missing or damaged files of DATA are what the restore is for: the kept
// ones go back in their place.
TEST(GamesOwnSet, TheRestorePutsBackMissingAndDamagedFiles) {
    struct Case {
        const char* what;
        void (*spoil)();
        std::string note;
    } cases[] = {
        {"shp.zub missing", [] { std::filesystem::remove("DATA/shp.zub"); },
         "shp.zub in DATA was missing or damaged: the kept one is put back."},
        {"txt.zub cut short", [] { edit("DATA/txt.zub", [](std::string b) { return b.substr(0, b.size() / 2); }); },
         "txt.zub in DATA was missing or damaged: the kept one is put back."},
        {"the index cut short", [] { edit("DATA/zubdata.idx", [](std::string b) { return b.substr(0, 20); }); },
         "zubdata.idx in DATA was missing or damaged: the kept one is put back."},
        {"the table cut short and the index missing",
         [] {
             edit("DATA/ext.idx", [](std::string b) { return b.substr(0, 50); });
             std::filesystem::remove("DATA/zubdata.idx");
         },
         "zubdata.idx and ext.idx in DATA were missing or damaged: the kept ones are put back."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        Files own = modded();
        c.spoil();
        RecordingReporter r = runJob(&RestoreJob::run);
        ASSERT_TRUE(r.finished()) << r.error();
        EXPECT_EQ(r.only("note "), std::vector<std::string>{c.note});
        EXPECT_EQ(archiveFiles(), own);
        EXPECT_EQ(keptFiles(), own);
    }
}

// The kept set's note is checked, never trusted blindly and never taken for
// absent: damaged, it is written anew from the kept files where the tools'
// record vouches for them; a kept set it cannot vouch for, or one the tools
// did not keep, stops every tool that would use or replace it.
TEST(GamesOwnSet, ADamagedOrPlantedNoteNeverCostsTheKeptSet) {
    struct Case {
        const char* what;
        void (*spoil)();
        std::string error;  // "" when the note is rebuilt
    } cases[] = {
        {"a byte of the note changed",
         [] { edit("zub-original/sums.txt", [](std::string b) { return b.replace(20, 1, "#"); }); }, ""},
        {"the note cut short by 10 bytes",
         [] { edit("zub-original/sums.txt", [](std::string b) { return b.substr(0, b.size() - 10); }); }, ""},
        {"the note gone", [] { std::filesystem::remove("zub-original/sums.txt"); }, ""},
        {"the note cut short and a kept file changed",
         [] {
             edit("zub-original/sums.txt", [](std::string b) { return b.substr(0, 40); });
             edit("zub-original/DATA/txt.zub", [](std::string b) { return b + "x"; });
         },
         "The kept set's note zub-original\\sums.txt is damaged, and the files in zub-original\\DATA do not make a "
         "whole archive set!\nNothing was changed: the tools neither use nor replace a kept set they cannot vouch "
         "for. Move zub-original out of the game's folder to keep what it holds, then run the tool again."},
        {"a whole note that names other kept files",
         [] {
             writeFile("zub-original/DATA/txt.zub", "planted");
             KeptNote note;
             ASSERT_TRUE(readKeptNote(note));
             File planted = File::open("zub-original/DATA/txt.zub", OpenMode::Read);
             note.kept.files[2] = sumOf(planted);
             writeFile("zub-original/sums.txt", keptNoteText(note));
         },
         kSaysNotOurs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (Job job : {&RepackJob::run, &RestoreJob::run}) {
            WorkDir dir;
            Files own = modded();
            c.spoil();
            Files before = snapshot();
            RecordingReporter r = runJob(job);
            if (!c.error.empty()) {
                EXPECT_EQ(r.errorText(), c.error);
                EXPECT_EQ(snapshot(), before) << "nothing changed";
                continue;
            }
            ASSERT_TRUE(r.finished()) << r.error();
            EXPECT_EQ(r.only("note ").at(0), shownPath("The kept set's note zub-original\\sums.txt was damaged: it is "
                                                       "written anew from the kept files, which make a whole archive "
                                                       "set."));
            EXPECT_NE(r.only("note ").at(0).find("zub-original/sums.txt"), std::string::npos) << "said as Linux names it";
            EXPECT_EQ(keptFiles(), own);
            KeptNote note;
            EXPECT_TRUE(readKeptNote(note)) << "written anew";
            if (job == &RestoreJob::run) {
                EXPECT_EQ(archiveFiles(), own);
            }
        }
    }
}

// A kept set planted in a folder the tools unpacked but never repacked is
// not theirs: the first repack refuses it rather than keep nothing.
TEST(GamesOwnSet, AKeptSetPlantedBeforeTheFirstRepackIsRefused) {
    WorkDir dir;
    installGame(7);
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());
    std::filesystem::create_directories("zub-original/DATA");
    KeptNote note;
    for (int i = 0; i < kArchiveFileCount; ++i) {
        std::string name = baseName(kArchiveFiles[i]);
        writeFile("zub-original/DATA/" + name, "planted " + name);
        File f = File::open("zub-original/DATA/" + name, OpenMode::Read);
        note.kept.files[i] = sumOf(f);
        File data = File::open(kArchiveFiles[i], OpenMode::Read);
        note.wrote.files[i] = sumOf(data);  // claims the tools wrote what DATA holds
    }
    writeFile("zub-original/sums.txt", keptNoteText(note));
    for (Job job : {&RepackJob::run, &RestoreJob::run}) {
        Files before = snapshot();
        RecordingReporter r = runJob(job);
        EXPECT_EQ(r.errorText(), kSaysNotOurs);
        EXPECT_EQ(snapshot(), before);
    }
}

// zub-original deleted by hand: the modded set in DATA is never kept as the
// game's own; the repack says how to have the game's own set again.
TEST(GamesOwnSet, AModIsNeverKeptAsTheGamesOwn) {
    WorkDir dir;
    modded();
    std::filesystem::remove_all("zub-original");
    RecordingReporter r = repackWith("mod again");
    ASSERT_TRUE(r.finished()) << r.error();
    EXPECT_EQ(r.only("note "), std::vector<std::string>{kSaysNoLongerKept});
    EXPECT_EQ(r.weighedNotes(), std::vector<std::string>{std::string("heeded ") + kSaysNoLongerKept + " | " +
                                                         "The game's own set is no longer kept here"})
        << "the game's own set is gone: the modder must see it";
    EXPECT_FALSE(std::filesystem::exists("zub-original"));
    EXPECT_EQ(runJob(&RestoreJob::run).errorText(), kSaysNothingToRestore);

    // The store's check puts the game's own set back, the one the lists were
    // taken from: the next repack keeps it.
    installGame(7);
    Files own = archiveFiles();
    RecordingReporter kept = repackWith("mod");
    ASSERT_TRUE(kept.finished()) << kept.error();
    EXPECT_EQ(kept.only("note "), std::vector<std::string>{kSaysKept});
    EXPECT_EQ(keptFiles(), own);
}

// The store's check after zub-original was deleted puts back the set the
// lists were unpacked from, and a file of it may hold what the repack wrote
// too (a table the mod left as it was): still the game's own, kept whole.
TEST(GamesOwnSet, TheGamesOwnSetPutBackIsKeptThoughARepackWroteTheSameBytes) {
    WorkDir dir;
    SampleArchive game = smallSet(5, 3, 30, 4);
    ASSERT_TRUE(writeArchive(game, "."));
    Files own = archiveFiles();
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());
    ASSERT_TRUE(repackWith("mod").finished());
    ASSERT_EQ(archiveFiles()["ext.idx"], own["ext.idx"]) << "the fixture: the repack wrote the table as it was";
    std::filesystem::remove_all("zub-original");
    ASSERT_TRUE(writeArchive(game, "."));
    RecordingReporter r = repackWith("mod");
    ASSERT_TRUE(r.finished()) << r.error();
    EXPECT_EQ(r.only("note "), std::vector<std::string>{kSaysKept});
    EXPECT_EQ(keptFiles(), own);
}

// A folder an earlier version of the tools unpacked has no record: the
// first repack keeps the set, and after a restore the next repack applies
// the mod again, as in any other folder.
TEST(GamesOwnSet, AFolderWithoutTheRecordGoesThroughTheWholeRound) {
    WorkDir dir;
    installGame(7);
    Files own = archiveFiles();
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());
    std::filesystem::remove(kSetRecord);
    RecordingReporter first = repackWith("mod");
    ASSERT_TRUE(first.finished()) << first.error();
    EXPECT_EQ(first.only("note "), std::vector<std::string>{kSaysKept});
    Files modded = archiveFiles();
    ASSERT_TRUE(runJob(&RestoreJob::run).finished());
    EXPECT_EQ(archiveFiles(), own);
    RecordingReporter again = repackWith("mod");
    ASSERT_TRUE(again.finished()) << again.error();
    EXPECT_EQ(archiveFiles(), modded);
    EXPECT_EQ(keptFiles(), own);
}
