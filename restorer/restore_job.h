// Puts the game's own archive set, kept in zub-original by the first
// repack, back into DATA through the repack's commit, so that a cut-off
// leaves the modded set or the game's own, never a mix. The kept set stays,
// and so do the lists and loose files: the next repack applies the mod
// again.
#pragma once

#include "jobframe/job_reporter.h"

class RestoreJob {
public:
    // Checks the kept set against its note and holds the archive files
    // before the first write; then runs to the end (and calls finish) or to
    // the first failure (and shows it).
    static void run(JobReporter& reporter);
};
