/*
 * Describes the repacker to the front ends as plain data, matched to ProgramFace's fields by
 * position, so the values must keep the struct's order.
 */
#include "face.h"

#include "repack_job.h"

const ProgramFace kRepackerFace = {
    "zubrepack",
    "Zub repacker",
    "Puts the loose files txt\\NAME.txt and shp\\NAME.shp back into the archive\n"
    "set in DATA\\, in the order of txtlist.txt and shplist.txt. A text or shape\n"
    "is added by putting its file in place and its name in the list, and removed\n"
    "by deleting its line.",
    {{"Updating txt...", PanelKind::TextBar}, {"Repacking shp...", PanelKind::ShapeGauge}},
    168,
    600,
    &RepackJob::run,
    true,
};
