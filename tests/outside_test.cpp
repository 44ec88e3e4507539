// Nothing a job writes lands outside the working folder, whatever links it
// holds: a folder the job writes into that leads elsewhere is refused
// before anything is written, a file's name that is a link is refused or
// replaced by a file of its own, and reading through a link stays as it
// was. Each row plants one link where a tool writes and runs that tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/fileio/file.h"
#include "archive/fileio/file_paths.h"
#include "repacker/repack_job.h"
#include "restorer/restore_job.h"
#include "sampleset/sampleset.h"
#include "support/recording_reporter.h"
#include "support/row_name.h"
#include "support/set_files.h"
#include "support/workdir.h"
#include "unpacker/unpack_job.h"

namespace fs = std::filesystem;

namespace {

// A folder beside the working folder, removed with its contents at the end.
class Outside {
public:
    Outside() : path_(fs::path(fs::current_path().string() + "-outside")) { fs::create_directory(path_); }
    ~Outside() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Every entry below it with its bytes (a link by its target): what no job may change.
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(path_)) {
            std::string rel = fs::relative(e.path(), path_).generic_string();
            if (e.is_symlink())
                out[rel + "@"] = fs::read_symlink(e.path()).string();
            else if (e.is_directory())
                out[rel + "/"] = "";
            else
                out[rel] = readFile(e.path().string());
        }
        return out;
    }

private:
    fs::path path_;
};

enum class Tool { Unpack, Repack, Restore };
enum class Round {
    Installed,  // the game's set alone
    Unpacked,   // unpacked, one text edited
    Repacked,   // unpacked, edited, repacked (the game's own set kept), edited again
};

const char* const kVictimBytes = "the bytes of a file outside the game's folder";

// The place of a folder: moved outside (or made there) and linked to.
void linkFolder(const Outside& out, const std::string& name) {
    fs::path there = out.path() / ("folder-" + fs::path(name).filename().string());
    if (fs::exists(name))
        fs::rename(name, there);
    else
        fs::create_directory(there);
    fs::create_directory_symlink(there, name);
}

// A file's name made a symbolic link to a file outside.
void symlinkFile(const Outside& out, const std::string& name) {
    writeFile((out.path() / "victim").string(), kVictimBytes);
    fs::remove(name);
    fs::create_symlink(out.path() / "victim", name);
}

// A file's name made a second name of a file outside holding bytes.
void hardLinkFile(const Outside& out, const std::string& name, const std::string& bytes = kVictimBytes) {
    writeFile((out.path() / "victim").string(), bytes);
    fs::remove(name);
    fs::create_hard_link(out.path() / "victim", name);
}

struct Plant {
    const char* what;
    Tool tool;
    Round round;
    std::function<void(const Outside&)> plant;
    // The whole error, "" when the job goes through.
    std::string message;
};

// A folder's refusal comes before anything is written.
bool refusedAtStart(const Plant& row) {
    const std::string tail = "a folder of its own.";
    return row.message.size() > tail.size() && row.message.compare(row.message.size() - tail.size(), tail.size(), tail) == 0;
}

void PrintTo(const Plant& row, std::ostream* os) { *os << row.what; }

class LinkPlanted : public ::testing::TestWithParam<Plant> {};

RecordingReporter run(Tool tool) {
    switch (tool) {
        case Tool::Unpack: return runJob(&UnpackJob::run);
        case Tool::Repack: return runJob(&RepackJob::run);
        case Tool::Restore: return runJob(&RestoreJob::run);
    }
    return {};
}

void playRound(Round round) {
    ASSERT_TRUE(writeArchive(smallSet(3, 2, 20, 1), "."));
    if (round == Round::Installed) return;
    ASSERT_TRUE(runJob(&UnpackJob::run).finished());
    writeFile("txt/T000001.txt", "an edit");
    if (round == Round::Unpacked) return;
    ASSERT_TRUE(runJob(&RepackJob::run).finished());
    writeFile("txt/T000001.txt", "another edit");
}

TEST_P(LinkPlanted, NothingOutsideTheWorkingFolderChanges) {
    const Plant& row = GetParam();
    WorkDir dir;
    Outside out;
    playRound(row.round);
    row.plant(out);
    auto outsideBefore = out.contents();
    auto insideBefore = snapshot();
    Files setBefore = archiveFiles();
    RecordingReporter r = run(row.tool);
    EXPECT_EQ(out.contents(), outsideBefore) << "written outside the working folder";
    if (row.message.empty()) {
        EXPECT_TRUE(r.finished()) << r.errorText();
        return;
    }
    EXPECT_EQ(r.errorText(), row.message);
    if (refusedAtStart(row))
        EXPECT_EQ(snapshot(), insideBefore) << "written before the refusal";
    else
        EXPECT_EQ(archiveFiles(), setBefore) << "the archive set changed";
}

std::string folderRefused(const std::string& folder) {
    return folder + " is a link to another folder: the tools write only inside the game's folder; make " + folder +
           " a folder of its own.";
}

const char* const kNotPlain = "It is not a plain file.";

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkPlanted,
    ::testing::Values(
        // Folders the tools write into.
        Plant{"txt a link, unpack", Tool::Unpack, Round::Installed, [](const Outside& o) { linkFolder(o, "txt"); },
              folderRefused("txt")},
        Plant{"txt a link, second unpack", Tool::Unpack, Round::Unpacked, [](const Outside& o) { linkFolder(o, "txt"); },
              folderRefused("txt")},
        Plant{"shp a link, unpack", Tool::Unpack, Round::Installed, [](const Outside& o) { linkFolder(o, "shp"); },
              folderRefused("shp")},
        Plant{"unpack-backup a link, second unpack over an edit", Tool::Unpack, Round::Unpacked,
              [](const Outside& o) { linkFolder(o, "unpack-backup"); }, folderRefused("unpack-backup")},
        // The unpack's own staging folders, beside a category's folder and in it.
        Plant{"txt.zubnew a link, unpack", Tool::Unpack, Round::Installed,
              [](const Outside& o) { linkFolder(o, "txt.zubnew"); }, folderRefused("txt.zubnew")},
        Plant{"txt.zubnew a link, repack", Tool::Repack, Round::Unpacked,
              [](const Outside& o) { linkFolder(o, "txt.zubnew"); }, folderRefused("txt.zubnew")},
        Plant{"txt\\zubnew a link, second unpack over an edit", Tool::Unpack, Round::Unpacked,
              [](const Outside& o) { linkFolder(o, "txt/zubnew"); }, folderRefused("txt\\zubnew")},
        Plant{"DATA a link, repack", Tool::Repack, Round::Unpacked, [](const Outside& o) { linkFolder(o, "DATA"); },
              folderRefused("DATA")},
        Plant{"DATA a link, restore", Tool::Restore, Round::Repacked, [](const Outside& o) { linkFolder(o, "DATA"); },
              folderRefused("DATA")},
        Plant{"DATA a link holding an interrupted repack's new version, unpack", Tool::Unpack, Round::Installed,
              [](const Outside& o) {
                  writeFile("DATA/txt.zub.zubnew", "half written");
                  linkFolder(o, "DATA");
              },
              folderRefused("DATA")},
        Plant{"zub-original a link, first repack", Tool::Repack, Round::Unpacked,
              [](const Outside& o) { linkFolder(o, "zub-original"); }, folderRefused("zub-original")},
        Plant{"zub-original a link to the kept set, later repack", Tool::Repack, Round::Repacked,
              [](const Outside& o) { linkFolder(o, "zub-original"); }, folderRefused("zub-original")},
        Plant{"zub-original a link to the kept set, restore", Tool::Restore, Round::Repacked,
              [](const Outside& o) { linkFolder(o, "zub-original"); }, folderRefused("zub-original")},
        Plant{"zub-original\\DATA a link, first repack", Tool::Repack, Round::Unpacked,
              [](const Outside& o) {
                  fs::create_directory("zub-original");
                  linkFolder(o, "zub-original/DATA");
              },
              folderRefused("zub-original\\DATA")},
        Plant{"zub-original\\DATA a link to the kept files, later repack", Tool::Repack, Round::Repacked,
              [](const Outside& o) { linkFolder(o, "zub-original/DATA"); }, folderRefused("zub-original\\DATA")},
        Plant{"zub-original\\DATA a link to the kept files, restore", Tool::Restore, Round::Repacked,
              [](const Outside& o) { linkFolder(o, "zub-original/DATA"); }, folderRefused("zub-original\\DATA")},
        // Folders only read: reading through a link stays allowed.
        Plant{"DATA a link, unpack reads through it", Tool::Unpack, Round::Installed,
              [](const Outside& o) { linkFolder(o, "DATA"); }, ""},
        Plant{"txt and shp links, repack reads through them", Tool::Repack, Round::Unpacked,
              [](const Outside& o) {
                  linkFolder(o, "txt");
                  linkFolder(o, "shp");
              },
              ""},
        // Symbolic links in place of the files the tools write: refused.
        Plant{"a member a symbolic link, second unpack", Tool::Unpack, Round::Unpacked,
              [](const Outside& o) { symlinkFile(o, "txt/T000000.txt"); },
              "Could not open txt file!\ntxt\\T000000.txt\n" + std::string(kNotPlain)},
        Plant{"the shape list a symbolic link, unpack", Tool::Unpack, Round::Installed,
              [](const Outside& o) { symlinkFile(o, "shplist.txt"); },
              "Could not open shplist.txt!\n" + std::string(kNotPlain)},
        Plant{"temp.bin a symbolic link, repack", Tool::Repack, Round::Unpacked,
              [](const Outside& o) { symlinkFile(o, "temp.bin"); }, "Could not open temp.bin!\n" + std::string(kNotPlain)},
        Plant{"the mark a symbolic link, unpack", Tool::Unpack, Round::Installed,
              [](const Outside& o) { symlinkFile(o, "zubunpack.unfinished"); },
              "Could not make zubunpack.unfinished, the mark that keeps the repack away from an unpack not yet "
              "done!\n" + std::string(kNotPlain)},
        Plant{"a new version a symbolic link, repack", Tool::Repack, Round::Unpacked,
              [](const Outside& o) { symlinkFile(o, "DATA/txt.zub.zubnew"); },
              "Could not open the new version of txt.zub (txt.zub.zubnew)!\n" + std::string(kNotPlain)},
        Plant{"the commit record a symbolic link, repack", Tool::Repack, Round::Unpacked,
              [](const Outside& o) { symlinkFile(o, "DATA/zubrepack.commit"); },
              "Could not open zubrepack.commit!\n" + std::string(kNotPlain)},
        // Files the tools replace by a rename: the link is replaced as a
        // name, never written through.
        Plant{"the set record a symbolic link, unpack", Tool::Unpack, Round::Installed,
              [](const Outside& o) { symlinkFile(o, "zub-set.txt"); }, ""},
        Plant{"the set record a hard link, repack", Tool::Repack, Round::Unpacked,
              [](const Outside& o) { hardLinkFile(o, "zub-set.txt", readFile("zub-set.txt")); }, ""},
        // A kept note the tools cannot read is replaced by the commit's own,
        // never written through.
        Plant{"the kept note a symbolic link, later repack", Tool::Repack, Round::Repacked,
              [](const Outside& o) { symlinkFile(o, "zub-original/sums.txt"); }, ""},
        // Hard links in place of the same files: the name is taken away or
        // replaced, the other name keeps its bytes.
        Plant{"a member a hard link, an unpack cut off rewrites it", Tool::Unpack, Round::Unpacked,
              [](const Outside& o) {
                  std::string whole = readFile("txt/T000000.txt");
                  ASSERT_TRUE(runJob(&UnpackJob::run).finished());  // the edit kept, every file as unpacked
                  writeFile("zubunpack.unfinished", "zubunpack began 1\r\n");  // a cut-off unpack's mark
                  hardLinkFile(o, "txt/T000000.txt", whole.substr(0, whole.size() / 2));
              },
              ""},
        Plant{"a member a hard link holding other bytes, second unpack", Tool::Unpack, Round::Unpacked,
              [](const Outside& o) { hardLinkFile(o, "txt/T000000.txt"); }, ""},
        Plant{"the shape list a hard link, unpack", Tool::Unpack, Round::Installed,
              [](const Outside& o) { hardLinkFile(o, "shplist.txt"); }, ""},
        Plant{"temp.bin a hard link, repack", Tool::Repack, Round::Unpacked,
              [](const Outside& o) { hardLinkFile(o, "temp.bin"); }, ""},
        Plant{"the mark a hard link, unpack", Tool::Unpack, Round::Installed,
              [](const Outside& o) { hardLinkFile(o, "zubunpack.unfinished"); }, ""},
        Plant{"a new version a hard link, repack", Tool::Repack, Round::Unpacked,
              [](const Outside& o) { hardLinkFile(o, "DATA/txt.zub.zubnew"); }, ""},
        Plant{"the commit record a hard link, repack", Tool::Repack, Round::Unpacked,
              [](const Outside& o) { hardLinkFile(o, "DATA/zubrepack.commit"); }, ""},
        Plant{"the kept note a hard link, later repack", Tool::Repack, Round::Repacked,
              [](const Outside& o) { hardLinkFile(o, "zub-original/sums.txt"); }, ""},
        Plant{"the kept note a hard link, restore", Tool::Restore, Round::Repacked,
              [](const Outside& o) {
                  // Its bytes as they are: the note read, then replaced by the restore's.
                  std::string note = readFile("zub-original/sums.txt");
                  hardLinkFile(o, "zub-original/sums.txt", note);
              },
              ""}),
    RowName());

// A second name is replaced by a file of its own, not emptied and written
// through; the file layer's open for making a file says so for each name.
TEST(MadeAnew, ASecondNameIsReplacedAndTheOtherKeepsItsBytes) {
    WorkDir dir;
    Outside out;
    hardLinkFile(out, "made.bin");
    {
        File f = File::open("made.bin", OpenMode::Create);
        ASSERT_TRUE(f.isOpen());
        ASSERT_TRUE(f.write("new", 3));
        ASSERT_TRUE(f.close());
    }
    EXPECT_EQ(readFile("made.bin"), "new");
    EXPECT_EQ(fs::hard_link_count("made.bin"), 1u);
    EXPECT_EQ(readFile((out.path() / "victim").string()), kVictimBytes);
    // A file of one name is emptied where it stands.
    auto before = fs::status("made.bin");
    File again = File::open("made.bin", OpenMode::Create);
    ASSERT_TRUE(again.isOpen());
    EXPECT_EQ(again.size(), 0);
    EXPECT_EQ(fs::status("made.bin").permissions(), before.permissions());
}

// What the file layer tells of a folder a job would write into.
TEST(MadeAnew, AFolderThatLeadsElsewhereIsToldApart) {
    WorkDir dir;
    Outside out;
    fs::create_directories("own/inner");
    fs::create_directory(out.path() / "there");
    fs::create_directory_symlink(out.path() / "there", "linked");
    fs::create_symlink(out.path() / "nowhere", "dangling");
    writeFile("plain", "a file");
    struct Row {
        const char* path;
        FolderPlace place;
    };
    for (const Row& row : {Row{"own", FolderPlace::Own}, Row{"OWN\\Inner", FolderPlace::Own},
                           Row{"missing", FolderPlace::Own}, Row{"plain", FolderPlace::Own},
                           Row{"linked", FolderPlace::Link}, Row{"Linked", FolderPlace::Link},
                           Row{"dangling", FolderPlace::Link}}) {
        EXPECT_EQ(folderPlaceOf(row.path), row.place) << row.path;
    }
}

}  // namespace
