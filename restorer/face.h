/*
 * Gives the terminal and window entry points one shared restorer description.
 */
#pragma once

#include "jobframe/program.h"

extern const ProgramFace kRestorerFace;
