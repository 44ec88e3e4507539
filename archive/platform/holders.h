// Who else holds a file open, as each platform lets a program see it (the
// handle's own question, with the files it holds, is in
// archive/fileio/file_holders.h).
#pragma once

#include <string>
#include <vector>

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
