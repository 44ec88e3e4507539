// The desktop front end: the program's one window, which starts the job by
// itself shortly after it first receives the focus, shows its progress and
// closes itself after a finished job.
#pragma once

#include "program.h"

// Control ids, so that a test driver can tell the controls by their names.
enum ControlId {
    kStatusBar1 = 101,
    kGroupBox1 = 201,  // the shape panel
    kGroupBox2 = 202,  // the text panel
    kCGauge1 = 301,
    kCGauge2 = 302,
    kProgressBar1 = 401,
};

// Runs the window's message loop until it closes. Returns 0 after a
// finished job and 1 otherwise. showCommand is the start-up show state.
int runWindow(const ProgramFace& face, int showCommand);
