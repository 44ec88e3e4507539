// A job's one way out at a failure: thrown where the failure is found and
// caught once, in the job's run(), which shows the message and returns.
// Every file the job holds closes itself on the way out.
#pragma once

#include <string>
#include <utility>

struct JobFailure {
    std::string message;
};

[[noreturn]] inline void fail(std::string message) { throw JobFailure{std::move(message)}; }
