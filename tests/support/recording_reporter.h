// A JobReporter that writes down every call, for checking a job's sequence.
#pragma once

#include <string>
#include <vector>

#include "jobframe/job_reporter.h"

class RecordingReporter : public JobReporter {
public:
    // One line per call: "status TEXT", "error TEXT", "gauge shp N",
    // "gauge txt N", "range MIN MAX", "position N", "note TEXT", "finish".
    std::vector<std::string> calls;
    // Every note as the job gave it, with its weight and brief.
    std::vector<JobNote> notes;

    void setStatus(const std::string& text) override;
    void showError(const std::string& text) override;
    void setGauge(Gauge which, int percent) override;
    void setBarRange(int32_t minimum, int32_t maximum) override;
    void setBarPosition(int32_t position) override;
    void note(const JobNote& note) override;
    void finish() override;

    // The calls that start with prefix, without it.
    std::vector<std::string> only(const std::string& prefix) const;
    // The first line of the one error shown (the message itself), or ""
    // when there was none; errorText() is all of it.
    std::string error() const;
    std::string errorText() const;
    bool finished() const;
    // Each note as "told TEXT" or "heeded TEXT | BRIEF", in turn.
    std::vector<std::string> weighedNotes() const;
};

// Runs a job against a fresh recording reporter.
RecordingReporter runJob(void (*job)(JobReporter&));
