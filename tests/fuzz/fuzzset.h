// The archive sets the job fuzzers run on: a container of the files of one
// working directory (the archive set, both lists, loose members), which our
// generator's sets seed and libFuzzer mutates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzFile {
    std::string path;  // relative, "/" as separator; only the paths below are ever written
    std::string bytes;
};

// Records of [kind u8][name length u8][name][length u32 LE][bytes]; kinds
// 0-5 are DATA/ext.idx, DATA/zubdata.idx, DATA/txt.zub, DATA/shp.zub,
// txtlist.txt, shplist.txt; 6 and 7 a loose text or shape member by name.
// A record cut short takes what is left; a member name that could leave its
// folder is dropped, so the harness itself never writes outside.
std::vector<FuzzFile> parseFuzzSet(const uint8_t* data, size_t size);
std::string packFuzzSet(const std::vector<FuzzFile>& files);

// The files of the working directory that the container can hold.
std::vector<FuzzFile> readFuzzSet(const std::string& dir);

// A folder for one run: made empty inside sandbox/, which holds nothing
// else, so that anything a job writes outside it shows.
struct FuzzSandbox {
    std::string root;  // the sandbox
    std::string work;  // root + "/work", the working directory of a run
    FuzzSandbox();
    std::string home;  // the working directory before fresh()
    void fresh();      // empties work and makes it the working directory
    void leave();      // back to home, so that libFuzzer's relative paths hold
    // Every path below root other than work's own tree; should be empty.
    std::vector<std::string> strays() const;
};
