// What a job may tell its window (or terminal) while it runs.
#pragma once

#include <cstdint>
#include <string>

enum class Gauge { Text, Shape };  // in the order of Category

class JobReporter {
public:
    virtual ~JobReporter() = default;
    // Replaces the status line.
    virtual void setStatus(const std::string& text) = 0;
    // Shows text in a box titled "ERROR" and returns once it is dismissed.
    virtual void showError(const std::string& text) = 0;
    // Any value; the gauge shows it clamped to 0..100.
    virtual void setGauge(Gauge which, int percent) = 0;
    virtual void setBarRange(int32_t minimum, int32_t maximum) = 0;
    virtual void setBarPosition(int32_t position) = 0;
    // A line that stays, told just before finish(): printed as a line of its
    // own on a terminal, shown beside "Done!" in the window.
    virtual void note(const std::string& text) = 0;
    // Last call of a job that went through: "Done!" and the close timer.
    virtual void finish() = 0;
    // Said now and then by checks that show nothing else for a long while
    // (the repack's look at every listed file), with how far they are
    // ("Checking the lists and files... 12000 of 50000 texts"): the window
    // serves its messages, so that it repaints and never counts as hung, and
    // shows it in its status line, as a terminal's panel does; plain lines,
    // for scripts, do not show it. The next setStatus replaces it.
    virtual void stillChecking(const std::string& progress) { (void)progress; }
};

inline int clampPercent(int percent) { return percent < 0 ? 0 : (percent > 100 ? 100 : percent); }
