/*
 * Describes the unpacker to the shared window: its texts, one gauge for shapes and one for texts,
 * and the job to run.
 */
#include "face.h"

#include "unpack_job.h"

const ProgramFace kUnpackerFace = {
    "zubunpack",
    "Zub unpacker",
    "Takes every text and shape member out of the archive set in DATA\\ into\n"
    "txt\\NAME.txt and shp\\NAME.shp, and writes their order to txtlist.txt and\n"
    "shplist.txt, so that zubrepack can put them back.",
    {{"Unpacking shp.zub...", PanelKind::ShapeGauge}, {"Unpacking txt.zub...", PanelKind::TextGauge}},
    169,
    1000,
    &UnpackJob::run,
    false,
};

