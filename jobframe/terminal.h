// The terminal front end: runs the job at once in the working directory.
// On a terminal that takes ANSI escapes it draws a live panel in place of
// the window; otherwise it prints plain lines that logs and scripts can
// follow, and with -q neither. Notes and errors go to standard error.
#pragma once

#include "program.h"

// Exit status: 0 after a finished job, 1 after a failed one or when standard
// output could not be written (a closed pipe during the job excepted), 2 for
// a usage error (no file is touched then), 130 or 143 when Ctrl-C or SIGTERM
// stopped the job (stop_request.h).
int runTerminal(const ProgramFace& face, int argc, char** argv);
