/*
 * Turns each reporter call into one line of text in calls, in the order the job makes them, so
 * that a test compares a whole run with a list of strings. A note is also stored as it came, since
 * its weight and brief do not fit the line. The queries read those two lists afterwards: only cuts
 * a prefix off the matching lines, and errorText, and through it error, take the first error from
 * there.
 */
#include "recording_reporter.h"

void RecordingReporter::setStatus(const std::string& text) { calls.push_back("status " + text); }
void RecordingReporter::showError(const std::string& text) { calls.push_back("error " + text); }
void RecordingReporter::setGauge(Gauge which, int percent) {
    calls.push_back(std::string("gauge ") + (which == Gauge::Shape ? "shp " : "txt ") +
                    std::to_string(percent));
}
void RecordingReporter::setBarRange(int32_t minimum, int32_t maximum) {
    calls.push_back("range " + std::to_string(minimum) + " " + std::to_string(maximum));
}
void RecordingReporter::setBarPosition(int32_t position) {
    calls.push_back("position " + std::to_string(position));
}
void RecordingReporter::note(const JobNote& note) {
    calls.push_back("note " + note.text);
    notes.push_back(note);
}
void RecordingReporter::finish() { calls.push_back("finish"); }

std::vector<std::string> RecordingReporter::only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c.substr(prefix.size()));
    return out;
}

std::string RecordingReporter::errorText() const {
    std::vector<std::string> errors = only("error ");
    return errors.empty() ? "" : errors.front();
}

std::string RecordingReporter::error() const {
    std::string text = errorText();
    // Without a newline find gives npos, and substr then returns the whole text, so one-line and
    // empty messages pass through.
    return text.substr(0, text.find('\n'));
}

bool RecordingReporter::finished() const { return !calls.empty() && calls.back() == "finish"; }

std::vector<std::string> RecordingReporter::weighedNotes() const {
    std::vector<std::string> out;
    for (const JobNote& n : notes)
        out.push_back(n.weight == JobNote::Weight::Heeded ? "heeded " + n.text + " | " + n.brief : "told " + n.text);
    return out;
}

RecordingReporter runJob(void (*job)(JobReporter&)) {
    RecordingReporter r;
    job(r);
    return r;
}
