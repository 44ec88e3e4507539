#include "face.h"

#include "repack_job.h"

const ProgramFace kRepackerFace = {
    "zubrepack",
    "Zub repacker",
    "Puts the loose files txt\\NAME.txt and shp\\NAME.shp back into the archive\n"
    "set in DATA\\, in the order of txtlist.txt and shplist.txt. Texts may be\n"
    "added or removed in txtlist.txt; shplist.txt must keep its number of shapes.",
    {{"Updating txt...", PanelKind::TextBar}, {"Repacking shp...", PanelKind::ShapeGauge}},
    168,
    600,
    &RepackJob::run,
    true,
};
