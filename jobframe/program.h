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
    int closeDelayMs;     // after a finished job
    void (*job)(JobReporter& reporter);
};

// The text an escaped exception is shown with: its message, with "."
// appended when the last character sorts after ".".
std::string exceptionDisplayText(const std::string& message);
