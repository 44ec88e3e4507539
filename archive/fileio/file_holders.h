// Who else holds a file open, for a job that must refuse while another
// program does.
#pragma once

#include <string>
#include <vector>

#include "file.h"

// Another process that holds one of the files at paths open, as far as
// this system lets us see: on Linux any process under /proc whose open
// files we may look at, whatever locks it takes or not; on Windows none is
// looked for, since the system itself refuses our exclusive open of a file
// that another program has open. pid 0 when none is seen.
struct FileHolder {
    int pid = 0;
    std::string program;
    std::string path;  // which of paths it holds
};
FileHolder otherHolderOf(const std::vector<std::string>& paths);
// The same for files this process holds open, held[i] the file at
// paths[i]: when each is its file's only opening, none is held by another
// and no process is looked through.
FileHolder otherHolderOf(const std::vector<std::string>& paths, const std::vector<File*>& held);
