// A job's one way out at a failure: thrown where the failure is found, by
// the jobs and by the layers they build on (the commit, the recovery, the
// unpack's backup), and caught once, in runToEnd() (jobs/job_steps.h),
// which shows the message. Every file the job holds closes itself on the
// way out. The file layer below does not throw: its calls say false, and
// lastFileProblem() says why.
#pragma once

#include <string>
#include <utility>

struct JobFailure {
    std::string message;
};

[[noreturn]] inline void fail(std::string message) { throw JobFailure{std::move(message)}; }
