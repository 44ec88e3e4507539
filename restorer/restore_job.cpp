#include "restore_job.h"

#include <string>
#include <vector>

#include "archive/commit/commit.h"
#include "archive/format/archive.h"
#include "archive/format/failure.h"
#include "archive/format/kept_set.h"
#include "archive/format/messages.h"
#include "jobframe/stop_request.h"
#include "jobs/job_steps.h"

namespace {

void restore(JobReporter& reporter) {
    startJob(reporter);
    reporter.setStatus(kRestoring);
    KeptNote note;
    if (!readKeptNote(note)) fail(kNothingToRestore);

    // The archive files, held from here to the commit, so that no other
    // program can have them halfway; a game that runs holds them unseen.
    File held[kArchiveFileCount];
    for (int i = 0; i < kArchiveFileCount; ++i) {
        const char* path = kArchiveFiles[i];
        held[i] = openOrFail(path, OpenMode::ReadWrite,
                             path == ArchivePaths::entryIndex ? std::string(kIndexOpenFailed) : couldNotOpen(path));
    }
    std::vector<File*> holding;
    for (File& f : held) holding.push_back(&f);
    FileHolder holder = otherHolderOf(std::vector<std::string>(kArchiveFiles, kArchiveFiles + kArchiveFileCount), holding);
    if (holder.pid != 0) fail(heldByOtherProgram(holder));

    // Every kept file as the note says it was kept, before anything is written.
    File kept[kArchiveFileCount];
    int64_t bytes = 0;
    for (int i = 0; i < kArchiveFileCount; ++i) {
        std::string path = keptPathOf(kArchiveFiles[i]);
        kept[i] = openOrFail(path, OpenMode::Read, couldNotOpen(path));
        if (sumOf(kept[i]) != note.kept.files[i]) fail(keptFileChanged(path));
        bytes += note.kept.files[i].length;
        reporter.setGauge(Gauge::Shape, 25 * (i + 1));
    }
    int64_t room = freeSpace("DATA");
    if (room >= 0 && roomForCommit(bytes) > room) fail(notEnoughSpace(roomForCommit(bytes)));

    // Copies, never second names: a kept file must not change when DATA's
    // file is written in place.
    ArchiveCommit commit;
    for (int i = 0; i < kArchiveFileCount; ++i) {
        stopIfRequested();
        commit.makeNewVersionAsCopyOf(kArchiveFiles[i], kept[i], keptPathOf(kArchiveFiles[i]));
        kept[i].close();
        reporter.setGauge(Gauge::Text, 25 * (i + 1));
    }
    // DATA holds the game's own set now, as these copies: the next repack
    // finds them by their stamps and keeps the kept set.
    for (int i = 0; i < kArchiveFileCount; ++i) note.wrote.files[i] = commit.sumOf(kArchiveFiles[i]);
    std::string text = keptNoteText(note);
    if (!commit.makeNewVersion(kKeptNote).write(text.data(), text.size()))
        fail(withReason(couldNotWrite(kKeptNote), kKeptNote));

    stopIfRequested();
    commit.commit({&held[0], &held[1], &held[2], &held[3]});
    reporter.finish();
}

}  // namespace

void RestoreJob::run(JobReporter& reporter) { runToEnd(reporter, restore); }
