// Checksums: CRC-32 (the polynomial of zip and PNG) for the small texts
// that end with a checksum line, and CRC-32C, which the processor computes
// by itself where it can (SSE 4.2: several GB/s), for every byte a repack
// writes and every archive file it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"

// Each continues crc (0 for none yet) over n bytes at data.
uint32_t crc32Update(uint32_t crc, const void* data, size_t n);
uint32_t crc32cUpdate(uint32_t crc, const void* data, size_t n);
// CRC-32C without the processor's instruction, for the tests to hold the
// two against each other.
uint32_t crc32cInSoftware(uint32_t crc, const void* data, size_t n);
inline uint32_t crc32Of(const std::string& bytes) { return crc32Update(0, bytes.data(), bytes.size()); }

// Small texts that end with the line "crc32 XXXXXXXX" of everything before
// it, so that one cut short or changed by hand reads as none: the commit
// record and the kept set's note.
std::string withChecksumLine(std::string body);
// That line for a body whose CRC-32 is crc, for a text written in steps.
std::string checksumLine(uint32_t crc);
// The lines of such a text in file after its first line, which must be
// magic ("zubrepack commit 1\n"); false when the file is longer than most
// bytes, cannot be read, is not whole or is of another kind.
bool readChecksummedLines(File& file, int64_t most, const std::string& magic, std::vector<std::string>& lines);
// The same, read in steps of step bytes and handed to each line by line as
// they come (without its end), for a text too long to hold whole: a line
// split between two steps is put together first. The checksum line, the
// last, is known only at the end: every line has been handed on by then,
// so the caller takes nothing from them before a true return. False also
// where each returns false.
bool readChecksummedLinesInSteps(File& file, int64_t most, const std::string& magic,
                                 const std::function<bool(std::string_view line)>& each,
                                 size_t step = size_t{64} * 1024);
