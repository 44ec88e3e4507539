#include "commit.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "archive.h"
#include "checksum.h"
#include "kept_set.h"
#include "messages.h"

const char* const kCommitRecord = "DATA\\zubrepack.commit";

std::string newVersionOf(const std::string& path) { return path + ".zubnew"; }

namespace {

// Every file a record may name.
const std::vector<std::string>& targets() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> t(kArchiveFiles, kArchiveFiles + kArchiveFileCount);
        for (const char* f : kArchiveFiles) t.push_back(keptPathOf(f));
        t.emplace_back(kKeptNote);
        return t;
    }();
    return all;
}
const char kMagic[] = "zubrepack commit 1\n";
constexpr int64_t kLongestRecord = 4096;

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
    for (const std::string& t : targets())
        if (path == t) return true;
    return false;
}

// A record is committed only when it is whole (its checksum line matches
// what stands before it) and every line names a file a record may name.
bool readRecord(File& record, std::vector<RecordEntry>& entries) {
    std::vector<std::string> lines;
    if (!readChecksummedLines(record, kLongestRecord, kMagic, lines)) return false;
    for (const std::string& line : lines) {
        size_t blank = line.rfind(' ');
        if (blank == std::string::npos) return false;
        RecordEntry e{line.substr(0, blank), 0};
        std::string digits = line.substr(blank + 1);
        if (!isTarget(e.target) || digits.empty() || digits.size() > 12 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        e.length = std::stoll(digits);
        entries.push_back(e);
    }
    return !entries.empty();
}

// The folders whose names a commit changes: the index's and the table's
// (one folder on Windows, and wherever the file layer finds "Data" else).
bool flushArchiveFolders() {
    bool kept = !isDirectory(kKeptFolder) ||
                (flushFolderOf(kKeptNote) && (!isDirectory(kKeptData) || flushFolderOf(keptPathOf(ArchivePaths::textBlob))));
    return kept && flushFolderOf(ArchivePaths::entryIndex) && flushFolderOf(ArchivePaths::categoryTable);
}

// Removes the file at path where there is one.
bool removeIfThere(const std::string& path) { return readableFileLength(path) < 0 || removeFile(path); }

}  // namespace

ArchiveCommit::~ArchiveCommit() {
    if (recorded_) return;
    for (Version& v : versions_) {
        if (v.file) v.file->close();
        removeFile(v.path);  // what stays is removed by the next start
    }
}

File* ArchiveCommit::begin(const std::string& path) {
    if (!makeFoldersFor(path)) return nullptr;
    Version v{path, newVersionOf(path), std::make_unique<File>(File::open(newVersionOf(path), OpenMode::Create)), 0};
    if (!v.file->isOpen()) return nullptr;
    v.file->writeBackEarly();
    v.file->checksumWrites();
    versions_.push_back(std::move(v));
    return versions_.back().file.get();
}

bool ArchiveCommit::beginAsLinkOf(const std::string& target, const std::string& source, int64_t length) {
    std::string path = newVersionOf(target);
    if (!makeFoldersFor(path) || !removeIfThere(path) || !linkFile(source, path)) return false;
    versions_.push_back(Version{target, path, nullptr, length});
    return true;
}

std::string ArchiveCommit::beginAsCopyOf(const std::string& target, File& source, const std::string& sourcePath) {
    File* copy = begin(target);
    if (!copy) return withReason(couldNotOpen(newVersionOf(target)), newVersionOf(target));
    MemberBuffer buffer;
    int64_t size = 0;
    CopyResult copied = copyWholeFile(source, *copy, buffer, size);
    if (copied == CopyResult::ReadFailed) return withReason(couldNotRead(sourcePath), sourcePath);
    if (copied == CopyResult::WriteFailed) return withReason(couldNotWrite(newVersionOf(target)), newVersionOf(target));
    return "";
}

ArchiveCommit::Version* ArchiveCommit::versionOf(const std::string& target) {
    for (Version& v : versions_)
        if (v.target == target) return &v;
    return nullptr;
}

FileSum ArchiveCommit::sumOf(const std::string& target) {
    Version* v = versionOf(target);
    if (!v || !v->file) return {};
    int64_t length = v->file->size();
    int64_t crc = v->file->writtenChecksum();
    if (length < 0) return {};
    if (crc >= 0) return {length, static_cast<uint32_t>(crc)};
    // Not written in order (the table's ranges go in after its copy): read back.
    int64_t at = v->file->position();
    FileSum sum = ::sumOf(*v->file);
    if (v->file->seek(at) != at) return {};
    return sum;
}

std::string ArchiveCommit::commit(const std::vector<File*>& old) {
    std::vector<RecordEntry> entries;
    for (Version& v : versions_) {
        if (v.file) v.length = v.file->size();
        if (v.length < 0 || (v.file && !v.file->flush())) return couldNotWrite(v.target);
        entries.push_back({v.target, v.length});
    }

    File record = File::open(kCommitRecord, OpenMode::Create);
    if (!record.isOpen()) return couldNotOpen(kCommitRecord);
    std::string body = recordBody(entries);
    std::string bytes = withChecksumLine(body);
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
        if (v.file && !v.file->close()) return couldNotWrite(v.target);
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
    for (const std::string& t : targets()) hasNewVersion = hasNewVersion || readableFileLength(newVersionOf(t)) >= 0;
    if (!hasRecord && !hasNewVersion) return {};

    // A repack at work holds the index until its record is complete, and
    // the record from then on: whoever cannot have them leaves them alone.
    File index = File::open(ArchivePaths::entryIndex, OpenMode::Read);
    if (!index.isOpen() && readableFileLength(ArchivePaths::entryIndex) >= 0) return {Recovery::Running, kRepackRunning};
    File record = File::open(kCommitRecord, OpenMode::Read);
    if (!record.isOpen() && readableFileLength(kCommitRecord) >= 0) return {Recovery::Running, kRepackRunning};

    // Whoever puts the set right holds it to the end, as a repack does: the
    // record while a commit is finished, the index while one is undone, so
    // that a repack started meanwhile stops at once instead of losing its
    // new versions to this undo.
    std::vector<RecordEntry> entries;
    bool committed = record.isOpen() && readRecord(record, entries);
    if (committed) {
        index.close();  // Windows replaces no open file; the record holds the set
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
        for (const std::string& t : targets())
            if (!removeIfThere(newVersionOf(t))) return {Recovery::Failed, couldNotWrite(newVersionOf(t))};
    }
    record.close();
    if (hasRecord && !removeFile(kCommitRecord)) return {Recovery::Failed, couldNotWrite(kCommitRecord)};
    if (!flushFolderOf(kCommitRecord)) return {Recovery::Failed, couldNotWrite(kCommitRecord)};
    return {committed ? Recovery::Finished : Recovery::Undone, ""};
}
