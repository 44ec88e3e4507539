/*
 * Describes the restorer as data, with RestoreJob::run as the job that either front end starts.
 */
#include "face.h"

#include "restore_job.h"

// The shape gauge comes first: the job fills it while checking kept files, then the text gauge
// while copying.
const ProgramFace kRestorerFace = {
    "zubrestore",
    "Zub restorer",
    "Puts the game's own archive set back into DATA\\, as the first repack kept\n"
    "it in zub-original\\. The lists and loose files stay as they are, so that\n"
    "the next zubrepack applies the mod again.",
    {{"Checking zub-original...", PanelKind::ShapeGauge}, {"Restoring DATA...", PanelKind::TextGauge}},
    168,
    600,
    &RestoreJob::run,
    true,
};
