// Puts the loose members back into the archive set in the order of the two
// name lists: writes new versions of the text and shape blobs and of the
// index (the text entries, the shape entries, then the rest of the old
// index), and of the category table with its ranges shifted by the changes
// of the counts; the commit then makes them the set. The first repack keeps
// the game's own set in zub-original as part of the same commit.
#pragma once

#include <cstddef>

#include "jobframe/job_reporter.h"

namespace repack_checks {
// A set of this many members or more (texts and shapes) is checked while it
// is packed; a smaller one whole before (a refusal there comes before any
// progress of the packing is shown, with nothing written, and the pass
// costs it under a millisecond). The tests set it lower, to put a small set
// through the checks beside the packing too.
constexpr size_t kBesideFrom = 256;
size_t besideFrom();
void setBesideFrom(size_t n);
}  // namespace repack_checks

class RepackJob {
public:
    // Checks everything before the commit (a small set before the first
    // write, a large one while it is packed), so that a repack that cannot
    // go through leaves the archive set as it was; then runs to the end (and
    // calls finish) or to the first failure (and shows it).
    static void run(JobReporter& reporter);
};
