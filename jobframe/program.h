// What tells the two programs apart for the front ends: names, captions,
// the two framed panels and the job.
#pragma once

#include "job_reporter.h"

enum class PanelKind { ShapeGauge, TextGauge, TextBar };

struct PanelFace {
    const char* caption;
    PanelKind kind;
};

struct ProgramFace {
    const char* name;     // "zubunpack"
    const char* caption;  // window caption
    const char* summary;  // one paragraph for --help
    PanelFace panels[2];  // top to bottom
    // The two tools were never quite alike: the unpacker's window is one
    // pixel taller and waits longer before it closes. Both stay as modders
    // know them; the layout inside is the same for both.
    int outerHeight;   // window height, frame and title bar included
    int closeDelayMs;  // after a finished job
    void (*job)(JobReporter& reporter);
    // The job stops cleanly when asked (stop_request.h): the terminal
    // program then turns Ctrl-C and SIGTERM into such a request.
    bool stopsWhenAsked;
};

// The application's title: the executable's file name without folder and
// extension, every letter after the first in lower case.
std::string applicationTitle(const std::string& executablePath);

// The text an escaped exception is shown with: its message, with "."
// appended when the last character sorts after ".".
std::string exceptionDisplayText(const std::string& message);
