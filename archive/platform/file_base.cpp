/*
 * Keeps one FileProblem for each thread; noteProblem() replaces both fields, so no old detail
 * stays beside a new trouble.
 */
#include "file_base.h"

#include <utility>

namespace {
thread_local FileProblem lastProblem;
}  // namespace

void noteProblem(FileTrouble trouble, std::string detail) {
    lastProblem.trouble = trouble;
    lastProblem.detail = std::move(detail);
}

const FileProblem& lastFileProblem() { return lastProblem; }
