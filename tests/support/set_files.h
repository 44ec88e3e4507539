// The archive set's files as the tests look at them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

using Files = std::map<std::string, std::string>;

// The four archive files in folder ("DATA", or the kept set's
// "zub-original/DATA"), by their names there ("ext.idx", ...), with their
// bytes; "<missing>" for one that is not there.
Files archiveFiles(const std::string& folder = "DATA");

// Rewrites the file at path with what change makes of its bytes.
void edit(const std::string& path, const std::function<std::string(std::string)>& change);

// The low 32 bits of v as the set's files hold a number: four bytes, the
// lowest first (a signed one as its two's complement).
std::string word(int64_t v);
