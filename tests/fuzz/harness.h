// What the fuzz targets share: writing a set into the working directory,
// a reporter that keeps count, and a check that aborts with a reason.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fuzzset.h"
#include "jobframe/job_reporter.h"

class CountingReporter : public JobReporter {
public:
    int errors = 0;
    int finishes = 0;
    bool callAfterEnd = false;
    void setStatus(const std::string&) override { noteCall(); }
    void showError(const std::string&) override {
        noteCall();
        ++errors;
    }
    void setGauge(Gauge, int) override { noteCall(); }
    void setBarRange(int32_t, int32_t) override { noteCall(); }
    void setBarPosition(int32_t) override { noteCall(); }
    void note(const JobNote&) override { noteCall(); }
    void finish() override {
        noteCall();
        ++finishes;
    }

private:
    void noteCall() { callAfterEnd = callAfterEnd || errors > 0 || finishes > 0; }
};

void writeFuzzSet(const std::vector<FuzzFile>& files);
// Contents of every plain file below the working directory, and each folder
// as "name/".
std::map<std::string, std::string> treeNow();
std::map<std::string, std::string> archiveNow();  // the four DATA files
[[noreturn]] void fail(const std::string& why);
// A job's report must be one ending: a finish or one error, nothing after.
void checkOneEnding(const CountingReporter& r);

// True when the tree holds what an interrupted repack leaves (a commit
// record or a new version), which the next start of either tool puts right
// by changing the archive set.
bool hasRepackLeftovers(const std::map<std::string, std::string>& tree);
