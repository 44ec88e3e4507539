#include "job_steps.h"

#include <new>

#include "archive/commit/commit.h"
#include "archive/commit/unpack_commit.h"
#include "archive/fileio/file_hints.h"
#include "archive/fileio/file_paths.h"
#include "archive/format/archive.h"
#include "archive/format/failure.h"
#include "archive/format/messages.h"
#include "jobframe/program.h"
#include "jobframe/stop_request.h"

File openOrFail(const std::string& path, OpenMode mode, const std::string& message) {
    File file = File::open(path, mode);
    if (!file.isOpen()) fail(message, path, file.problem());
    return file;
}

void startJob(JobReporter& reporter, std::initializer_list<const char*> writtenFolders) {
    lookAtFoldersAfresh();
    // Every folder is read afresh from here: the looks for what an
    // interrupted tool left, nearly never there, read none of them again.
    LooksTogether together;
    refuseFoldersElsewhere(writtenFolders);
    recoverInterruptedRepack([&reporter](const std::string& status) { reporter.setStatus(status); });
    if (unpackAtWork()) fail(kUnpackRunning);
    recoverInterruptedUnpack([&reporter](const std::string& status) { reporter.setStatus(status); });
}

void stopIfRequested() {
    if (stopRequested()) throw JobStopped{false};
}

void stopIfRequestedAfterCommit() {
    if (stopRequested()) throw JobStopped{true};
}

void runToEnd(JobReporter& reporter, void (*job)(JobReporter&)) {
    try {
        job(reporter);
    } catch (const JobFailure& failure) {
        reporter.showError(failure.message + reporter.belowFailure());
    } catch (const std::bad_alloc&) {
        reporter.showError(exceptionDisplayText("Out of memory") + reporter.belowFailure());
    } catch (const JobStopped& stop) {
        // Before the commit its new versions are gone again; after it, the
        // set is the new one.
        reporter.setStatus(stop.committed ? kStoppedComplete : kStoppedAsItWas);
    }
}
