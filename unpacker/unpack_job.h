// Takes every shape and text member out of the archive set into shp\ and
// txt\, with the name lists shplist.txt and txtlist.txt in entry order.
#pragma once

#include "jobframe/job_reporter.h"

class UnpackJob {
public:
    // Runs to the end (then calls finish) or to the first failure (then
    // shows its message and returns).
    static void run(JobReporter& reporter);
};
