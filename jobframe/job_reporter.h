// What a job may tell its window (or terminal) while it runs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

enum class Gauge { Text, Shape };  // in the order of Category

// A line a job has to say at its end. Most are told beside "Done!" and go
// with the window. One whose result changes what the next repack packs or
// what the game's own set is (changed files moved into the backup, a set
// kept anew as the game's own) is heeded: a window shows it in a box that
// stays until OK, since a modder who started the wrong tool learns of it no
// other way; brief is the few words of it that fit a status line.
struct JobNote {
    enum class Weight { Told, Heeded };

    JobNote(std::string told) : text(std::move(told)) {}
    JobNote(const char* told) : text(told) {}
    static JobNote heeded(std::string text, std::string brief) {
        JobNote note(std::move(text));
        note.weight = Weight::Heeded;
        note.brief = std::move(brief);
        return note;
    }

    std::string text;
    Weight weight = Weight::Told;
    std::string brief;  // may be empty: the note then shows in the box alone
};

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
    // own on a terminal; in the window shown beside "Done!", or, when any
    // note is heeded, all of them in a box after the job (JobNote).
    virtual void note(const JobNote& note) = 0;
    // Last call of a job that went through: "Done!" and the close timer.
    virtual void finish() = 0;
    // Said now and then by checks that show nothing else for a long while
    // (the repack's look at every listed file), with how far they are
    // ("Checking the lists and files... 12000 of 50000 texts"): the window
    // serves its messages, so that it repaints and never counts as hung, and
    // shows it in its status line, as a terminal's panel does; plain lines,
    // for scripts, do not show it. The next setStatus replaces it.
    virtual void stillChecking(const std::string& progress) { (void)progress; }

    // A line for below the message of whatever failure ends the job, known
    // only on its way out (what an unpack had kept before it stopped):
    // runToEnd() shows it with the message.
    void addBelowFailure(const std::string& line) { belowFailure_ += "\n" + line; }
    const std::string& belowFailure() const { return belowFailure_; }

private:
    std::string belowFailure_;  // each line after a line end
};

inline int clampPercent(int percent) { return percent < 0 ? 0 : (percent > 100 ? 100 : percent); }
