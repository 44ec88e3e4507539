#include "commit.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "archive.h"
#include "messages.h"

const char* const kCommitRecord = "DATA\\zubrepack.commit";

std::string newVersionOf(const std::string& path) { return path + ".zubnew"; }

namespace {

const char* const kTargets[] = {ArchivePaths::entryIndex, ArchivePaths::categoryTable, ArchivePaths::textBlob,
                                ArchivePaths::shapeBlob};
const char kMagic[] = "zubrepack commit 1\n";
constexpr int64_t kLongestRecord = 4096;

uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string checksumLine(const std::string& body) {
    char line[32];
    std::snprintf(line, sizeof line, "crc32 %08x\n", static_cast<unsigned>(crc32(body)));
    return line;
}

struct RecordEntry {
    std::string target;
    int64_t length = 0;
};

// The record's body: the magic line, then one line per file, "PATH LENGTH".
std::string recordBody(const std::vector<RecordEntry>& entries) {
    std::string body = kMagic;
    for (const RecordEntry& e : entries) body += e.target + " " + std::to_string(e.length) + "\n";
    return body;
}

bool isTarget(const std::string& path) {
    for (const char* t : kTargets)
        if (path == t) return true;
    return false;
}

// A record is committed only when it is whole: its checksum line matches
// what stands before it, and every line names one of the archive files.
bool readRecord(File& record, std::vector<RecordEntry>& entries) {
    int64_t length = record.size();
    if (length <= 0 || length > kLongestRecord) return false;
    std::string bytes(static_cast<size_t>(length), '\0');
    if (record.read(&bytes[0], bytes.size()) != bytes.size()) return false;
    size_t last = bytes.rfind('\n', bytes.size() - 2);
    if (bytes.back() != '\n' || last == std::string::npos) return false;
    std::string body = bytes.substr(0, last + 1);
    if (bytes.substr(last + 1) != checksumLine(body) || body.rfind(kMagic, 0) != 0) return false;
    for (size_t at = std::strlen(kMagic); at < body.size();) {
        size_t end = body.find('\n', at);
        std::string line = body.substr(at, end - at);
        size_t blank = line.rfind(' ');
        if (blank == std::string::npos) return false;
        RecordEntry e{line.substr(0, blank), 0};
        std::string digits = line.substr(blank + 1);
        if (!isTarget(e.target) || digits.empty() || digits.size() > 12 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        e.length = std::stoll(digits);
        entries.push_back(e);
        at = end + 1;
    }
    return !entries.empty();
}

// The folders whose names a commit changes: the index's and the table's
// (one folder on Windows, and wherever the file layer finds "Data" else).
bool flushArchiveFolders() {
    return flushFolderOf(ArchivePaths::entryIndex) && flushFolderOf(ArchivePaths::categoryTable);
}

}  // namespace

ArchiveCommit::~ArchiveCommit() {
    if (recorded_) return;
    for (Version& v : versions_) {
        v.file->close();
        removeFile(v.path);  // what stays is removed by the next start
    }
}

File* ArchiveCommit::begin(const char* path) {
    Version v{path, newVersionOf(path), std::make_unique<File>(File::open(newVersionOf(path), OpenMode::Create)), 0};
    if (!v.file->isOpen()) return nullptr;
    v.file->writeBackEarly();
    versions_.push_back(std::move(v));
    return versions_.back().file.get();
}

std::string ArchiveCommit::commit(const std::vector<File*>& old) {
    std::vector<RecordEntry> entries;
    for (Version& v : versions_) {
        v.length = v.file->size();
        if (v.length < 0 || !v.file->flush()) return couldNotWrite(v.target);
        entries.push_back({v.target, v.length});
    }

    File record = File::open(kCommitRecord, OpenMode::Create);
    if (!record.isOpen()) return couldNotOpen(kCommitRecord);
    std::string body = recordBody(entries);
    std::string bytes = body + checksumLine(body);
    // The names of the new versions and of the record reach the disk with
    // the folder; only then does the record count.
    if (!record.write(bytes.data(), bytes.size()) || !record.flush() || !flushArchiveFolders()) {
        record.close();
        removeFile(kCommitRecord);
        return couldNotWrite(kCommitRecord);
    }
    recorded_ = true;

    // From here on the set is taken by the record alone.
    for (File* f : old) f->close();
    for (Version& v : versions_)
        if (!v.file->close()) return couldNotWrite(v.target);
    for (Version& v : versions_)
        if (!replaceFile(v.path, v.target)) return couldNotWrite(v.target);
    if (!flushArchiveFolders()) return couldNotWrite(ArchivePaths::entryIndex);
    record.close();
    if (!removeFile(kCommitRecord) || !flushFolderOf(kCommitRecord)) return couldNotWrite(kCommitRecord);
    return "";
}

Recovery recoverInterruptedRepack(const std::function<void(const std::string&)>& say) {
    bool hasRecord = readableFileLength(kCommitRecord) >= 0;
    bool hasNewVersion = false;
    for (const char* t : kTargets) hasNewVersion = hasNewVersion || readableFileLength(newVersionOf(t)) >= 0;
    if (!hasRecord && !hasNewVersion) return {};

    // A repack at work holds the index until its record is complete, and
    // the record from then on: whoever cannot have them leaves them alone.
    File index = File::open(ArchivePaths::entryIndex, OpenMode::Read);
    if (!index.isOpen() && readableFileLength(ArchivePaths::entryIndex) >= 0) return {Recovery::Running, kRepackRunning};
    File record = File::open(kCommitRecord, OpenMode::Read);
    if (!record.isOpen() && readableFileLength(kCommitRecord) >= 0) return {Recovery::Running, kRepackRunning};
    index.close();  // Windows replaces no open file

    std::vector<RecordEntry> entries;
    bool committed = record.isOpen() && readRecord(record, entries);
    if (committed) {
        say(kFinishingRepack);
        // Every file must be as the record says before the first is
        // replaced: a new version still there, of its length, or already
        // in its place.
        std::vector<const RecordEntry*> toReplace;
        for (const RecordEntry& e : entries) {
            int64_t fresh = readableFileLength(newVersionOf(e.target));
            if (fresh >= 0 ? fresh != e.length : readableFileLength(e.target) != e.length)
                return {Recovery::Failed, cannotFinishRepack(newVersionOf(e.target))};
            if (fresh >= 0) toReplace.push_back(&e);
        }
        for (const RecordEntry* e : toReplace)
            if (!replaceFile(newVersionOf(e->target), e->target)) return {Recovery::Failed, couldNotWrite(e->target)};
        if (!flushArchiveFolders()) return {Recovery::Failed, couldNotWrite(ArchivePaths::entryIndex)};
    } else {
        say(kUndoingRepack);
        for (const char* t : kTargets)
            if (!removeFile(newVersionOf(t))) return {Recovery::Failed, couldNotWrite(newVersionOf(t))};
    }
    record.close();
    if (hasRecord && !removeFile(kCommitRecord)) return {Recovery::Failed, couldNotWrite(kCommitRecord)};
    if (!flushFolderOf(kCommitRecord)) return {Recovery::Failed, couldNotWrite(kCommitRecord)};
    return {committed ? Recovery::Finished : Recovery::Undone, ""};
}
