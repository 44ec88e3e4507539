// A repack cut off at any moment leaves the archive set as it was or as the
// repack meant it, never a mix, once either tool has started again; an
// unpack cut off at any moment leaves a folder that the next repack refuses
// or packs exactly, and its "Done!" holds through a power cut. Walked
// the way a database's test harness walks it, through the file layer's
// seam: every single change to the disk fails in turn, or ends the process
// right there; and every state a power cut could leave after each change
// (what was flushed kept, what was not lost, partly kept, or its names
// lost) is made on disk and recovered from.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "archive/commit/commit.h"
#include "archive/fileio/file_seam.h"
#include "archive/format/archive.h"
#include "archive/format/base_set.h"
#include "archive/format/kept_set.h"
#include "archive/workers/member_queue.h"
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



// What an unpack of a set gives: both lists, and each listed member's bytes.
struct Unpacked {
    std::string texts, shapes;
    Files members;
    bool operator==(const Unpacked& o) const {
        return texts == o.texts && shapes == o.shapes && members == o.members;
    }
};

std::vector<std::string> listed(const std::string& list) {
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        size_t cr = list.find('\r', at);
        names.push_back(list.substr(at, cr - at));
        at = cr + 2;
    }
    return names;
}

Unpacked whatWasUnpacked() {
    Unpacked u{readFile("txtlist.txt"), readFile("shplist.txt"), {}};
    for (const std::string& n : listed(u.texts)) u.members["txt/" + n + ".txt"] = readFile("txt/" + n + ".txt");
    for (const std::string& n : listed(u.shapes)) u.members["shp/" + n + ".shp"] = readFile("shp/" + n + ".shp");
    return u;
}

// A modder's round: texts removed and added, one edited, shapes made longer
// and shorter, one removed and two added.
void edit() {
    writeFile("shplist.txt", "S000000\r\nNEWS1\r\nS000002\r\nS000003\r\nNEWS2\r\n");
    writeFile("shp/NEWS1.shp", std::string(70, 'n'));
    writeFile("shp/NEWS2.shp", "");
    writeFile("txtlist.txt", "T000000\r\nT000002\r\nNEW1\r\nT000003\r\nNEW2\r\nT000005\r\n");
    writeFile("txt/NEW1.txt", "a new text");
    writeFile("txt/NEW2.txt", "");
    writeFile("txt/T000002.txt", "edited");
    writeFile("shp/S000000.shp", std::string(300, 'L'));
    writeFile("shp/S000003.shp", "s");
}

// The old set and the new, and what unpacking each gives; the folder the
// round starts from (unpacked, then edited), to be made again and again.
struct Round {
    Files start;
    Files afterRepack;  // the folder as the repack left it: the new set, the old one kept
    Files oldSet, newSet;
    Unpacked oldMembers, newMembers;
};

// The kept copies of the archive files, by the archive file's name.
Files keptFiles() { return archiveFiles("zub-original/DATA"); }

const Round& theRound() {
    static const Round round = [] {
        Round r;
        WorkDir dir;
        EXPECT_TRUE(writeArchive(oddArchive(makeMembers(6, "T", 40, 5), makeMembers(4, "S", 60, 6), kSampleExtra), "."));
        EXPECT_TRUE(runJob(&UnpackJob::run).finished());
        r.oldSet = archiveFiles();
        r.oldMembers = whatWasUnpacked();
        edit();
        r.start = snapshot();
        EXPECT_TRUE(runJob(&RepackJob::run).finished());
        r.newSet = archiveFiles();
        r.afterRepack = snapshot();
        EXPECT_TRUE(runJob(&UnpackJob::run).finished());
        r.newMembers = whatWasUnpacked();
        return r;
    }();
    return round;
}

void makeFolder(const Files& files) {
    for (const auto& [path, bytes] : files) {
        if (path.back() == '/')
            fs::create_directories(path);
        else
            writeFile(path, bytes);
    }
}

// The next start of a tool, then an unpack: the set is the old one or the
// new one, and the unpack gives exactly its members. The game's own set is
// kept whole, byte for byte, once the new set is in place (or when it was
// kept before), and is absent while the old set is.
void expectOldOrNewAfterRestart(void (*nextStart)(JobReporter&), const std::string& where, bool keptBefore = false) {
    SCOPED_TRACE(where);
    const Round& round = theRound();
    RecordingReporter first = runJob(nextStart);
    ASSERT_EQ(first.error(), "") << "the next start went through";
    Files now = archiveFiles();
    bool isOld = now == round.oldSet, isNew = now == round.newSet;
    ASSERT_TRUE(isOld || isNew) << "a mix of old and new";
    if (nextStart == &RepackJob::run) {
        EXPECT_TRUE(isNew) << "a repack that went through made the new set";
    }
    KeptNote note;
    if (isNew || keptBefore) {
        EXPECT_TRUE(readKeptNote(note)) << "the kept set's note is whole";
        EXPECT_EQ(keptFiles(), round.oldSet) << "the game's own set is kept, byte for byte";
    } else {
        EXPECT_FALSE(readKeptNote(note)) << "no kept set before the first commit";
        for (const auto& [path, bytes] : keptFiles()) EXPECT_EQ(bytes, "<missing>") << path;
        EXPECT_FALSE(exists("zub-original")) << "a first repack undone leaves no folder of the kept set";
    }
    RecordingReporter unpack = runJob(&UnpackJob::run);
    ASSERT_TRUE(unpack.finished()) << unpack.error();
    EXPECT_TRUE(whatWasUnpacked() == (isNew ? round.newMembers : round.oldMembers));
    for (const char* stray : {"DATA/zubrepack.commit", "DATA/zubdata.idx.zubnew", "DATA/ext.idx.zubnew",
                              "DATA/txt.zub.zubnew", "DATA/shp.zub.zubnew", "zub-original/sums.txt.zubnew",
                              "zub-original/DATA/txt.zub.zubnew", "zub-original/DATA/zubdata.idx.zubnew"}) {
        EXPECT_FALSE(exists(stray)) << stray;
    }
}

// Changes (or reads) the seam sees, counted on every thread.
std::atomic<long> changes{0};

using Job = void (*)(JobReporter&);

// The two kinds of file operation the crash tests make fail: the changes
// the file seam sees, and the reads the read seam sees.
struct Fault {
    const char* what;
    bool isRead;
};
const Fault kChange{"change", false}, kRead{"read", true};
const Fault kFaults[] = {kChange, kRead};

// Every operation of fault's kind asks decide first; nullptr: none does.
void watch(const Fault& fault, std::function<bool()> decide) {
    if (!fault.isRead) {
        setFileSeam(decide ? FileSeam([decide](const FileChange&) { return decide(); }) : FileSeam());
    } else {
        setReadSeam(decide ? ReadSeam([decide](const std::string&) { return decide(); }) : ReadSeam());
    }
}

// How many operations of fault's kind job makes when nothing fails, started
// in a folder made from start.
long countOf(const Fault& fault, Job job, const Files& start) {
    WorkDir dir;
    makeFolder(start);
    changes = 0;
    watch(fault, [] {
        ++changes;
        return true;
    });
    RecordingReporter r = runJob(job);
    watch(fault, nullptr);
    EXPECT_TRUE(r.finished());
    return changes;
}
long changesOf(Job job, const Files& start) { return countOf(kChange, job, start); }

// Runs job in the current folder with its operation k of fault's kind
// failing as if the system had refused it (a read on the queue's threads
// may be another one from run to run).
RecordingReporter failingAt(const Fault& fault, Job job, long k) {
    changes = 0;
    watch(fault, [k] { return changes++ != k; });
    RecordingReporter r = runJob(job);
    watch(fault, nullptr);
    return r;
}
RecordingReporter failingAtChange(Job job, long k) { return failingAt(kChange, job, k); }

// Runs job in the current folder in a child process that ends, as if
// killed, right before its change k; returns its exit status (99 when it
// ended so, else 0 for "Done!" and 1 for a failure).
int endedBefore(Job job, const std::function<bool(const FileChange&)>& isIt) {
    pid_t child = fork();
    if (child == 0) {
        setFileSeam([&isIt](const FileChange& c) {
            if (isIt(c)) _exit(99);
            return true;
        });
        RecordingReporter r;
        job(r);
        _exit(r.finished() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
int endedBeforeChange(Job job, long k) {
    changes = 0;
    return endedBefore(job, [k](const FileChange&) { return changes++ == k; });
}

}  // namespace

namespace {
// Both ways a job moves its members: a short category in turn on the job's
// thread, as the round's few members are, and through the queue's workers,
// as every larger set is; and for the repack a set checked while it is
// packed, as every set of many members is.
enum class Moved { InTurn, ByWorkers, CheckedWhilePacked };
class MovedBothWays : public ::testing::TestWithParam<Moved> {
protected:
    void SetUp() override {
        before_ = member_queue::fewestQueued();
        besideBefore_ = repack_checks::besideFrom();
        if (GetParam() != Moved::InTurn) member_queue::setFewestQueued(0);
        if (GetParam() == Moved::CheckedWhilePacked) repack_checks::setBesideFrom(0);
    }
    void TearDown() override {
        member_queue::setFewestQueued(before_);
        repack_checks::setBesideFrom(besideBefore_);
    }

private:
    size_t before_ = 0;
    size_t besideBefore_ = 0;
};
std::string movedName(const ::testing::TestParamInfo<Moved>& info) {
    return info.param == Moved::InTurn ? "InTurn" : info.param == Moved::ByWorkers ? "ByWorkers" : "CheckedWhilePacked";
}
class CutOffRepack : public MovedBothWays {};
class CutOffUnpack : public MovedBothWays {};
}  // namespace

INSTANTIATE_TEST_SUITE_P(Members, CutOffRepack,
                         ::testing::Values(Moved::InTurn, Moved::ByWorkers, Moved::CheckedWhilePacked), movedName);
INSTANTIATE_TEST_SUITE_P(Members, CutOffUnpack, ::testing::Values(Moved::InTurn, Moved::ByWorkers), movedName);

// A change the system refuses, or a read, at every one a repack makes: a
// repack that says "Done!" made the new set; one that does not says why
// (after a failed read, which comes before the commit, the set is the old
// one); the next start finds the old set or the new one.
TEST_P(CutOffRepack, EveryChangeOrReadThatFailsLeavesOldOrNew) {
    for (const Fault& fault : kFaults) {
        long total = countOf(fault, &RepackJob::run, theRound().start);
        ASSERT_GT(total, 10);
        std::printf("the round's repack makes %ld %ss\n", total, fault.what);
        for (long k = 0; k < total; ++k) {
            WorkDir dir;
            makeFolder(theRound().start);
            RecordingReporter r = failingAt(fault, &RepackJob::run, k);
            std::string where = std::string(fault.what) + " " + std::to_string(k);
            if (r.finished()) {
                EXPECT_EQ(archiveFiles(), theRound().newSet) << "Done! only for the new set, " << where;
            } else {
                EXPECT_NE(r.error(), "") << "a failure says so, " << where;
                if (fault.isRead) {
                    EXPECT_EQ(archiveFiles(), theRound().oldSet) << where;
                }
            }
            expectOldOrNewAfterRestart(k % 2 ? &RepackJob::run : &UnpackJob::run, where + " failed: " + r.error());
        }
    }
}

TEST_P(CutOffRepack, TheProcessEndingAtEveryChangeLeavesOldOrNew) {
    long total = changesOf(&RepackJob::run, theRound().start);
    for (long k = 0; k <= total; ++k) {
        WorkDir dir;
        makeFolder(theRound().start);
        EXPECT_EQ(endedBeforeChange(&RepackJob::run, k), k == total ? 0 : 99) << k;
        expectOldOrNewAfterRestart(k % 2 ? &UnpackJob::run : &RepackJob::run, "ended at change " + std::to_string(k));
    }
}

// ---- A simulated power cut ---------------------------------------------------

namespace {

// The disk as a power cut may leave it: per file, what was flushed and what
// was written since; per folder entry, the names as last flushed and as
// they are now.
class Disk {
public:
    enum Cut {
        NothingLost,      // the process ended, the system kept everything
        UnflushedLost,    // names and contents as last flushed
        ContentsLost,     // names as now, contents as last flushed
        NamesLost,        // contents as now, names as last flushed
        PartlyKept,       // names as now, each file with the first half of its unflushed writes
        // As UnflushedLost, but a file's flush made its own name durable
        // too, as btrfs does, while names in folders not flushed since were
        // lost: the order of flushes between folders shows.
        FlushedNamesKept,
    };
    static constexpr Cut kCuts[] = {NothingLost, UnflushedLost, ContentsLost, NamesLost, PartlyKept, FlushedNamesKept};

    explicit Disk(const Files& start) {
        for (const auto& [path, bytes] : start) {
            if (path.back() == '/') continue;
            names_[path] = durableNames_[path] = flushedNames_[path] = newInode(bytes);
        }
    }

    void apply(const FileChange& c) {
        std::string path = normal(c.path);
        switch (c.kind) {
            case FileChange::Create:
                if (names_.count(path)) {
                    Inode& i = inodes_[names_[path]];
                    i.now.clear();
                    i.pending.clear();
                    i.emptiedSinceFlush = true;
                } else {
                    names_[path] = newInode("");
                }
                break;
            case FileChange::CreateNew:
                if (!names_.count(path)) names_[path] = newInode("");
                break;
            case FileChange::Write: {
                Inode& i = inodes_[names_.at(path)];
                std::string bytes(c.data, c.size);
                put(i.now, c.offset, bytes);
                i.pending.push_back({c.offset, bytes});
                break;
            }
            case FileChange::Flush: {
                Inode& i = inodes_[names_.at(path)];
                i.durable = i.now;
                i.pending.clear();
                i.emptiedSinceFlush = false;
                flushedNames_[path] = names_.at(path);
                break;
            }
            case FileChange::Replace:
            case FileChange::Move:
                if (!names_.count(path)) {  // a folder: every name in it moves with it
                    std::string from = path + "/", to = normal(c.to) + "/";
                    moveNames(names_, from, to);
                    // Its own name is one of its folder's: durable with that folder's flush.
                    folderMoves_.push_back({from, to});
                    break;
                }
                names_[normal(c.to)] = names_.at(path);
                names_.erase(path);
                break;
            case FileChange::Link: names_[normal(c.to)] = names_.at(path); break;
            case FileChange::Remove: names_.erase(path); break;
            case FileChange::FlushFolder: {
                std::string folder = path.substr(0, path.rfind('/') + 1);
                auto inFolder = [&folder](const std::string& p) {
                    return p.rfind(folder, 0) == 0 && p.find('/', folder.size()) == std::string::npos;
                };
                for (auto* durable : {&durableNames_, &flushedNames_}) {
                    for (auto it = durable->begin(); it != durable->end();)
                        it = inFolder(it->first) ? durable->erase(it) : std::next(it);
                    for (const auto& [p, inode] : names_)
                        if (inFolder(p)) (*durable)[p] = inode;
                }
                for (auto it = folderMoves_.begin(); it != folderMoves_.end();) {
                    if (!inFolder(it->second.substr(0, it->second.size() - 1))) {
                        ++it;
                        continue;
                    }
                    for (auto* durable : {&durableNames_, &flushedNames_}) moveNames(*durable, it->first, it->second);
                    it = folderMoves_.erase(it);
                }
                break;
            }
            case FileChange::FlushFileSystem:  // the tests' folders lie on one file system
                for (Inode& i : inodes_) {
                    i.durable = i.now;
                    i.pending.clear();
                    i.emptiedSinceFlush = false;
                }
                durableNames_ = flushedNames_ = names_;
                folderMoves_.clear();
                break;
        }
    }

    Files after(Cut cut) const {
        bool namesKept = cut != UnflushedLost && cut != NamesLost && cut != FlushedNamesKept;
        Files out;
        for (const auto& [path, inode] : namesKept ? names_ : cut == FlushedNamesKept ? flushedNames_ : durableNames_) {
            const Inode& i = inodes_[static_cast<size_t>(inode)];
            if (cut == NothingLost || cut == NamesLost) {
                out[path] = i.now;
            } else if (cut == PartlyKept) {
                std::string bytes = i.emptiedSinceFlush ? std::string() : i.durable;
                for (size_t w = 0; w < (i.pending.size() + 1) / 2; ++w) {
                    const auto& [offset, data] = i.pending[w];
                    put(bytes, offset, w + 1 == (i.pending.size() + 1) / 2 ? data.substr(0, data.size() / 2) : data);
                }
                out[path] = bytes;
            } else {
                out[path] = i.durable;
            }
        }
        return out;
    }

private:
    struct Inode {
        std::string now, durable;
        std::vector<std::pair<int64_t, std::string>> pending;  // writes since the last flush
        bool emptiedSinceFlush = false;
    };
    static void put(std::string& file, int64_t offset, const std::string& bytes) {
        auto at = static_cast<size_t>(offset);
        if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
        file.replace(at, bytes.size(), bytes);
    }
    // The sample set has one archive folder, which the tools spell two ways.
    static std::string normal(std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path.rfind("Data/", 0) == 0) path.replace(0, 4, "DATA");
        return path;
    }
    int newInode(const std::string& bytes) {
        inodes_.push_back({bytes, bytes, {}, false});
        return static_cast<int>(inodes_.size() - 1);
    }
    // Every name under the folder from moved under to.
    static void moveNames(std::map<std::string, int>& names, const std::string& from, const std::string& to) {
        for (auto it = names.lower_bound(from); it != names.end() && it->first.rfind(from, 0) == 0;) {
            names[to + it->first.substr(from.size())] = it->second;
            it = names.erase(it);
        }
    }
    std::map<std::string, int> names_, durableNames_, flushedNames_;
    std::vector<std::pair<std::string, std::string>> folderMoves_;  // folders moved, their new names not yet flushed
    std::vector<Inode> inodes_;
};

struct Recorded {
    FileChange::Kind kind;
    std::string path, to;
    int64_t offset;
    std::string data;
};

// Every change job makes on the disk, in order, started in a folder made
// from start; it must say "Done!".
std::vector<Recorded> changesRecorded(Job job, const Files& start) {
    std::vector<Recorded> log;
    WorkDir dir;
    makeFolder(start);
    std::mutex lock;
    setFileSeam([&](const FileChange& c) {
        std::lock_guard<std::mutex> hold(lock);
        log.push_back({c.kind, c.path, c.to, c.offset, std::string(c.data ? c.data : "", c.size)});
        return true;
    });
    RecordingReporter r = runJob(job);
    setFileSeam(nullptr);
    EXPECT_TRUE(r.finished()) << r.error();
    return log;
}

// Makes, in turn, every folder a power cut can leave after each change of
// log (made from start), and calls check(where, after the last change).
void forEveryPowerCut(const Files& start, const std::vector<Recorded>& log,
                      const std::function<void(const std::string&, bool)>& check) {
    Disk disk(start);
    for (size_t k = 0; k <= log.size(); ++k) {
        for (Disk::Cut cut : Disk::kCuts) {
            WorkDir dir;
            for (const auto& [path, bytes] : start)
                if (path.back() == '/') fs::create_directories(path);
            makeFolder(disk.after(cut));
            check("power cut " + std::to_string(cut) + " after change " + std::to_string(k), k == log.size());
        }
        if (k < log.size()) {
            const Recorded& r = log[k];
            disk.apply({r.kind, r.path, r.to, r.offset, r.data.data(), r.data.size()});
        }
    }
}

}  // namespace

TEST_P(CutOffRepack, EveryStateAPowerCutCanLeaveRecoversToOldOrNew) {
    std::vector<Recorded> log = changesRecorded(&RepackJob::run, theRound().start);
    forEveryPowerCut(theRound().start, log,
                     [](const std::string& where, bool) { expectOldOrNewAfterRestart(&UnpackJob::run, where); });
}

// ---- A cut-off restore ----------------------------------------------------------

// A restore puts the kept set back through the same commit: cut off at any
// moment, the next start of any tool leaves the modded set or the game's
// own, and the kept set whole.
namespace {
Job nextStartAfter(long k) {
    static const Job jobs[] = {&UnpackJob::run, &RepackJob::run, &RestoreJob::run};
    return jobs[k % 3];
}
}  // namespace

TEST(CutOffRestore, EveryChangeThatFailsLeavesModdedOrOwn) {
    const Files& start = theRound().afterRepack;
    long total = changesOf(&RestoreJob::run, start);
    ASSERT_GT(total, 5);
    for (long k = 0; k < total; ++k) {
        WorkDir dir;
        makeFolder(start);
        RecordingReporter r = failingAtChange(&RestoreJob::run, k);
        if (r.finished()) {
            EXPECT_EQ(archiveFiles(), theRound().oldSet) << "Done! only for the game's own set, change " << k;
        }
        expectOldOrNewAfterRestart(nextStartAfter(k), "change " + std::to_string(k) + " failed: " + r.error(), true);
    }
}

TEST(CutOffRestore, TheProcessEndingAtEveryChangeLeavesModdedOrOwn) {
    const Files& start = theRound().afterRepack;
    long total = changesOf(&RestoreJob::run, start);
    for (long k = 0; k <= total; ++k) {
        WorkDir dir;
        makeFolder(start);
        EXPECT_EQ(endedBeforeChange(&RestoreJob::run, k), k == total ? 0 : 99) << k;
        expectOldOrNewAfterRestart(nextStartAfter(k), "ended at change " + std::to_string(k), true);
    }
}

TEST(CutOffRestore, EveryStateAPowerCutCanLeaveRecoversToModdedOrOwn) {
    const Files& start = theRound().afterRepack;
    std::vector<Recorded> log = changesRecorded(&RestoreJob::run, start);
    forEveryPowerCut(start, log, [](const std::string& where, bool done) {
        expectOldOrNewAfterRestart(&UnpackJob::run, where, true);
        if (done) {
            EXPECT_EQ(archiveFiles(), theRound().oldSet) << "after Done! the game's own set, " << where;
        }
    });
}

// ---- A cut-off repack that keeps a game update anew ---------------------------------

// The round after a game update: the modded set of the first round in
// DATA, the game's own kept; then an update, the unpack that takes it apart
// and an edit. Its repack keeps the update in place of the old kept set, in
// the same commit as the new set.
struct UpdateRound {
    Files start;
    Files gamesOwn, update, newSet;
};

const UpdateRound& theUpdateRound() {
    static const UpdateRound round = [] {
        UpdateRound r;
        WorkDir dir;
        makeFolder(theRound().afterRepack);
        r.gamesOwn = keptFiles();
        EXPECT_TRUE(writeArchive(oddArchive(makeMembers(7, "T", 40, 31), makeMembers(3, "S", 60, 32), kSampleExtra), "."));
        r.update = archiveFiles();
        EXPECT_TRUE(runJob(&UnpackJob::run).finished());
        writeFile("txt/T000002.txt", "edited on the update");
        r.start = snapshot();
        RecordingReporter repack = runJob(&RepackJob::run);
        EXPECT_TRUE(repack.finished()) << repack.error();
        EXPECT_EQ(repack.only("note "),
                  std::vector<std::string>{"The archive set had changed since the last repack (a game update?): it is "
                                           "kept in zub-original as the game's own now."});
        r.newSet = archiveFiles();
        EXPECT_EQ(keptFiles(), r.update);
        return r;
    }();
    return round;
}

// The next start finds the update with the old kept set or the new set with
// the update kept, never a kept set of some files of each; and a repack
// then goes through to the new set with the update kept.
void expectUpdateKeptAfterRestart(const std::string& where) {
    SCOPED_TRACE(where);
    const UpdateRound& round = theUpdateRound();
    RecordingReporter next = runJob(&RepackJob::run);
    ASSERT_TRUE(next.finished()) << next.error();
    EXPECT_EQ(archiveFiles(), round.newSet);
    EXPECT_EQ(keptFiles(), round.update);
    KeptNote note;
    EXPECT_TRUE(readKeptNote(note));
}

TEST(CutOffRepackOfAnUpdate, EveryStateAPowerCutCanLeaveKeepsTheUpdateOrTheOldKeptSet) {
    const UpdateRound& round = theUpdateRound();
    std::vector<Recorded> log = changesRecorded(&RepackJob::run, round.start);
    forEveryPowerCut(round.start, log, [&round](const std::string& where, bool) {
        Files data = archiveFiles(), kept = keptFiles();
        bool before = data == round.update && kept == round.gamesOwn, after = data == round.newSet && kept == round.update;
        ASSERT_TRUE(before || after || exists("DATA/zubrepack.commit")) << where << ": a mix of the two";
        expectUpdateKeptAfterRestart(where);
    });
}

TEST(CutOffRepackOfAnUpdate, TheProcessEndingAtEveryChangeKeepsTheUpdate) {
    long total = changesOf(&RepackJob::run, theUpdateRound().start);
    for (long k = 0; k <= total; ++k) {
        WorkDir dir;
        makeFolder(theUpdateRound().start);
        EXPECT_EQ(endedBeforeChange(&RepackJob::run, k), k == total ? 0 : 99) << k;
        expectUpdateKeptAfterRestart("ended at change " + std::to_string(k));
    }
}

// A restore after a game update keeps the update in DATA and takes it into
// the kept set, by copies, in its commit: cut off at any moment, the next
// restore leaves the update in DATA and kept, never a mix of kept files.
TEST(CutOffRestoreOfAnUpdate, EveryStateAPowerCutCanLeaveKeepsTheUpdate) {
    Files start, update, gamesOwn;
    {
        WorkDir dir;
        makeFolder(theRound().afterRepack);
        gamesOwn = keptFiles();
        ASSERT_TRUE(writeArchive(oddArchive(makeMembers(7, "T", 40, 41), makeMembers(3, "S", 60, 42), kSampleExtra), "."));
        update = archiveFiles();
        start = snapshot();
    }
    std::vector<Recorded> log = changesRecorded(&RestoreJob::run, start);
    forEveryPowerCut(start, log, [&](const std::string& where, bool) {
        SCOPED_TRACE(where);
        Files kept = keptFiles();
        ASSERT_TRUE(kept == gamesOwn || kept == update || exists("DATA/zubrepack.commit")) << "a mix of kept files";
        EXPECT_EQ(archiveFiles(), update) << "the update is never written over";
        RecordingReporter next = runJob(&RestoreJob::run);
        ASSERT_TRUE(next.finished()) << next.error();
        EXPECT_EQ(archiveFiles(), update);
        EXPECT_EQ(keptFiles(), update);
    });
}

// ---- A cut-off unpack ------------------------------------------------------------

namespace {

// The two folders an unpack starts from, and what the next repack may make
// of each.
struct UnpackStart {
    const char* what;
    Files folder;
    // What a repack makes of the folder as it was before the unpack, when
    // it holds a round to repack; else empty.
    Files packedBefore;
    // Loose files and lists that hold an edit not yet repacked: every one
    // must still be there, at its place or kept in unpack-backup.
    Files edits;
};

// What a repack makes of a whole unpack of the round's old set.
const Files& packedUnpack() {
    static const Files packed = [] {
        WorkDir dir;
        makeFolder(theRound().start);
        EXPECT_TRUE(runJob(&UnpackJob::run).finished());
        EXPECT_TRUE(runJob(&RepackJob::run).finished());
        return archiveFiles();
    }();
    return packed;
}

const std::vector<UnpackStart>& unpackStarts() {
    static const std::vector<UnpackStart> starts = [] {
        const Round& round = theRound();
        Files fresh;
        for (const auto& [name, bytes] : round.oldSet) fresh["DATA/" + name] = bytes;
        Files edits;
        for (const auto& [path, bytes] : round.start) {
            bool unpacked = path == "txtlist.txt" || path == "shplist.txt" || round.oldMembers.members.count(path);
            bool asUnpacked = path == "txtlist.txt"   ? bytes == round.oldMembers.texts
                              : path == "shplist.txt" ? bytes == round.oldMembers.shapes
                              : unpacked && round.oldMembers.members.at(path) == bytes;
            if (unpacked && !asUnpacked) edits[path] = bytes;
        }
        EXPECT_EQ(edits.size(), 5u) << "two lists, one text and two shapes edited";
        return std::vector<UnpackStart>{{"beside a fresh set", fresh, {}, {}},
                                        {"over edits not yet repacked", round.start, round.newSet, edits}};
    }();
    return starts;
}

// Every file kept under unpack-backup\...\path, by path and bytes
// (several backups may keep one path: each is listed).
std::vector<std::pair<std::string, std::string>> backedUp() {
    std::vector<std::pair<std::string, std::string>> kept;
    if (!exists("unpack-backup")) return kept;
    for (const auto& e : fs::recursive_directory_iterator("unpack-backup")) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), "unpack-backup").generic_string();
        size_t cut = rel.find('/');
        if (cut != std::string::npos) kept.emplace_back(rel.substr(cut + 1), readFile(e.path().string()));
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Bytes of path at its place or kept under unpack-backup\...\path.
bool keptSomewhere(const std::string& path, const std::string& bytes) {
    if (exists(path) && readFile(path) == bytes) return true;
    for (const auto& [keptPath, keptBytes] : backedUp())
        if (keptPath == path && keptBytes == bytes) return true;
    return false;
}

// The loose files: everything but the archive set, the kept set, the
// backup folder, the unpack's mark, the repack's scratch file and the set's
// record (folders left out).
Files looseFiles() {
    Files loose;
    for (const auto& [path, bytes] : snapshot()) {
        bool other = path.back() == '/' || path == ArchivePaths::unpackMark || path == "temp.bin" ||
                     path.rfind(kSetRecord, 0) == 0 || path.rfind(kBaseRecord, 0) == 0;
        for (const char* top : {"DATA/", "zub-original/", "unpack-backup/"}) other = other || path.rfind(top, 0) == 0;
        if (!other) loose[path] = bytes;
    }
    return loose;
}

// The loose files before an unpack from start, and after a whole one.
struct BeforeAndWhole {
    Files before, whole;
};
const BeforeAndWhole& beforeAndWhole(const UnpackStart& start) {
    static std::map<const UnpackStart*, BeforeAndWhole> known;
    auto it = known.find(&start);
    if (it != known.end()) return it->second;
    WorkDir dir;
    makeFolder(start.folder);
    BeforeAndWhole b;
    b.before = looseFiles();
    EXPECT_TRUE(runJob(&UnpackJob::run).finished());
    b.whole = looseFiles();
    return known[&start] = b;
}

// The next start of a tool after an unpack was cut off: each loose file is
// the modder's as it was or the unpack's whole (a failure puts in place
// what was written before it), and after a cut-off or a power cut all of
// them are the one or all the other; no new file of the unpack is left
// anywhere.
enum class Cut { ByAFailure, Whole };
void expectAsBeforeOrWholeAfterNextStart(const UnpackStart& start, Job nextStart, Cut cut, const std::string& where) {
    SCOPED_TRACE(std::string(start.what) + ", " + where);
    RecordingReporter next = runJob(nextStart);
    SCOPED_TRACE("the next start: " + (next.finished() ? std::string("Done!") : next.errorText()));
    const BeforeAndWhole& b = beforeAndWhole(start);
    Files now = looseFiles();
    if (cut == Cut::Whole) {
        std::string differ;
        for (const auto& [path, bytes] : now)
            if (!b.whole.count(path) || b.whole.at(path) != bytes) differ += " " + path;
        differ += "; not as before:";
        for (const auto& [path, bytes] : now)
            if (!b.before.count(path) || b.before.at(path) != bytes) differ += " " + path;
        for (const auto& [path, bytes] : b.before)
            if (!now.count(path)) differ += " (gone) " + path;
        EXPECT_TRUE(now == b.before || now == b.whole)
            << "the modder's files as they were, or the unpack's whole; not the whole's:" << differ;
        return;
    }
    std::map<std::string, bool> paths;
    for (const Files* f : {static_cast<const Files*>(&now), &b.before, &b.whole})
        for (const auto& [path, bytes] : *f) paths[path] = true;
    auto at = [](const Files& f, const std::string& path) {
        auto it = f.find(path);
        return it == f.end() ? std::string("<missing>") : it->second;
    };
    for (const auto& [path, unused] : paths)
        EXPECT_TRUE(at(now, path) == at(b.before, path) || at(now, path) == at(b.whole, path))
            << "neither the modder's nor the unpack's: " << path;
}

// The folder an unpack cut off somewhere left: no edit is lost, and the
// next repack refuses and changes nothing, or packs exactly the unpack's
// members (it was whole) or the folder as it was before it (nothing of it
// had happened). A refused folder is put right by the unpack the message
// asks for. After "Done!" (done) the repack must go through.
void expectNoHarmFromCutUnpack(const UnpackStart& start, bool done, const std::string& where) {
    SCOPED_TRACE(std::string(start.what) + ", " + where);
    for (const auto& [path, bytes] : start.edits) EXPECT_TRUE(keptSomewhere(path, bytes)) << "edit lost: " << path;
    bool marked = exists(ArchivePaths::unpackMark);
    RecordingReporter repack = runJob(&RepackJob::run);
    if (done) {
        ASSERT_TRUE(repack.finished()) << "after Done! the repack goes through: " << repack.error();
    }
    if (!repack.finished()) {
        EXPECT_EQ(archiveFiles(), theRound().oldSet) << "a refused repack changes nothing";
        if (marked) {
            EXPECT_EQ(repack.error(), "The last unpack did not finish: run zubunpack again!");
        }
        ASSERT_TRUE(runJob(&UnpackJob::run).finished()) << "run zubunpack again";
        for (const auto& [path, bytes] : backedUp())
            EXPECT_TRUE(start.edits.count(path) && start.edits.at(path) == bytes)
                << "kept as a change what the cut-off unpack left unfinished: " << path;
        ASSERT_TRUE(runJob(&RepackJob::run).finished());
        EXPECT_EQ(archiveFiles(), packedUnpack());
        return;
    }
    Files now = archiveFiles();
    bool exact = now == packedUnpack() || (!start.packedBefore.empty() && now == start.packedBefore);
    EXPECT_TRUE(exact) << "packed a member the unpack left empty or cut short";
}

}  // namespace

TEST_P(CutOffUnpack, EveryChangeOrReadThatFailsLeavesAFolderTheRepackRefusesOrPacksExactly) {
    for (const Fault& fault : kFaults) {
        for (const UnpackStart& start : unpackStarts()) {
            long total = countOf(fault, &UnpackJob::run, start.folder);
            ASSERT_GT(total, 5);
            for (long k = 0; k < total; ++k) {
                WorkDir dir;
                makeFolder(start.folder);
                RecordingReporter r = failingAt(fault, &UnpackJob::run, k);
                std::string where = std::string(fault.what) + " " + std::to_string(k);
                if (!r.finished()) {
                    EXPECT_NE(r.error(), "") << "a failure says so, " << where;
                }
                expectAsBeforeOrWholeAfterNextStart(start, nextStartAfter(k), Cut::ByAFailure, where);
                expectNoHarmFromCutUnpack(start, r.finished(), where + " failed: " + r.error());
            }
        }
    }
}

TEST_P(CutOffUnpack, TheProcessEndingAtEveryChangeLeavesAFolderTheRepackRefusesOrPacksExactly) {
    for (const UnpackStart& start : unpackStarts()) {
        long total = changesOf(&UnpackJob::run, start.folder);
        for (long k = 0; k <= total; ++k) {
            WorkDir dir;
            makeFolder(start.folder);
            int status = endedBeforeChange(&UnpackJob::run, k);
            EXPECT_EQ(status, k == total ? 0 : 99) << k;
            std::string where = "ended at change " + std::to_string(k);
            expectAsBeforeOrWholeAfterNextStart(start, nextStartAfter(k), Cut::Whole, where);
            expectNoHarmFromCutUnpack(start, status == 0, where);
        }
    }
}

// Five edits a modder makes after an unpack was cut off, at any of its
// changes, to whatever loose files it left; then the unpack that the
// repack asks for. Every edit is still on the disk byte for byte, at its
// place or in the backup folder, however much it looks like a write cut
// short and whatever its file's time.
namespace {
struct ModdersEdit {
    const char* what;
    const char* path;
    std::string (*change)(const std::string& bytes);
    int hoursFromNow;  // the file's time afterwards
};
const ModdersEdit kEditsAfterACutOff[] = {
    {"the last two lines deleted", "txt/T000000.txt",
     [](const std::string& b) {
         size_t cut = b.rfind('\n', b.size() < 2 ? 0 : b.size() - 2);
         return b.substr(0, cut == std::string::npos || cut == 0 ? b.size() / 2 : cut);
     },
     0},
    {"emptied", "txt/T000001.txt", [](const std::string&) { return std::string(); }, 0},
    {"shortened, unzipped with a time 2 hours ahead", "txt/T000003.txt",
     [](const std::string& b) { return b.substr(0, b.size() * 3 / 4); }, 2},
    {"a line added", "txt/T000004.txt", [](const std::string& b) { return b + "a new line\r\n"; }, 0},
    {"shortened, copied in with its 2020 time", "txt/T000005.txt",
     [](const std::string& b) { return b.substr(0, b.size() / 3); }, -6 * 365 * 24},
};
}  // namespace

TEST_P(CutOffUnpack, EditsAfterACutOffAreNeverLost) {
    for (const UnpackStart& start : unpackStarts()) {
        long total = changesOf(&UnpackJob::run, start.folder);
        for (long k = 0; k < total; ++k) {
            std::string where = std::string(start.what) + ", ended at change " + std::to_string(k);
            SCOPED_TRACE(where);
            WorkDir dir;
            makeFolder(start.folder);
            ASSERT_EQ(endedBeforeChange(&UnpackJob::run, k), 99);
            Files edits = start.edits;
            for (const ModdersEdit& e : kEditsAfterACutOff) {
                if (!exists(e.path)) continue;  // not there to edit
                std::string bytes = e.change(readFile(e.path));
                writeFile(e.path, bytes);
                fs::last_write_time(e.path, fs::file_time_type::clock::now() + std::chrono::hours(e.hoursFromNow));
                edits[e.path] = bytes;
            }
            RecordingReporter repack = runJob(&RepackJob::run);
            if (!repack.finished()) {
                EXPECT_EQ(archiveFiles(), theRound().oldSet) << "a refused repack changes nothing";
                ASSERT_TRUE(runJob(&UnpackJob::run).finished()) << "run zubunpack again";
            }
            for (const auto& [path, bytes] : edits) EXPECT_TRUE(keptSomewhere(path, bytes)) << "edit lost: " << path;
            for (const auto& [path, bytes] : backedUp())
                EXPECT_TRUE(edits.count(path) && edits.at(path) == bytes) << "kept what was no edit: " << path;
        }
    }
}

// Done! means on the disk: after the last change every state a power cut
// can leave is the whole unpack, and before it none lets the repack pack a
// file the unpack had not yet put on the disk.
TEST_P(CutOffUnpack, EveryStateAPowerCutCanLeaveIsRefusedOrPackedExactly) {
    for (const UnpackStart& start : unpackStarts()) {
        std::vector<Recorded> log = changesRecorded(&UnpackJob::run, start.folder);
        std::printf("an unpack %s makes %zu changes on the disk\n", start.what, log.size());
        long cuts = 0;
        forEveryPowerCut(start.folder, log, [&start, &cuts](const std::string& where, bool done) {
            expectAsBeforeOrWholeAfterNextStart(start, nextStartAfter(cuts++), Cut::Whole, where);
            expectNoHarmFromCutUnpack(start, done, where);
        });
    }
}

// ---- What the next start finds --------------------------------------------------

namespace {
// A record as a commit writes it, for the given lines.
std::string recordOf(const std::string& lines) {
    std::string body = "zubrepack commit 1\n" + lines;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : body) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    char line[32];
    std::snprintf(line, sizeof line, "crc32 %08x\n", static_cast<unsigned>(~crc));
    return body + line;
}
}  // namespace

// A repack still at work in another process holds the set: the index until
// its record is complete, the record after. The other tool stops and
// changes nothing.
TEST(NextStart, ARepackStillAtWorkIsLeftAlone) {
    for (const char* held : {"DATA\\zubdata.idx", "DATA\\zubrepack.commit"}) {
        SCOPED_TRACE(held);
        WorkDir dir;
        makeFolder(theRound().start);
        writeFile("DATA/txt.zub.zubnew", "half written");
        writeFile("DATA/zubrepack.commit", recordOf("DATA\\txt.zub 12\n"));
        File holder = File::open(held, OpenMode::Read);
        ASSERT_TRUE(holder.isOpen());
        Files before = snapshot();
        for (auto job : {&UnpackJob::run, &RepackJob::run}) {
            RecordingReporter r = runJob(job);
            EXPECT_EQ(r.calls, std::vector<std::string>{"error A repack is still running: wait until it has finished!"});
            EXPECT_EQ(snapshot(), before);
        }
    }
}

// What a cut-off tool left, in any letter case and made after an earlier
// job of this process read the folders, is found by the next start, which
// undoes it before anything else.
TEST(NextStart, ALeftoverInAnySpellingMadeSinceTheLastJobIsFound) {
    struct Case {
        const char* left;  // made behind the file layer's back
        const char* said;  // the next start's first status
    } cases[] = {
        {"DATA/TXT.ZUB.ZUBNEW", "Undoing the interrupted repack..."},
        {"DATA/ZubData.Idx.ZubNew", "Undoing the interrupted repack..."},
        {"zub-original/DATA/SHP.ZUB.ZUBNEW", "Undoing the interrupted repack..."},
        {"ZUB-SET.TXT.ZUBNEW", "Undoing the interrupted repack..."},
        {"ZUBUNPACK.COMMIT", "Undoing the interrupted unpack..."},
        {"TXTLIST.TXT.ZUBNEW", "Undoing the interrupted unpack..."},
        {"ZUB-BASE.TXT.UNPACKNEW", "Undoing the interrupted unpack..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        WorkDir dir;
        makeFolder(theRound().start);
        ASSERT_TRUE(runJob(&RepackJob::run).finished()) << "the folders are read";
        writeFile(c.left, "left by a cut-off tool");
        RecordingReporter r = runJob(&UnpackJob::run);
        ASSERT_TRUE(r.finished()) << r.error();
        ASSERT_FALSE(r.calls.empty());
        EXPECT_EQ(r.calls.front(), std::string("status ") + c.said);
        EXPECT_FALSE(exists(c.left));
    }
}

// A whole record names each new version by its checksum as well: one
// deleted, or changed to other bytes of its length, after the record was
// made is not put in place; the tool stops, changes nothing and says what
// to do.
TEST(NextStart, ANewVersionChangedAfterAWholeRecordIsNotFinished) {
    struct Case {
        const char* what;
        void (*spoil)();
    } cases[] = {
        {"changed to other bytes of its length",
         [] {
             std::string bytes = readFile("DATA/txt.zub.zubnew");
             std::reverse(bytes.begin(), bytes.end());
             writeFile("DATA/txt.zub.zubnew", bytes);
         }},
        {"deleted, with a file of its length in its place",
         [] {
             std::string bytes = readFile("DATA/txt.zub.zubnew");
             fs::remove("DATA/txt.zub.zubnew");
             writeFile("DATA/txt.zub", std::string(bytes.size(), 'x'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        makeFolder(theRound().start);
        // Ended right at its first replace: a whole record, nothing in place yet.
        long replaceAt = -1, seen = 0;
        {
            WorkDir probe;
            makeFolder(theRound().start);
            setFileSeam([&](const FileChange& ch) {
                if (ch.kind == FileChange::Replace && replaceAt < 0) replaceAt = seen;
                ++seen;
                return true;
            });
            runJob(&RepackJob::run);
            setFileSeam(nullptr);
        }
        ASSERT_GE(replaceAt, 0);
        ASSERT_EQ(endedBeforeChange(&RepackJob::run, replaceAt), 99);
        ASSERT_TRUE(exists("DATA/zubrepack.commit"));
        c.spoil();
        Files before = snapshot();
        RecordingReporter r = runJob(&UnpackJob::run);
        EXPECT_EQ(r.error(), "The interrupted repack cannot be finished: the new version of DATA\\txt.zub (txt.zub.zubnew) is "
              "missing or not as it was written!");
        EXPECT_NE(r.errorText().find("delete DATA\\zubrepack.commit"), std::string::npos) << "says what to do";
        EXPECT_EQ(snapshot(), before);
    }
}

// An unpack holds the set from its first look to "Done!": a repack started
// at any of its changes (as when the unpack is paused there) is refused, so
// that the lists and members never mix a table read before a commit with
// an index read after it.
TEST(NextStart, AnUnpackHoldsTheSetFromItsFirstLookToDone) {
    long total = changesOf(&UnpackJob::run, theRound().start);
    for (long k = 0; k < total; ++k) {
        WorkDir dir;
        makeFolder(theRound().start);
        std::atomic<long> seen{0};
        std::string meanwhile = "not run";
        setFileSeam([&](const FileChange&) {
            if (seen++ == k) {
                RecordingReporter other;
                RepackJob::run(other);
                meanwhile = other.finished() ? "Done!" : other.error();
            }
            return true;
        });
        RecordingReporter r = runJob(&UnpackJob::run);
        setFileSeam(nullptr);
        EXPECT_TRUE(r.finished()) << r.error();
        EXPECT_NE(meanwhile, "Done!") << "a repack at change " << k;
        if (k == 0) {
            EXPECT_EQ(meanwhile, "Could not open ext.idx!") << "before the mark, the table read first is held";
        }
        EXPECT_EQ(archiveFiles(), theRound().oldSet);
    }
}

// Whoever undoes a repack holds the set while it does: a repack started in
// the middle of the undo (as after a pause) stops at once, and cannot lose
// its new versions to the undo's removals.
TEST(NextStart, AnUndoAtWorkHoldsTheSet) {
    WorkDir dir;
    makeFolder(theRound().start);
    writeFile("DATA/txt.zub.zubnew", "half written");
    writeFile("DATA/shp.zub.zubnew", "half written");
    std::string meanwhile;
    bool nested = false;
    setFileSeam([&](const FileChange& c) {
        if (c.kind == FileChange::Remove && meanwhile.empty() && !nested) {
            nested = true;
            meanwhile = runJob(&RepackJob::run).errorText();
            nested = false;
        }
        return true;
    });
    Recovered undo = recoverInterruptedRepack([](const std::string&) {});
    setFileSeam(nullptr);
    EXPECT_EQ(undo, Recovered::Undone);
    EXPECT_EQ(meanwhile, "A repack is still running: wait until it has finished!")
        << "a repack started during the undo";
    RecordingReporter after = runJob(&RepackJob::run);
    ASSERT_TRUE(after.finished()) << after.error();
    EXPECT_EQ(archiveFiles(), theRound().newSet);
}

// Only a whole record commits, and a record can name nothing but the four
// archive files: anything else reads as not committed, and undoing touches
// nothing but the new versions.
TEST(NextStart, ARecordCutShortOrNamingOtherFilesIsNotACommit) {
    std::string whole = recordOf("DATA\\txt.zub 10\n");
    struct Case {
        const char* what;
        std::string record;
    } cases[] = {
        {"cut short", whole.substr(0, whole.size() - 3)},
        {"checksum of another record", whole.substr(0, whole.size() - 15) + recordOf("DATA\\shp.zub 10\n").substr(whole.size() - 15)},
        {"empty", ""},
        {"naming a list", recordOf("txtlist.txt 10\n")},
        {"naming a path outside", recordOf("DATA\\..\\..\\x 10\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkDir dir;
        makeFolder(theRound().start);
        writeFile("DATA/txt.zub.zubnew", "0123456789");
        writeFile("DATA/zubrepack.commit", c.record);
        RecordingReporter r = runJob(&UnpackJob::run);
        ASSERT_TRUE(r.finished()) << r.error();
        EXPECT_EQ(r.calls.front(), "status Undoing the interrupted repack...");
        EXPECT_EQ(archiveFiles(), theRound().oldSet);
        EXPECT_FALSE(exists("DATA/txt.zub.zubnew"));
        EXPECT_FALSE(exists("DATA/zubrepack.commit"));
        EXPECT_EQ(readFile("txtlist.txt"), theRound().oldMembers.texts) << "the unpack ran as usual after";
    }
}

// A whole record is finished: each new version still there takes its old
// file's place, one already in place stays, and the record goes.
TEST(NextStart, AWholeRecordIsFinished) {
    WorkDir dir;
    makeFolder(theRound().start);
    writeFile("DATA/txt.zub.zubnew", "0123456789");
    writeFile("DATA/shp.zub", "abcd");  // already in place before the cut
    writeFile("DATA/zubrepack.commit", recordOf("DATA\\txt.zub 10\nDATA\\shp.zub 4\n"));
    std::vector<std::string> said;
    EXPECT_EQ(recoverInterruptedRepack([&said](const std::string& status) { said.push_back(status); }),
              Recovered::Finished);
    EXPECT_EQ(said, std::vector<std::string>{"Finishing the interrupted repack..."});
    EXPECT_EQ(readFile("DATA/txt.zub"), "0123456789");
    EXPECT_EQ(readFile("DATA/shp.zub"), "abcd");
    EXPECT_EQ(readFile("DATA/zubdata.idx"), theRound().oldSet.at("zubdata.idx")) << "named by nothing, left alone";
    EXPECT_FALSE(exists("DATA/txt.zub.zubnew"));
    EXPECT_FALSE(exists("DATA/zubrepack.commit"));
    EXPECT_EQ(recoverInterruptedRepack([](const std::string&) {}), Recovered::Nothing) << "and once only";
}

// A whole record whose files are not as it says is not finished halfway:
// the tool stops and changes nothing.
TEST(NextStart, ACommitThatCannotBeFinishedChangesNothing) {
    WorkDir dir;
    makeFolder(theRound().start);
    writeFile("DATA/txt.zub.zubnew", "0123");
    writeFile("DATA/shp.zub.zubnew", "0123456789");
    writeFile("DATA/zubrepack.commit", recordOf("DATA\\shp.zub 10\nDATA\\txt.zub 10\n"));
    Files before = snapshot();
    RecordingReporter r = runJob(&UnpackJob::run);
    EXPECT_EQ(r.error(), "The interrupted repack cannot be finished: the new version of DATA\\txt.zub (txt.zub.zubnew) is "
              "missing or not as it was written!");
    EXPECT_EQ(snapshot(), before);

    // A kept file's new version, whose name DATA's shares, by its folder.
    writeFile("DATA/txt.zub.zubnew", "0123456789");
    writeFile("DATA/zubrepack.commit",
              recordOf("DATA\\shp.zub 10\nDATA\\txt.zub 10\nzub-original\\DATA\\txt.zub 10\n"));
    before = snapshot();
    r = runJob(&RestoreJob::run);
    EXPECT_EQ(r.error(), "The interrupted repack cannot be finished: the new version of zub-original\\DATA\\txt.zub "
                         "(txt.zub.zubnew) is missing or not as it was written!");
    EXPECT_EQ(snapshot(), before);
}

namespace {
// Another process of the given name (as the system shows a program's name)
// holding the file at path with the tools' lock, until the guard ends.
class HeldByProgram {
public:
    HeldByProgram(const char* program, const char* path) {
        int ready[2], stay[2];
        if (pipe(ready) != 0 || pipe(stay) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(stay[1]);
            prctl(PR_SET_NAME, program);
            int fd = open(path, O_RDONLY);
            char c = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1) _exit(1);
            while (read(stay[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(stay[0]);
        stay_ = stay[1];
        char c = 0;
        held_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~HeldByProgram() {
        if (pid_ <= 0) return;
        close(stay_);
        waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int stay_ = -1;
    bool held_ = false;
};
}  // namespace

// A tool at work is named as what it is, by the program that holds the set.
TEST(NextStart, TheToolAtWorkIsNamedAsWhatItIs) {
    struct Row {
        const char* program;
        const char* held;
        const char* message;
    };
    for (const Row& row : {Row{"zubrestore", "DATA/zubdata.idx", "A restore is still running: wait until it has finished!"},
                           Row{"zubrestore", "DATA/zubrepack.commit", "A restore is still running: wait until it has finished!"},
                           Row{"zubrepack", "DATA/zubdata.idx", "A repack is still running: wait until it has finished!"},
                           Row{"zubrestore.exe", "DATA/zubdata.idx", "A restore is still running: wait until it has finished!"}}) {
        SCOPED_TRACE(std::string(row.program) + " holding " + row.held);
        WorkDir dir;
        makeFolder(theRound().start);
        writeFile("DATA/txt.zub.zubnew", "half written");
        writeFile("DATA/zubrepack.commit", recordOf("DATA\\txt.zub 12\n"));
        HeldByProgram holder(row.program, row.held);
        ASSERT_TRUE(holder.held());
        Files before = snapshot();
        for (auto job : {&UnpackJob::run, &RepackJob::run, &RestoreJob::run}) {
            RecordingReporter r = runJob(job);
            EXPECT_EQ(r.errorText(), row.message);
            EXPECT_EQ(snapshot(), before);
        }
    }
}

// ---- What a failing change says --------------------------------------------------

namespace {
struct CauseRow {
    const char* what;
    void (*job)(JobReporter&);
    bool afterRepack;  // the folder as the round's repack left it (a restore has a kept set)
    FileChange::Kind kind;
    const char* path;  // the first change of kind at this path fails
    FileTrouble trouble;
    const char* detail;
    std::string message;
};
void PrintTo(const CauseRow& row, std::ostream* os) { *os << row.what; }
class FailedChange : public ::testing::TestWithParam<CauseRow> {};
}  // namespace

// The message names the file, with its folder where the kept set has its
// namesake, and the cause the system gave.
TEST_P(FailedChange, SaysWhichFileAndWhy) {
    const CauseRow& row = GetParam();
    WorkDir dir;
    makeFolder(row.afterRepack ? theRound().afterRepack : theRound().start);
    bool failed = false;
    setFileSeam([&](const FileChange& c) {
        if (failed || c.kind != row.kind || c.path != row.path) return true;
        failed = true;
        refuseChangeAs(row.trouble, row.detail);
        return false;
    });
    RecordingReporter r = runJob(row.job);
    setFileSeam(nullptr);
    ASSERT_TRUE(failed) << "no such change";
    EXPECT_EQ(r.errorText(), row.message);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailedChange,
    ::testing::Values(
        CauseRow{"the commit record on a full disk", &RepackJob::run, false, FileChange::Write, "DATA\\zubrepack.commit",
                 FileTrouble::DiskFull, "", "Could not write zubrepack.commit!\nThe disk is full."},
        CauseRow{"the commit record not made", &RepackJob::run, false, FileChange::Create, "DATA\\zubrepack.commit",
                 FileTrouble::DiskFull, "", "Could not open zubrepack.commit!\nThe disk is full."},
        CauseRow{"the commit record not flushed", &RepackJob::run, false, FileChange::Flush, "DATA\\zubrepack.commit",
                 FileTrouble::Other, "Input/output error",
                 "Could not write zubrepack.commit!\nThe system says: Input/output error"},
        CauseRow{"a new version not flushed", &RepackJob::run, false, FileChange::Flush, "DATA\\txt.zub.zubnew",
                 FileTrouble::Other, "Input/output error",
                 "Could not write the new version of txt.zub (txt.zub.zubnew)!\nThe system says: Input/output error"},
        CauseRow{"a kept file's new version not flushed", &RepackJob::run, false, FileChange::Flush,
                 "zub-original\\sums.txt.zubnew", FileTrouble::DiskFull, "",
                 "Could not write the new version of zub-original\\sums.txt (sums.txt.zubnew)!\nThe disk is full."},
        CauseRow{"a new version's write with an I/O error", &RepackJob::run, false, FileChange::Write,
                 "DATA\\txt.zub.zubnew", FileTrouble::Other, "Input/output error",
                 "Could not write the new version of txt.zub (txt.zub.zubnew)!\nThe system says: Input/output error"},
        CauseRow{"the index tail's scratch copy on a full disk", &RepackJob::run, false, FileChange::Write, "temp.bin",
                 FileTrouble::DiskFull, "", "Could not write temp.bin!\nThe disk is full."},
        CauseRow{"a new version not put in place", &RepackJob::run, false, FileChange::Replace, "DATA\\shp.zub.zubnew",
                 FileTrouble::Other, "Input/output error",
                 "Could not write shp.zub!\nThe system says: Input/output error"},
        CauseRow{"a restore's copy with an I/O error", &RestoreJob::run, true, FileChange::Write, "DATA\\txt.zub.zubnew",
                 FileTrouble::Other, "Input/output error",
                 "Could not write the new version of txt.zub (txt.zub.zubnew)!\nThe system says: Input/output error"},
        CauseRow{"a restore's record on a full disk", &RestoreJob::run, true, FileChange::Write,
                 "DATA\\zubrepack.commit", FileTrouble::DiskFull, "",
                 "Could not write zubrepack.commit!\nThe disk is full."}),
    RowName());

// ---- A cut-off unpack that carries a mod over to a game update ---------------

// The game's own set unpacked, modded (a text and a shape changed, a text
// added, one removed from its list) and updated (texts and a shape changed,
// one changed by both sides otherwise, one removed and one added): an unpack
// cut off anywhere, then the next unpack, gives what a whole carry-over
// gives, and no edit and no version of the update is lost on the way.
namespace {

class CutOffCarryOver : public MovedBothWays {};

struct CarryStart {
    Files folder;
    Files whole;     // the loose files after a whole carry-over
    Files edits;     // the modder's, each at its place or kept
    Files updates;   // the update's version of each conflict, kept in unpack-backup\...\update
    Files updated;   // the update's archive files
};

const CarryStart& carryStart() {
    static const CarryStart start = [] {
        CarryStart s;
        WorkDir dir;
        std::vector<SampleMember> texts = makeMembers(6, "T", 40, 8), shapes = makeMembers(4, "S", 60, 9);
        EXPECT_TRUE(writeArchive(oddArchive(texts, shapes, kSampleExtra), "."));
        EXPECT_TRUE(runJob(&UnpackJob::run).finished());
        s.edits = {{"txt/T000001.txt", "my T1"}, {"shp/S000002.shp", "my S2"}, {"txt/T000003.txt", "my T3"},
                   {"txt/MINE.txt", "my own"}};
        for (const auto& [path, bytes] : s.edits) writeFile(path, bytes);
        std::string list = readFile("txtlist.txt");
        list.erase(list.find("T000004\r\n"), 9);  // removed from the list
        s.edits["txtlist.txt"] = list + "MINE\r\n";
        writeFile("txtlist.txt", s.edits["txtlist.txt"]);
        texts[3].bytes = "the update's T3";  // a conflict
        texts[0].bytes = "the update's T0";
        texts.erase(texts.begin() + 5);
        texts.push_back({"NEW", "the update's new text"});
        shapes[0].bytes = "the update's S0";
        EXPECT_TRUE(writeArchive(canonicalArchive(texts, shapes, kSampleExtra), "."));
        s.updated = archiveFiles();
        s.updates = {{"txt/T000003.txt", "the update's T3"}};
        s.folder = snapshot();
        RecordingReporter whole = runJob(&UnpackJob::run);
        EXPECT_TRUE(whole.finished()) << whole.errorText();
        s.whole = looseFiles();
        EXPECT_EQ(s.whole.at("txt/T000001.txt"), "my T1");
        EXPECT_EQ(s.whole.at("txt/T000000.txt"), "the update's T0");
        return s;
    }();
    return start;
}

bool updateKept(const std::string& path, const std::string& bytes) {
    for (const auto& [keptPath, keptBytes] : backedUp())
        if (keptPath == "update/" + path && keptBytes == bytes) return true;
    return false;
}

// After an unpack cut off somewhere (done: it said "Done!"): the next
// start of a tool, then the unpack the repack asks for, give the whole
// carry-over's loose files; every edit and every update's version of a
// conflict is somewhere, and the update is still in DATA.
void expectTheSameCarryOver(long k, const std::string& where) {
    SCOPED_TRACE(where);
    const CarryStart& s = carryStart();
    // An unpack whose mark is gone is over: the modder's next step is a
    // repack (or a restore); a second unpack would put the update's bytes
    // in place and keep the modder's in unpack-backup, as any does.
    static const Job jobs[] = {&UnpackJob::run, &RepackJob::run, &RestoreJob::run};
    Job nextStart = exists(ArchivePaths::unpackMark) ? jobs[k % 3] : jobs[1 + k % 2];
    RecordingReporter next = runJob(nextStart);
    SCOPED_TRACE("the next start: " + (next.finished() ? std::string("Done!") : next.errorText()));
    for (const auto& [path, bytes] : s.edits) EXPECT_TRUE(keptSomewhere(path, bytes)) << "edit lost: " << path;
    RecordingReporter repack = runJob(&RepackJob::run);
    if (!repack.finished()) {
        EXPECT_EQ(archiveFiles(), s.updated) << "a refused repack changes nothing";
        RecordingReporter unpack = runJob(&UnpackJob::run);
        ASSERT_TRUE(unpack.finished()) << "run zubunpack again: " << unpack.errorText();
        repack = runJob(&RepackJob::run);
        ASSERT_TRUE(repack.finished()) << repack.errorText();
    }
    Files now = looseFiles();
    std::string differ;
    for (const auto& [path, bytes] : now)
        if (!s.whole.count(path) || s.whole.at(path) != bytes) differ += " " + path;
    for (const auto& [path, bytes] : s.whole)
        if (!now.count(path)) differ += " (gone) " + path;
    EXPECT_EQ(now, s.whole) << "not the whole carry-over's:" << differ;
    for (const auto& [path, bytes] : s.edits) EXPECT_TRUE(keptSomewhere(path, bytes)) << "edit lost: " << path;
    for (const auto& [path, bytes] : s.updates) EXPECT_TRUE(updateKept(path, bytes)) << "update's version lost: " << path;
}


}  // namespace

INSTANTIATE_TEST_SUITE_P(Members, CutOffCarryOver, ::testing::Values(Moved::InTurn, Moved::ByWorkers), movedName);

TEST_P(CutOffCarryOver, EveryChangeOrReadThatFailsThenTheNextUnpackGiveTheSameResult) {
    const CarryStart& s = carryStart();
    for (const Fault& fault : kFaults) {
        long total = countOf(fault, &UnpackJob::run, s.folder);
        ASSERT_GT(total, 5);
        for (long k = 0; k < total; ++k) {
            WorkDir dir;
            makeFolder(s.folder);
            RecordingReporter r = failingAt(fault, &UnpackJob::run, k);
            std::string where = std::string(fault.what) + " " + std::to_string(k) + " failed: " + r.error();
            if (!r.finished()) {
                EXPECT_NE(r.error(), "") << "a failure says so, " << where;
            }
            expectTheSameCarryOver(k, where);
        }
    }
}

TEST_P(CutOffCarryOver, TheProcessEndingAtEveryChangeThenTheNextUnpackGiveTheSameResult) {
    const CarryStart& s = carryStart();
    long total = changesOf(&UnpackJob::run, s.folder);
    for (long k = 0; k <= total; ++k) {
        WorkDir dir;
        makeFolder(s.folder);
        int status = endedBeforeChange(&UnpackJob::run, k);
        EXPECT_EQ(status, k == total ? 0 : 99) << k;
        expectTheSameCarryOver(k, "ended at change " + std::to_string(k));
    }
}

TEST_P(CutOffCarryOver, EveryStateAPowerCutCanLeaveThenTheNextUnpackGiveTheSameResult) {
    const CarryStart& s = carryStart();
    std::vector<Recorded> log = changesRecorded(&UnpackJob::run, s.folder);
    std::printf("an unpack that carries a mod over makes %zu changes on the disk\n", log.size());
    long cuts = 0;
    forEveryPowerCut(s.folder, log, [&cuts](const std::string& where, bool) {
        expectTheSameCarryOver(cuts++, where);
    });
}
