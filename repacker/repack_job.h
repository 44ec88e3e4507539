// Puts the loose members back into the archive set in the order of the two
// name lists: rebuilds the text blob and entries, carries the rest of the
// index over behind them, shifts the category table by the change of the
// text count, and rebuilds the shape blob and entries in place.
#pragma once

#include "jobframe/job_reporter.h"

class RepackJob {
public:
    // Checks everything it can before the first write, so that a repack that
    // cannot go through leaves the archive set as it was; then runs to the
    // end (and calls finish) or to the first failure (and shows it).
    static void run(JobReporter& reporter);
};
