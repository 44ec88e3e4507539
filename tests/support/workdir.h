// A fresh temporary folder that is the working directory for one test.
#pragma once

#include <map>
#include <string>

class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

// Relative to the working directory, "/" as separator.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// Every plain file below the working directory with its contents, and
// every folder (as "name/" with empty contents): what a run leaves behind.
// Files over 16 MiB stand by their size and time of writing.
std::map<std::string, std::string> snapshot();
