#include "commit.h"

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "archive/fileio/checksum.h"
#include "archive/fileio/file_holders.h"
#include "archive/fileio/file_paths.h"
#include "archive/platform/letter_case.h"
#include "archive/format/archive.h"
#include "archive/format/failure.h"
#include "archive/format/kept_set.h"
#include "archive/format/messages.h"
#include "archive/workers/transfer.h"

const char* const kCommitRecord = "DATA\\zubrepack.commit";

std::string newVersionOf(const std::string& path) { return path + ".zubnew"; }

namespace {

// Every file a record may name.
const std::vector<std::string>& targets() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> t(kArchiveFiles, kArchiveFiles + kArchiveFileCount);
        for (const char* f : kArchiveFiles) t.push_back(keptPathOf(f));
        t.emplace_back(kKeptNote);
        t.emplace_back(kSetRecord);
        return t;
    }();
    return all;
}
// Records of the first kind, written by earlier versions, name each file
// by its length alone; they are still finished.
const char kMagic[] = "zubrepack commit 2\n";
const char kMagicLengthsOnly[] = "zubrepack commit 1\n";
constexpr int64_t kLongestRecord = 4096;

struct RecordEntry {
    std::string target;
    FileSum sum;
    bool checksummed = true;
};

// The record's body: the magic line, then one line per file, "PATH LENGTH CRC".
std::string recordBody(const std::vector<RecordEntry>& entries) {
    std::string body = kMagic;
    for (const RecordEntry& e : entries) {
        char crc[16];
        std::snprintf(crc, sizeof crc, " %08x\n", static_cast<unsigned>(e.sum.crc));
        body += e.target + " " + std::to_string(e.sum.length) + crc;
    }
    return body;
}

bool isNumber(const std::string& digits, const char* allowed, size_t longest) {
    return !digits.empty() && digits.size() <= longest && digits.find_first_not_of(allowed) == std::string::npos;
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
    bool checksummed = readChecksummedLines(record, kLongestRecord, kMagic, lines);
    if (!checksummed && (record.seek(0) != 0 || !readChecksummedLines(record, kLongestRecord, kMagicLengthsOnly, lines)))
        return false;
    for (const std::string& line : lines) {
        RecordEntry e;
        e.checksummed = checksummed;
        std::string rest = line;
        if (checksummed) {
            size_t blank = rest.rfind(' ');
            if (blank == std::string::npos || !isNumber(rest.substr(blank + 1), "0123456789abcdef", 8)) return false;
            e.sum.crc = static_cast<uint32_t>(std::stoul(rest.substr(blank + 1), nullptr, 16));
            rest.resize(blank);
        }
        size_t blank = rest.rfind(' ');
        if (blank == std::string::npos) return false;
        e.target = rest.substr(0, blank);
        std::string digits = rest.substr(blank + 1);
        if (!isTarget(e.target) || !isNumber(digits, "0123456789", 12)) return false;
        e.sum.length = std::stoll(digits);
        entries.push_back(e);
    }
    return !entries.empty();
}

// Whether the file at path holds what the record says: its length, and its
// checksum where the record has one (then it is read whole).
bool holdsAsRecorded(const std::string& path, const RecordEntry& e) {
    if (readableFileLength(path) != e.sum.length) return false;
    if (!e.checksummed) return true;
    File file = File::open(path, OpenMode::Read);
    return file.isOpen() && sumOf(file) == e.sum;
}

// The folder part of path, its letters folded as the file layer folds a
// name's ASCII letters ("Data" and "DATA" are one folder).
std::string folderKeyOf(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    return foldCase(cut == std::string::npos ? "" : path.substr(0, cut));
}

bool inRecordsFolder(const std::string& path) { return folderKeyOf(path) == folderKeyOf(kCommitRecord); }

// A path in each folder whose names a commit changes other than the
// record's own, those of its files, one of each.
std::vector<std::string> otherFoldersOf(const std::vector<std::string>& targets) {
    std::vector<std::string> paths, keys;
    std::string own = folderKeyOf(kCommitRecord);
    for (const std::string& t : targets) {
        std::string key = folderKeyOf(t);
        if (key == own || std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(key);
        paths.push_back(t);
    }
    return paths;
}
// The same, and the record's folder with them.
bool flushFoldersOf(const std::vector<std::string>& targets) {
    std::vector<std::string> paths = otherFoldersOf(targets);
    paths.emplace_back(kCommitRecord);
    return flushEachFolderOf(paths);
}

// Removes the file at path where there is one.
bool removeIfThere(const std::string& path) { return readableFileLength(path) < 0 || removeFile(path); }

// The folders a first repack makes for the kept set, gone again when it is
// undone: nothing is kept until its commit, and an empty zub-original\DATA
// would say otherwise. A folder that holds anything stays.
void removeKeptFoldersLeftEmpty() {
    if (readableFileLength(kKeptNote) >= 0) return;  // a kept set's folders: not ours to remove
    if (removeEmptyFolder(kKeptData) || !isDirectory(kKeptData)) removeEmptyFolder(kKeptFolder);
}

}  // namespace

ArchiveCommit::~ArchiveCommit() {
    if (recorded_) return;
    for (Version& v : versions_) {
        if (v.file) v.file->close();
        removeFile(v.path);  // what stays is removed by the next start
    }
    if (!versions_.empty()) removeKeptFoldersLeftEmpty();
}

File& ArchiveCommit::makeNewVersion(const std::string& target) {
    std::string path = newVersionOf(target);
    if (!makeFoldersFor(path)) fail(couldNotOpen(path), path, lastFileProblem());
    Version v{target, path, std::make_unique<File>(File::open(path, OpenMode::Create)), {}};
    if (!v.file->isOpen()) fail(couldNotOpen(path), path, v.file->problem());
    // A file that replaces another keeps its rights: a group's set stays the group's.
    if (readableFileLength(target) >= 0 && !v.file->takeRightsOf(target)) {
        FileProblem problem = lastFileProblem();
        v.file->close();
        removeFile(path);
        fail(couldNotOpen(path), path, problem);
    }
    v.file->writeBackEarly();
    v.file->checksumWrites();
    versions_.push_back(std::move(v));
    return *versions_.back().file;
}

bool ArchiveCommit::makeNewVersionAsLinkOf(const std::string& target, const std::string& source, const FileSum& sum) {
    std::string path = newVersionOf(target);
    if (!makeFoldersFor(path) || !removeIfThere(path) || !linkFile(source, path)) return false;
    versions_.push_back(Version{target, path, nullptr, sum});
    return true;
}

void ArchiveCommit::makeNewVersionAsCopyOf(const std::string& target, File& source, const std::string& sourcePath) {
    File& copy = makeNewVersion(target);
    if (source.seek(0) != 0) fail(couldNotRead(sourcePath), sourcePath, source.problem());
    switch (streamBytes(source, copy, -1)) {
        case CopyResult::Ok: return;
        case CopyResult::ReadFailed: fail(couldNotRead(sourcePath), sourcePath, source.problem());
        case CopyResult::WriteFailed: break;
    }
    fail(couldNotWrite(newVersionOf(target)), newVersionOf(target), copy.problem());
}

ArchiveCommit::Version* ArchiveCommit::versionOf(const std::string& target) {
    for (Version& v : versions_)
        if (v.target == target) return &v;
    return nullptr;
}

FileSum ArchiveCommit::sumOf(const std::string& target) {
    Version* v = versionOf(target);
    if (!v) return {};
    if (!v->file) return v->sum;
    int64_t length = v->file->size();
    int64_t crc = v->file->writtenChecksum();
    if (length < 0) return {};
    FileSum sum{length, static_cast<uint32_t>(crc), {}};
    if (crc < 0) {
        // Not written in order (the table's ranges go in after its copy): read back.
        int64_t at = v->file->position();
        sum = ::sumOf(*v->file);
        if (v->file->seek(at) != at) return {};
    }
    sum.stamp = v->file->stamp();
    return sum;
}

void ArchiveCommit::commit(const std::vector<File*>& old) {
    // Every new version's write-back started before the sums are taken
    // (the table's is read back), so that the flushes below find it under way.
    for (Version& v : versions_)
        if (v.file) v.file->startFlush();
    std::vector<RecordEntry> entries;
    std::vector<File*> files;
    std::vector<const Version*> fileVersions;
    for (Version& v : versions_) {
        if (v.file) v.sum = sumOf(v.target);
        if (v.sum.length < 0) fail(couldNotWrite(v.path), v.path, lastFileProblem());
        entries.push_back({v.target, v.sum, true});
        if (v.file) files.push_back(v.file.get()), fileVersions.push_back(&v);
    }

    // The new versions, and the names of those in other folders than the
    // record's, reach the disk before the record is made, all in one wait
    // (their order among themselves does not matter): a file system that
    // makes a file's name durable with its flush (btrfs) would otherwise
    // have the record name versions it lost. Those beside the record reach
    // it with the record's folder.
    std::vector<std::string> changed;
    for (const Version& v : versions_) changed.push_back(v.target);
    int failed = File::flushAllAtOnce(files, otherFoldersOf(changed));
    if (failed >= 0 && static_cast<size_t>(failed) < files.size()) {
        const std::string& path = fileVersions[static_cast<size_t>(failed)]->path;
        fail(couldNotWrite(path), path, lastFileProblem());
    }
    if (failed >= 0) fail(couldNotWrite(kCommitRecord), kCommitRecord, lastFileProblem());

    File record = File::open(kCommitRecord, OpenMode::Create);
    if (!record.isOpen()) fail(couldNotOpen(kCommitRecord), kCommitRecord, record.problem());
    std::string body = recordBody(entries);
    std::string bytes = withChecksumLine(body);
    // The record's own name reaches the disk with its folder; only then
    // does it count. Its bytes and its name go together: a name that
    // reached the disk without them names a record cut short, which counts
    // as none.
    if (!record.write(bytes.data(), bytes.size()) || File::flushAllAtOnce({&record}, {kCommitRecord}) >= 0) {
        FileProblem cause = lastFileProblem();  // before the clean-up's own calls
        record.close();
        removeFile(kCommitRecord);
        fail(couldNotWrite(kCommitRecord), kCommitRecord, cause);
    }
    recorded_ = true;

    // From here on the set is taken by the record alone.
    for (File* f : old) f->close();
    for (Version& v : versions_)
        if (v.file && !v.file->close()) fail(couldNotWrite(v.path), v.path, v.file->problem());
    // The versions in other folders than the record's go first, so that
    // their folders' flush goes on while the rest are replaced; each
    // group's at once, in any order, since the record finishes any of
    // them (a replacement that frees the old file's blocks takes a while
    // here).
    auto replace = [this](bool besideRecord) {
        std::vector<std::pair<std::string, std::string>> moves;
        for (const Version& v : versions_)
            if (inRecordsFolder(v.target) == besideRecord) moves.emplace_back(v.path, v.target);
        int unmade = replaceEachAtOnce(moves);
        if (unmade < 0) return;
        const std::string& target = moves[static_cast<size_t>(unmade)].second;
        fail(couldNotWrite(target), target, lastFileProblem());
    };
    replace(false);
    FolderFlush others(otherFoldersOf(changed));
    replace(true);
    bool ownFlushed = flushFolderOf(kCommitRecord);
    FileProblem ownProblem = lastFileProblem();
    if (!others.finish()) fail(couldNotWrite(ArchivePaths::entryIndex), ArchivePaths::entryIndex, lastFileProblem());
    if (!ownFlushed) fail(couldNotWrite(ArchivePaths::entryIndex), ArchivePaths::entryIndex, ownProblem);
    record.close();
    if (!removeFile(kCommitRecord) || !flushFolderOf(kCommitRecord))
        fail(couldNotWrite(kCommitRecord), kCommitRecord, lastFileProblem());
}

Recovered recoverInterruptedRepack(const std::function<void(const std::string&)>& say) {
    bool hasRecord = readableFileLength(kCommitRecord) >= 0;
    bool hasNewVersion = false;
    for (const std::string& t : targets()) hasNewVersion = hasNewVersion || readableFileLength(newVersionOf(t)) >= 0;
    if (!hasRecord && !hasNewVersion) return Recovered::Nothing;
    // What it puts right lies in these folders, whichever job starts.
    refuseFoldersElsewhere({ArchivePaths::dataFolder, kKeptFolder, kKeptData});

    // A repack at work holds the index until its record is complete, and
    // the record from then on: whoever cannot have them leaves them alone.
    File index = File::open(ArchivePaths::entryIndex, OpenMode::Read);
    if (!index.isOpen() && readableFileLength(ArchivePaths::entryIndex) >= 0)
        fail(toolAtWork(otherHolderOf({ArchivePaths::entryIndex})));
    File record = File::open(kCommitRecord, OpenMode::Read);
    if (!record.isOpen() && readableFileLength(kCommitRecord) >= 0) fail(toolAtWork(otherHolderOf({kCommitRecord})));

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
            bool fresh = readableFileLength(newVersionOf(e.target)) >= 0;
            if (!holdsAsRecorded(fresh ? newVersionOf(e.target) : e.target, e))
                fail(cannotFinishRepack(newVersionOf(e.target)));
            if (fresh) toReplace.push_back(&e);
        }
        for (const RecordEntry* e : toReplace)
            if (!replaceFile(newVersionOf(e->target), e->target))
                fail(couldNotWrite(e->target), e->target, lastFileProblem(), kFinishLater);
        std::vector<std::string> changed;
        for (const RecordEntry& e : entries) changed.push_back(e.target);
        if (!flushFoldersOf(changed))
            fail(couldNotWrite(ArchivePaths::entryIndex), ArchivePaths::entryIndex, lastFileProblem());
    } else {
        say(kUndoingRepack);
        for (const std::string& t : targets())
            if (!removeIfThere(newVersionOf(t)))
                fail(couldNotWrite(newVersionOf(t)), newVersionOf(t), lastFileProblem());
        removeKeptFoldersLeftEmpty();
    }
    record.close();
    if (hasRecord && !removeFile(kCommitRecord)) fail(couldNotWrite(kCommitRecord), kCommitRecord, lastFileProblem());
    if (!flushFolderOf(kCommitRecord)) fail(couldNotWrite(kCommitRecord), kCommitRecord, lastFileProblem());
    return committed ? Recovered::Finished : Recovered::Undone;
}

int64_t roomForCommit(int64_t newVersionBytes) { return newVersionBytes + kLongestNote + kLongestRecord; }

RepackRoom repackRoomNow() {
    return {freeSpace("."), freeSpace(ArchivePaths::dataFolder),
            std::max<int64_t>(0, readableFileLength(ArchivePaths::scratchCopy))};
}

int64_t repackSpaceMissing(int64_t commitBytes, int64_t tailBytes) {
    return repackSpaceMissing(commitBytes, tailBytes, repackRoomNow());
}

int64_t repackSpaceMissing(int64_t commitBytes, int64_t tailBytes, const RepackRoom& room) {
    int64_t neededHere = commitBytes + std::max<int64_t>(0, tailBytes - room.scratchThere);
    return std::max(room.freeHere >= 0 ? neededHere - room.freeHere : 0,
                    room.freeInData >= 0 ? commitBytes - room.freeInData : 0);
}
