// A job's two ways out before its end, both caught once, in runToEnd()
// (jobs/job_steps.h): a failure, which shows its message, and a requested
// stop, which says what the job left. Every file the job holds closes
// itself on the way out.
//
// Error handling
// - Where a job, or a layer it builds on (the commit, the recovery, the
//   unpack's backup), finds that it cannot go on, it throws a JobFailure by
//   fail(). A failure of the file layer carries the file's path and its
//   reason (File::problem(), or lastFileProblem() after a call on a path):
//   fail(message, path, reason). The message shown is made there, at the
//   refusal, with everything it says looked up there too (who holds the
//   file), never later while the text is put together.
// - The file layer below does not throw: its calls say false, and the File
//   (or, for a call on a path, lastFileProblem()) says why.
// - Memory that cannot be had throws std::bad_alloc (MemberBuffer::reserve,
//   any new); runToEnd() takes it as a failure too, shown as the standard
//   exception display shows it ("Out of memory.").
// - A stop requested by Ctrl-C or SIGTERM (jobframe/stop_request.h) is taken
//   at the job's safe points by stopIfRequested() (jobs/job_steps.h), which
//   throws a JobStopped: before the commit the set is as it was; after it,
//   complete.
// - Nothing catches a JobFailure to add to it or throw it again: a job that
//   must do something on the way out (the unpack puts in place what it
//   wrote) does it in a destructor, and says more below the message through
//   addBelowFailure().
#pragma once

#include <string>
#include <utility>

#include "archive/fileio/file.h"
#include "archive.h"

struct JobFailure {
    std::string message;  // as shown: the tool's line, and below it why and what to do
    std::string path;     // the file the file layer failed at, if it did
    FileProblem reason;   // and why
};

// The job stopped at a safe point because a stop was requested.
struct JobStopped {
    bool committed = false;  // after the commit: the job's result is complete
};

[[noreturn]] inline void fail(std::string message) { throw JobFailure{std::move(message), {}, {}}; }

// message with the lines below it that say why the file layer failed at
// path (withReason, messages.h) and, where given, then. What only a look at
// the refusal tells is looked up here (seenAtRefusal), not while the text
// is made.
[[noreturn]] void fail(const std::string& message, const std::string& path, FileProblem reason,
                       const std::string& then = std::string());
// The same for a member of category that could not be opened or read
// (memberFailure, messages.h).
[[noreturn]] void failMember(Category category, const std::string& path, FileProblem reason,
                             const std::string& then = std::string());

// The reason with what only a look at the disk, made where the failure is
// found, tells: a file in use by who holds it, as far as the system lets us
// see (on Linux, of an archive file, our own tools by what they are doing);
// an access denied by whether the file itself is write-protected.
FileProblem seenAtRefusal(const std::string& path, FileProblem reason);
