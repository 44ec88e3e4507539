#include "kept_set.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "archive.h"
#include "archive/fileio/checksum.h"

const char* const kKeptFolder = "zub-original";
const char* const kKeptNote = "zub-original\\sums.txt";
const char* const kKeptData = "zub-original\\DATA";
const char* const kArchiveFiles[kArchiveFileCount] = {ArchivePaths::categoryTable, ArchivePaths::entryIndex,
                                                      ArchivePaths::textBlob, ArchivePaths::shapeBlob};

const int64_t kLongestNote = 4096;

namespace {
const char kMagic[] = "zub-original 1\n";

// "kept PATH LENGTH CRC", or "wrote PATH LENGTH CRC VOLUME FILE WRITTEN".
std::string sumLine(const char* what, const char* path, const FileSum& sum, bool stamped) {
    char line[128];
    int n = std::snprintf(line, sizeof line, " %lld %08x", static_cast<long long>(sum.length),
                          static_cast<unsigned>(sum.crc));
    if (stamped)
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %llx %llx %lld",
                      static_cast<unsigned long long>(sum.stamp.volume), static_cast<unsigned long long>(sum.stamp.file),
                      static_cast<long long>(sum.stamp.written));
    return std::string(what) + " " + path + line + "\n";
}

// "WHAT PATH LENGTH CRC" for the file at index i, as sumLine writes it.
bool readSumLine(const std::string& line, const char* what, int i, FileSum& sum, bool stamped) {
    std::string start = std::string(what) + " " + kArchiveFiles[i] + " ";
    if (line.rfind(start, 0) != 0) return false;
    long long length = -1, written = 0;
    unsigned crc = 0;
    unsigned long long volume = 0, file = 0;
    char tail = 0;
    const char* rest = line.c_str() + start.size();
    int fields = stamped ? std::sscanf(rest, "%lld %8x %llx %llx %lld%c", &length, &crc, &volume, &file, &written, &tail)
                         : std::sscanf(rest, "%lld %8x%c", &length, &crc, &tail);
    if (fields != (stamped ? 5 : 2) || length < 0) return false;
    sum = {length, crc, {volume, file, written}};
    return true;
}
}  // namespace

bool SetSums::operator==(const SetSums& o) const {
    for (int i = 0; i < kArchiveFileCount; ++i)
        if (files[i] != o.files[i]) return false;
    return true;
}

std::string keptPathOf(const std::string& archivePath) {
    return std::string(kKeptData) + "\\" + baseName(archivePath);
}

std::string keptNoteText(const KeptNote& note) {
    std::string body = kMagic;
    for (int i = 0; i < kArchiveFileCount; ++i) body += sumLine("kept", kArchiveFiles[i], note.kept.files[i], false);
    for (int i = 0; i < kArchiveFileCount; ++i) body += sumLine("wrote", kArchiveFiles[i], note.wrote.files[i], true);
    return withChecksumLine(body);
}

bool readKeptNote(KeptNote& note) {
    File file = File::open(kKeptNote, OpenMode::Read);
    std::vector<std::string> lines;
    if (!readChecksummedLines(file, kLongestNote, kMagic, lines)) return false;
    if (lines.size() != 2 * kArchiveFileCount) return false;
    KeptNote read;
    for (int i = 0; i < kArchiveFileCount; ++i)
        if (!readSumLine(lines[static_cast<size_t>(i)], "kept", i, read.kept.files[i], false) ||
            !readSumLine(lines[static_cast<size_t>(i + kArchiveFileCount)], "wrote", i, read.wrote.files[i], true))
            return false;
    note = read;
    return true;
}

FileSum sumOf(File& file) {
    constexpr size_t kStep = size_t{256} * 1024;
    if (file.seek(0) != 0) return {};
    std::unique_ptr<char[]> buffer(new char[kStep]);  // not zero-filled: each page a read fills is touched once
    FileSum sum{0, 0, {}};
    for (;;) {
        size_t got = file.read(buffer.get(), kStep);
        sum.crc = crc32cUpdate(sum.crc, buffer.get(), got);
        sum.length += static_cast<int64_t>(got);
        if (got < kStep) break;
    }
    if (file.failed()) return {};
    return sum;
}
