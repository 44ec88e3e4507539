// A program on the real window layer whose job runs out of memory, so that
// the exception display can be checked under Wine.
#include <windows.h>

#include <new>

#include "jobframe/window.h"

namespace {
void throwingJob(JobReporter& reporter) {
    reporter.setStatus("About to run out of memory");
    throw std::bad_alloc();
}

const ProgramFace kThrowFace = {
    "Zubthrow", "Zub thrower", "", {{"Shapes", PanelKind::ShapeGauge}, {"Texts", PanelKind::TextGauge}},
    169,        1000,          &throwingJob, false,
};
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) { return runWindow(kThrowFace, showCommand); }
