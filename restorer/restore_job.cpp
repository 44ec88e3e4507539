#include "restore_job.h"

#include <string>
#include <vector>

#include "archive/commit/commit.h"
#include "archive/fileio/file_holders.h"
#include "archive/fileio/file_paths.h"
#include "archive/platform/shown_path.h"
#include "archive/format/archive.h"
#include "archive/format/failure.h"
#include "archive/format/kept_set.h"
#include "archive/format/messages.h"
#include "jobframe/stop_request.h"
#include "jobs/job_steps.h"

namespace {

// What becomes of each file of DATA: the kept version put back, or the
// file as it stands kept, where it is the game's own.
struct Judged {
    File held[kArchiveFileCount];    // DATA's files that are there
    SetSums current;                 // what they hold; length -1: missing or unreadable
    bool stays[kArchiveFileCount] = {};  // the game's own: it stays, and is kept
    std::vector<std::string> changed, damaged;  // for the notes, by name
};

// A file of DATA stays where it holds the game's own bytes: changed by
// someone else since the tools last wrote it, or left by them as the game's
// own (an unpack of an update not yet repacked). It is put back where it is
// the tools' (a mod), missing, or makes the set not whole (damaged).
void judgeData(const KnownSet& known, Judged& data) {
    for (int i = 0; i < kArchiveFileCount; ++i) {
        const char* path = kArchiveFiles[i];
        if (readableFileLength(path) < 0) {
            data.damaged.push_back(baseName(path));
            continue;
        }
        data.held[i] = openOrFail(path, OpenMode::ReadWrite,
                                  path == ArchivePaths::entryIndex ? std::string(kIndexOpenFailed) : couldNotOpen(path));
        const FileSum& last = known.record.last.files[i];
        data.current.files[i] = currentSum(data.held[i], known.knowsLast ? last : FileSum{});
        if (data.current.files[i].length < 0) {
            data.damaged.push_back(baseName(path));
            continue;
        }
        bool own = known.knowsLast && holdsGamesOwn(known.record, i, data.current.files[i]);
        data.stays[i] = own && data.current.files[i] != known.note.kept.files[i];
    }
    // A file that makes the set not whole is damaged, not an update: the
    // kept version goes back in its place, until the set is whole.
    File kept[kArchiveFileCount];
    for (int i = 0; i < kArchiveFileCount; ++i) kept[i] = File::open(keptPathOf(kArchiveFiles[i]), OpenMode::Read);
    for (;;) {
        File* chosen[kArchiveFileCount];
        for (int i = 0; i < kArchiveFileCount; ++i) chosen[i] = data.stays[i] ? &data.held[i] : &kept[i];
        int faulty = firstFaultyFile(chosen);
        if (faulty < 0 || !data.stays[faulty]) break;
        data.stays[faulty] = false;
        data.damaged.push_back(baseName(kArchiveFiles[faulty]));
    }
    for (int i = 0; i < kArchiveFileCount; ++i)
        if (data.stays[i]) data.changed.push_back(baseName(kArchiveFiles[i]));
}

void restore(JobReporter& reporter) {
    // The kept files are only read, but a set read through a link is not
    // the tools' own.
    startJob(reporter, {ArchivePaths::dataFolder, kKeptFolder, kKeptData});
    reporter.setStatus(kRestoring);
    KnownSet known = readKnownSet(true);
    if (known.kept == KeptState::None) fail(kNothingToRestore);
    if (known.kept == KeptState::Rebuilt) reporter.note(shownPath(kKeptNoteRebuilt));
    KeptNote& note = known.note;

    // The archive files that are there, held from here to the commit, so
    // that no other program can have them halfway; a game that runs holds
    // them unseen. One missing or damaged is no obstacle: the kept set is
    // what the restore writes.
    Judged data;
    judgeData(known, data);
    std::vector<std::string> holdingPaths;
    std::vector<File*> holding;
    for (int i = 0; i < kArchiveFileCount; ++i)
        if (data.held[i].isOpen()) {
            holdingPaths.emplace_back(kArchiveFiles[i]);
            holding.push_back(&data.held[i]);
        }
    FileHolder holder = otherHolderOf(holdingPaths, holding);
    if (holder.pid != 0) fail(heldByOtherProgram(holder));

    // Every kept file that goes back as the note says it was kept, before
    // anything is written.
    File kept[kArchiveFileCount];
    int64_t bytes = 0;
    for (int i = 0; i < kArchiveFileCount; ++i) {
        reporter.setGauge(Gauge::Shape, 25 * (i + 1));
        bytes += data.stays[i] ? data.current.files[i].length : note.kept.files[i].length;
        if (data.stays[i]) continue;
        std::string path = keptPathOf(kArchiveFiles[i]);
        kept[i] = openOrFail(path, OpenMode::Read, couldNotOpen(path));
        if (sumOf(kept[i]) != note.kept.files[i]) fail(keptFileChanged(path));
    }
    int64_t room = freeSpace("DATA");
    if (room >= 0 && roomForCommit(bytes) > room) fail(notEnoughSpace("restore", roomForCommit(bytes) - room));

    // Copies, never second names: a kept file must not change when DATA's
    // file is written in place, nor DATA's when a kept one is.
    ArchiveCommit commit;
    for (int i = 0; i < kArchiveFileCount; ++i) {
        stopIfRequested();
        if (data.stays[i]) {
            commit.makeNewVersionAsCopyOf(keptPathOf(kArchiveFiles[i]), data.held[i], kArchiveFiles[i]);
            note.kept.files[i] = data.current.files[i];
        } else {
            commit.makeNewVersionAsCopyOf(kArchiveFiles[i], kept[i], keptPathOf(kArchiveFiles[i]));
            kept[i].close();
        }
        reporter.setGauge(Gauge::Text, 25 * (i + 1));
    }
    // DATA holds the game's own set now: the next repack finds it by the
    // stamps and keeps the kept set.
    SetRecord record = known.record;
    for (int i = 0; i < kArchiveFileCount; ++i) {
        note.wrote.files[i] = data.stays[i] ? data.current.files[i] : commit.sumOf(kArchiveFiles[i]);
        record.gamesOwn[i] = true;
    }
    record.last = note.wrote;
    record.hasKept = true;
    record.kept = note.kept;
    std::string text = keptNoteText(note);
    if (!commit.makeNewVersion(kKeptNote).write(text.data(), text.size()))
        fail(couldNotWrite(kKeptNote), kKeptNote, lastFileProblem());
    text = setRecordText(record);
    if (!commit.makeNewVersion(kSetRecord).write(text.data(), text.size()))
        fail(couldNotWrite(kSetRecord), kSetRecord, lastFileProblem());

    stopIfRequested();
    commit.commit({&data.held[0], &data.held[1], &data.held[2], &data.held[3]});
    // A changed file kept as the game's own changes what the next restore puts back: heeded (JobNote).
    if (!data.changed.empty())
        reporter.note(JobNote::heeded(restoreKeepsChanged(data.changed), restoreKeepsChangedBrief(data.changed)));
    if (!data.damaged.empty()) reporter.note(restorePutsBackDamaged(data.damaged));
    reporter.finish();
}

}  // namespace

void RestoreJob::run(JobReporter& reporter) { runToEnd(reporter, restore); }
