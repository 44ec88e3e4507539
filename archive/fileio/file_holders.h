// Who else holds a file open, for a job that must refuse while another
// program does.
#pragma once

#include <string>
#include <vector>

#include "archive/platform/holders.h"
#include "file.h"

// Another process that holds one of the files at paths open
// (archive/platform/holders.h), for files this process holds open, held[i] the file at
// paths[i]: when each is its file's only opening, none is held by another
// and no process is looked through.
FileHolder otherHolderOf(const std::vector<std::string>& paths, const std::vector<File*>& held);
