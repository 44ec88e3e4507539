// A second unpack loses no edit: a loose file that the unpack would replace
// and that holds other bytes than the ones it will write (an edit not yet
// repacked, a file the unpack did not make) is first moved into a folder of
// its own, unpack-backup\YYYYMMDD-HHMMSS, under the same relative path. A
// file that already holds those bytes stays; nothing is made until the
// first file is kept, so a fresh folder costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "archive/fileio/file.h"

class UnpackBackup {
public:
    // Keeps the file at path unless it holds exactly the size bytes at
    // bytes; true when it does (then it stays where it is). Stops the job
    // when the file cannot be kept.
    bool keepIfChanged(const std::string& path, const char* bytes, size_t size);
    // The same for size bytes that stand in blob from its current position;
    // the position is left undefined.
    bool keepIfChanged(const std::string& path, File& blob, size_t size);

    // An unpack cut off before this one, which began at began (a file
    // stamp's time): a file written since then that is a cut-short copy of
    // the bytes this unpack writes there is that unpack's own unfinished
    // work, written anew and not kept.
    void passOverCutShortSince(int64_t began) { cutOffBegan_ = began; }

    int64_t kept() const { return kept_; }
    int64_t rewritten() const { return rewritten_; }
    // "unpack-backup\20261216-153000", or "" while nothing is kept.
    const std::string& folder() const { return folder_; }
    // "3 changed files kept in unpack-backup\20261216-153000", or "".
    std::string note() const;

private:
    bool keep(const std::string& path, size_t size, const std::function<const char*(size_t at, size_t n)>& expected);
    std::string folder_;  // made with the first file kept
    int64_t kept_ = 0;
    int64_t cutOffBegan_ = 0;  // 0: no unpack was cut off
    int64_t rewritten_ = 0;
};
