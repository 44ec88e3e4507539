// What the three jobs share: how each starts, how a file is opened or the
// job stopped with its message, and the one place where a failure or a
// requested stop ends a job.
#pragma once

#include <initializer_list>
#include <string>

#include "archive/fileio/file.h"
#include "jobframe/job_reporter.h"

// Opens the file at path, or stops the job with message and the reason.
File openOrFail(const std::string& path, OpenMode mode, const std::string& message);

// The start of every job, before it touches anything else: the folders
// looked at as they are now, not as at an earlier job of this process; none
// of writtenFolders, the ones the job writes into, a way to another place
// (refuseFoldersElsewhere); an interrupted repack or restore finished or
// undone (the status line says which); no unpack at work in this folder;
// and an interrupted unpack finished or undone, its mark left for the
// repack to refuse.
void startJob(JobReporter& reporter, std::initializer_list<const char*> writtenFolders);

// A job's safe points for a requested stop (JobStopped, failure.h): before
// its commit, which leaves the set as it was, and right after it, which
// leaves it complete.
void stopIfRequested();
void stopIfRequestedAfterCommit();

// Runs job to its end, the one place that catches its ways out
// (failure.h): a failure, or memory that cannot be had, shows its message
// with the lines the job added below it; a requested stop says what the
// job left.
void runToEnd(JobReporter& reporter, void (*job)(JobReporter&));
