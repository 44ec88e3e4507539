// CRC-32 (the polynomial of zip and PNG), fast enough to run over every byte
// a repack writes and every byte of the archive set it checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Continues crc (0 for none yet) over n bytes at data.
uint32_t crc32Update(uint32_t crc, const void* data, size_t n);
inline uint32_t crc32Of(const std::string& bytes) { return crc32Update(0, bytes.data(), bytes.size()); }
