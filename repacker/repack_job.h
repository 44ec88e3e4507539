// Puts the loose members back into the archive set in the order of the two
// name lists: writes new versions of the text and shape blobs and of the
// index (the text entries, the shape entries, then the rest of the old
// index), and of the category table with its ranges shifted by the changes
// of the counts; the commit then makes them the set. The first repack keeps
// the game's own set in zub-original as part of the same commit.
#pragma once

#include "jobframe/job_reporter.h"

class RepackJob {
public:
    // Checks everything it can before the first write, so that a repack that
    // cannot go through leaves the archive set as it was; then runs to the
    // end (and calls finish) or to the first failure (and shows it).
    static void run(JobReporter& reporter);
};
