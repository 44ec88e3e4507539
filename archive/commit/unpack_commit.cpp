#include "unpack_commit.h"

#include <algorithm>
#include <ctime>

#include "archive/fileio/checksum.h"
#include "archive/fileio/file.h"
#include "archive/fileio/file_hints.h"
#include "archive/fileio/file_paths.h"
#include "archive/format/archive.h"
#include "archive/format/base_set.h"
#include "archive/format/failure.h"
#include "archive/format/kept_set.h"
#include "archive/format/messages.h"
#include "archive/workers/parallel.h"
#include "archive/workers/transfer.h"

const char* const kUnpackRecord = "zubunpack.commit";

namespace {

const char kMagic[] = "zubunpack commit 1\n";
// A record names at most every member of both categories.
constexpr int64_t kLongestRecord = int64_t{1} << 30;
const char kBackupFolders[] = "unpack-backup\\";

const std::vector<std::string>& categoryFolders() {
    static const std::vector<std::string> all = {filesOf(Category::Text).folder, filesOf(Category::Shape).folder};
    return all;
}
// The tools' records of DATA that an unpack writes: what its lists and
// loose files belong to, and the game's own members. Put in place by the
// same commit as the files, so that a cut-off leaves both as they were or
// both new.
const std::vector<std::string>& records() {
    static const std::vector<std::string> all = {kSetRecord, kBaseRecord};
    return all;
}
// Not the repack's name for its new version of the record (".zubnew").
std::string stagedRecordOf(const std::string& target) { return target + ".unpacknew"; }

const std::vector<std::string>& lists() {
    static const std::vector<std::string> all = {ArchivePaths::textList, ArchivePaths::shapeList};
    return all;
}

std::string wholeStagingOf(const std::string& folder) { return folder + ".zubnew"; }  // as kUnpackFolders
std::string innerStagingOf(const std::string& folder) { return folder + "\\zubnew"; }

// A file of a folder that stays: its new version waits in the folder inside.
std::string innerStagedPathOf(const std::string& target) {
    size_t cut = target.find('\\');
    if (cut == std::string::npos) return target + ".zubnew";
    return innerStagingOf(target.substr(0, cut)) + target.substr(cut);
}

bool isThere(const std::string& path) { return readableFileLength(path) >= 0 || isDirectory(path); }

// True when the file at path holds text and nothing else; false also when
// it cannot be read, and the caller then writes it anew.
bool holdsText(const std::string& path, const std::string& text) {
    File file = File::open(path, OpenMode::Read);
    return file.isOpen() && holdsExactly(file, text.data(), text.size());
}

// True where the files at a and b hold the same bytes: what a power cut
// leaves of a move whose new name reached the disk and whose old one did
// not (the flushes after the moves are of one folder after another).
bool sameBytes(const std::string& a, const std::string& b) {
    File x = File::open(a, OpenMode::Read), y = File::open(b, OpenMode::Compared);
    return x.isOpen() && y.isOpen() && x.size() == y.size() &&
           holdsSameBytes(x, a, y, b, static_cast<size_t>(x.size()));
}

// A new folder under unpack-backup named by the local date and time, with a
// number behind it when one of that second is there.
std::string newBackupFolder() {
    std::time_t now = std::time(nullptr);
    char stamp[32] = "00000000-000000";
    if (const std::tm* t = std::localtime(&now)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", t);
    std::string name = kBackupFolders + std::string(stamp);
    for (int n = 2; isThere(name); ++n) name = kBackupFolders + std::string(stamp) + "-" + std::to_string(n);
    return name;
}

// A file the system will not move across volumes is kept by a copy, and
// removed once the copy is whole and on the disk: the flushes after the
// moves are of folders, not of any file's bytes. txt, shp and unpack-backup
// are never a link or a mount (the job refuses one at its start:
// docs/links.md), so this is left for a file system that refuses a rename
// between two of its own folders.
bool copyAcross(const std::string& from, const std::string& to) {
    if (lastFileProblem().trouble != FileTrouble::OtherVolume) return false;
    {
        File source = File::open(from, OpenMode::Read);
        File copy = File::open(to, OpenMode::CreateNew);
        if (!source.isOpen() || !copy.isOpen()) return false;
        if (streamBytes(source, copy, -1) != CopyResult::Ok || !copy.flush()) {
            copy.close();
            removeFile(to);
            return false;
        }
    }
    return removeFile(from);
}

// The folders made for a first file that could not be kept, from the
// file's own up to unpack-backup if it holds nothing else.
void removeEmptyFoldersAbove(std::string path) {
    for (size_t cut; (cut = path.rfind('\\')) != std::string::npos;) {
        path.resize(cut);
        if (!removeEmptyFolder(path)) return;
    }
}

// A name of a single component, which cannot lead out of its folder.
bool isOneName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

// Where an update's version of a member whose modder's file stays waits:
// beside that member's new file, under a name no member file has.
std::string updateStagedPathOf(const std::string& target) { return innerStagedPathOf(target) + ".update"; }
// And where it is kept: in the backup folder, beside the modder's files.
std::string updateKeptPathOf(const std::string& backup, const std::string& target) {
    return backup + "\\update\\" + target;
}

struct Record {
    std::string backup;
    std::vector<std::string> folders;  // each put in place whole
    std::vector<std::string> files;    // each moved from its folder's new files
    std::vector<std::string> over;     // the same, over a file that needs no keeping
    std::vector<std::string> updates;  // an update's version, moved into the backup folder
    std::vector<std::string> records;  // a record of DATA, renamed over the old one
};

std::string recordBody(const Record& r) {
    std::string body = kMagic;
    if (!r.backup.empty()) body += "backup " + r.backup + "\n";
    for (const std::string& f : r.folders) body += "folder " + f + "\n";
    for (const std::string& f : r.files) body += "file " + f + "\n";
    for (const std::string& f : r.over) body += "over " + f + "\n";
    for (const std::string& f : r.updates) body += "update " + f + "\n";
    for (const std::string& f : r.records) body += "record " + f + "\n";
    return body;
}

// Only a whole record commits, and one names nothing but the lists, the
// category folders, their members and a backup folder.
bool readRecord(File& file, Record& r) {
    std::vector<std::string> lines;
    if (!readChecksummedLines(file, kLongestRecord, kMagic, lines)) return false;
    auto is = [](const std::vector<std::string>& all, const std::string& s) {
        return std::find(all.begin(), all.end(), s) != all.end();
    };
    for (const std::string& line : lines) {
        size_t blank = line.find(' ');
        std::string kind = line.substr(0, blank), path = blank == std::string::npos ? "" : line.substr(blank + 1);
        size_t cut = path.find('\\');
        std::string folder = path.substr(0, cut), rest = cut == std::string::npos ? "" : path.substr(cut + 1);
        if (kind == "backup" && path.rfind(kBackupFolders, 0) == 0 && isOneName(path.substr(sizeof kBackupFolders - 1)))
            r.backup = path;
        else if (kind == "folder" && is(categoryFolders(), path))
            r.folders.push_back(path);
        else if (kind == "file" && (is(lists(), path) || (is(categoryFolders(), folder) && isOneName(rest))))
            r.files.push_back(path);
        else if ((kind == "over" || kind == "update") && is(categoryFolders(), folder) && isOneName(rest))
            (kind == "over" ? r.over : r.updates).push_back(path);
        else if (kind == "record" && is(records(), path))
            r.records.push_back(path);
        else
            return false;
    }
    return true;
}

// Removes every new file the unpack may have left, and the folders that
// held them; the first that stays, or "" when none does.
std::string removeStaging() {
    // Nearly always none is there: the working folder read once for the lot.
    LooksTogether together;
    std::string stays;
    auto remove = [&stays](const std::string& path, bool removed) {
        if (!removed && stays.empty()) stays = path;
    };
    std::vector<std::string> folders;
    for (const std::string& f : categoryFolders()) {
        folders.push_back(wholeStagingOf(f));
        folders.push_back(innerStagingOf(f));
    }
    bool removedAny = false;
    for (const std::string& folder : folders) {
        if (!isDirectory(folder)) continue;
        removedAny = true;
        for (const std::string& name : plainFilesIn(folder)) remove(folder + "\\" + name, removeFile(folder + "\\" + name));
        remove(folder, removeEmptyFolder(folder));
    }
    for (const std::string& list : lists())
        if (readableFileLength(innerStagedPathOf(list)) >= 0) remove(innerStagedPathOf(list), removeFile(innerStagedPathOf(list)));
    for (const std::string& record : records())
        if (readableFileLength(stagedRecordOf(record)) >= 0)
            remove(stagedRecordOf(record), removeFile(stagedRecordOf(record)));
    // The file layer's listings still name the folders removed: what comes
    // next looks at the disk as it is now.
    if (removedAny) lookAtFoldersAfresh();
    return stays;
}

// New files beside the category folders and the lists, which a power cut
// may leave without the mark (it reaches the disk with them); those inside
// a category folder are looked for only beside a mark, and are never put
// in place unless a record names them.
bool anyStaging(bool inside) {
    for (const std::string& f : categoryFolders())
        if (isDirectory(wholeStagingOf(f)) || (inside && isDirectory(innerStagingOf(f)))) return true;
    for (const std::string& list : lists())
        if (readableFileLength(innerStagedPathOf(list)) >= 0) return true;
    for (const std::string& record : records())
        if (readableFileLength(stagedRecordOf(record)) >= 0) return true;
    return false;
}

// The message, the file it is about where the message does not name it,
// why, and what to do.
[[noreturn]] void failLater(const std::string& message, const std::string& path, const FileProblem& problem) {
    std::string named = message.find(path) == std::string::npos ? message + "\n" + path : message;
    fail(named, path, problem, kFinishUnpackLater);
}

// Moves the file at target into the backup folder, made with the first.
void keepAside(const std::string& target, std::string& backup, int64_t& kept) {
    if (backup.empty()) backup = newBackupFolder();
    std::string to = backup + "\\" + target;
    if (isThere(to) && sameBytes(to, target)) {  // kept there already
        if (!removeFile(target)) failLater(couldNotWrite(target), target, lastFileProblem());
        ++kept;
        return;
    }
    if (isThere(to)) failLater(couldNotWrite(to), to, {FileTrouble::Other, "A file of that name is there already."});
    if (!makeFoldersFor(to) || !(moveFile(target, to) || copyAcross(target, to))) {
        FileProblem problem = lastFileProblem();
        if (kept == 0) removeEmptyFoldersAbove(to);  // no empty folder left for each retry
        failLater(couldNotWrite(to), to, problem);
    }
    ++kept;
}

// Puts in place what the record names that is not in place yet: in any
// state a cut-off can leave, each new file is still where it was written,
// or already at its place.
void finish(const Record& r, std::string& backup, int64_t& kept) {
    bool moved = false;
    for (const std::string& folder : r.folders) {
        std::string from = wholeStagingOf(folder);
        if (!isDirectory(from)) continue;  // in place already
        if (isThere(folder)) failLater(couldNotWrite(folder), folder, {FileTrouble::Other, "It was made meanwhile."});
        if (!moveFile(from, folder)) failLater(couldNotWrite(folder), from, lastFileProblem());
        moved = true;
    }
    // The job's listing of a folder moved whole names it where it was
    // written, some MiB at 100,000 members that nothing asks for again.
    if (moved) lookAtFoldersAfresh();
    // Whether a file's place is taken is asked of its folder's listing as
    // this job has it (each job reads them at its start and notes its own
    // changes): asked of the disk, a place found free would read its whole
    // folder again, for each file the set has gained (a game update adds
    // them to folders of many thousands), and read afresh here, the two
    // folders' listings took 26 ms. A free place is moved into at once: a
    // file made there since the job looked is never replaced (the move
    // refuses it) and the next start, which finishes the record, keeps it
    // aside. Only where the move fails is it asked whether the file is in
    // place already.
    for (const std::string& target : r.files) {
        std::string from = innerStagedPathOf(target);
        if (isListed(target)) {
            if (readableFileLength(from) < 0) continue;  // in place already
            if (isThere(target) && sameBytes(target, from)) continue;  // in place already; removeStaging takes from
            if (isThere(target)) keepAside(target, backup, kept);
        }
        if (moveFile(from, target)) continue;
        FileProblem problem = lastFileProblem();
        if (readableFileLength(from) < 0) continue;  // in place already
        failLater(couldNotWrite(target), target, problem);
    }
    // The game's old version of a member the modder left as it was, which
    // the new one replaces in one rename: a reader finds the one or the
    // other. Each is a change of its own, so they are spread over many
    // threads: freeing the old file's blocks waits on the disk (a file
    // system mounted to discard them does so as the file goes), and a game
    // update replaces thousands.
    forEachWaitingStep(r.over.size(), [&r](size_t i) {
        const std::string& target = r.over[i];
        std::string from = innerStagedPathOf(target);
        if (replaceFile(from, target)) return;
        FileProblem problem = lastFileProblem();
        if (readableFileLength(from) < 0) return;  // in place already
        failLater(couldNotWrite(target), target, problem);
    });
    for (const std::string& target : r.records) {
        std::string from = stagedRecordOf(target);
        if (readableFileLength(from) < 0) continue;  // in place already
        if (!replaceFile(from, target)) failLater(couldNotWrite(target), target, lastFileProblem());
    }
    for (const std::string& target : r.updates) {
        std::string from = updateStagedPathOf(target);
        if (readableFileLength(from) < 0) continue;  // in the backup folder already
        if (backup.empty()) backup = newBackupFolder();
        std::string to = updateKeptPathOf(backup, target);
        if (isThere(to) && sameBytes(to, from)) continue;  // in the backup folder already
        if (isThere(to)) failLater(couldNotWrite(to), to, {FileTrouble::Other, "A file of that name is there already."});
        if (!makeFoldersFor(to) || !moveFile(from, to)) failLater(couldNotWrite(to), to, lastFileProblem());
    }
}

void flushOrFail(const std::vector<std::string>& paths) {
    if (!paths.empty() && !flushEachFolderOf(paths)) fail(kUnpackNotOnDisk, paths.front(), lastFileProblem());
}

// The moves of finish() on the disk, folder by folder; the new files' bytes
// are there since the flush before the record. A flush of the file system
// would wait for every other program's unwritten data too (30 to 120 ms
// here while others write). A folder that files went to is flushed before
// the one they left, so that a power cut finds each file in the one place
// or the other: the backup folder and what it holds, then the category
// folders, the records' folders and (where files were kept from it) the
// working folder, then the folders inside that held the new files. A cut
// between them may leave a file at both names, which finish() takes as
// moved. The category folders that held one are returned, to be flushed
// again once it is removed (flushMovesOut). Otherwise the working folder's
// names (the lists, the records, folders moved whole) go with the mark's.
std::vector<std::string> flushMovesIn(const std::string& backup, const std::vector<std::string>& records) {
    std::vector<std::string> into;
    if (!backup.empty() && isDirectory(backup)) {
        // Its own name in unpack-backup; and that one's in the working
        // folder (a first start that finishes a record may make both), once
        // the lists kept from there are in it.
        std::vector<std::string> kept = {backup, backup + "\\"};
        for (const std::string& under : {backup, backup + "\\update"})
            for (const std::string& f : categoryFolders())
                if (isDirectory(under + "\\" + f)) kept.push_back(under + "\\" + f + "\\");
        if (isDirectory(backup + "\\update")) kept.push_back(backup + "\\update\\");
        flushOrFail(kept);
        into.push_back(ArchivePaths::backupFolder);
    }
    std::vector<std::string> categories, inner;
    for (const std::string& f : categoryFolders())
        if (isDirectory(innerStagingOf(f))) {
            categories.push_back(f + "\\");
            inner.push_back(innerStagingOf(f) + "\\");
        }
    into.insert(into.end(), categories.begin(), categories.end());
    for (const std::string& record : records)
        if (record.find('\\') != std::string::npos) into.push_back(record);
    flushOrFail(into);
    flushOrFail(inner);
    return categories;
}
// The folders inside, removed by removeStaging(), gone on the disk too.
void flushMovesOut(const std::vector<std::string>& categories) { flushOrFail(categories); }

}  // namespace

UnpackCommit::~UnpackCommit() {
    if (!recorded_) undo();
}

void UnpackCommit::undo() {
    try {
        removeStaging();  // what stays is removed by the next start
    } catch (...) {
    }
}

void UnpackCommit::stageFolder(const std::string& folder) {
    bool whole = !isThere(folder);
    folders_.push_back(folder);
    whole_.push_back(whole);
    // A folder inside is made with its first new file: a second unpack over
    // unchanged files changes nothing in it.
    if (whole) makeDirectory(wholeStagingOf(folder));
}

bool UnpackCommit::isWhole(const std::string& folder) const {
    for (size_t i = 0; i < folders_.size(); ++i)
        if (folders_[i] == folder) return whole_[i];
    return false;
}

std::string UnpackCommit::stagingFolderOf(const std::string& folder) const {
    return isWhole(folder) ? wholeStagingOf(folder) : innerStagingOf(folder);
}

std::string UnpackCommit::stagedPathOf(const std::string& target) const {
    size_t cut = target.find('\\');
    if (cut != std::string::npos && isWhole(target.substr(0, cut)))
        return wholeStagingOf(target.substr(0, cut)) + target.substr(cut);
    return innerStagedPathOf(target);
}

void UnpackCommit::staged(const std::string& target) {
    size_t cut = target.find('\\');
    if (cut == std::string::npos || !isWhole(target.substr(0, cut))) files_.push_back(target);
}

void UnpackCommit::stagedOver(const std::string& target) {
    size_t cut = target.find('\\');
    if (cut == std::string::npos || !isWhole(target.substr(0, cut))) over_.push_back(target);
}

std::string UnpackCommit::updateStagedPathOf(const std::string& target) const {
    return ::updateStagedPathOf(target);
}

void UnpackCommit::stagedUpdate(const std::string& target) { updates_.push_back(target); }

void UnpackCommit::stageRecord(const std::string& target, const std::string& text) {
    // A record that holds these bytes already stays: a second unpack over
    // unchanged files then has nothing to put in place, and no record of
    // its own to write, flush and remove.
    if (holdsText(target, text)) return;
    stageRecord(target, [&text](File& file) { return file.write(text.data(), text.size()); });
}

void UnpackCommit::stageRecord(const std::string& target, const std::function<bool(File&)>& write) {
    std::string staged = stagedRecordOf(target);
    File file = File::open(staged, OpenMode::Create);
    if (!file.isOpen() || !write(file) || !file.closeForLaterFlush()) {
        FileProblem problem = lastFileProblem();
        file.close();
        removeFile(staged);
        fail(couldNotWrite(target), staged, problem);
    }
    records_.push_back(target);
}

std::string UnpackCommit::updateKeptPathOf(const std::string& target) const {
    return ::updateKeptPathOf(backup_, target);
}

void UnpackCommit::commit(std::vector<std::string> flushed) {
    if (recorded_) return;
    Record r;
    for (size_t i = 0; i < folders_.size(); ++i)
        if (whole_[i]) r.folders.push_back(folders_[i]);
    r.files = files_;
    r.over = over_;
    r.updates = updates_;
    r.records = records_;
    if (r.folders.empty() && r.files.empty() && r.over.empty() && r.updates.empty() && r.records.empty()) {
        // Nothing to put in place; what holds the archive's bytes already
        // is on the disk too before "Done!".
        removeStaging();
        if (!flushFileSystemsOf(flushed)) fail(kUnpackNotOnDisk, ArchivePaths::textList, lastFileProblem());
        return;
    }
    // The backup folder is there before the record: one that cannot be
    // made stops the unpack while the modder's files are as they were.
    if (toKeep_ > 0 || !updates_.empty()) {
        r.backup = backup_ = newBackupFolder();
        if (!makeFoldersFor(backup_ + "\\" + ArchivePaths::textList)) {
            FileProblem problem = lastFileProblem();
            removeEmptyFoldersAbove(backup_ + "\\" + ArchivePaths::textList);
            std::string tried = backup_;
            backup_.clear();
            fail(couldNotWrite(tried), tried, problem);
        }
    }
    // Every new file on the disk before the record that names it.
    for (const std::string& folder : folders_)
        if (isDirectory(stagingFolderOf(folder))) flushed.push_back(stagingFolderOf(folder));
    if (!records_.empty()) flushed.push_back(stagedRecordOf(records_.front()));
    if (!flushFileSystemsOf(flushed)) {
        if (!backup_.empty()) removeEmptyFoldersAbove(backup_ + "\\" + ArchivePaths::textList);
        backup_.clear();
        fail(kUnpackNotOnDisk, ArchivePaths::textList, lastFileProblem());
    }
    {
        File record = File::open(kUnpackRecord, OpenMode::Create);
        std::string bytes = withChecksumLine(recordBody(r));
        if (!record.isOpen() || !record.write(bytes.data(), bytes.size()) || !record.flush() ||
            !flushFolderOf(kUnpackRecord)) {
            FileProblem problem = lastFileProblem();
            record.close();
            removeFile(kUnpackRecord);
            if (!backup_.empty()) removeEmptyFoldersAbove(backup_ + "\\" + ArchivePaths::textList);
            backup_.clear();
            fail(couldNotWrite(kUnpackRecord), kUnpackRecord, problem);
        }
    }
    recorded_ = true;

    // From here on the record stands for the unpack.
    finish(r, backup_, kept_);
    std::string keptIn = backup_;  // holds the update's versions too, when no file was kept
    if (kept_ == 0 && !backup_.empty()) {  // the files to keep were gone meanwhile
        removeEmptyFoldersAbove(backup_ + "\\" + ArchivePaths::textList);
        backup_.clear();
    }
    // The moves on the disk before the record goes.
    std::vector<std::string> movedOut = flushMovesIn(keptIn, r.records);
    removeStaging();
    flushMovesOut(movedOut);
    if (!removeFile(kUnpackRecord)) fail(couldNotWrite(kUnpackRecord), kUnpackRecord, lastFileProblem());
}

const std::initializer_list<const char*> kUnpackFolders = {
    "txt", "shp", ArchivePaths::backupFolder, "txt.zubnew", "shp.zubnew", "txt\\zubnew", "shp\\zubnew"};

void recoverInterruptedUnpack(const std::function<void(const std::string&)>& say) {
    bool hasRecord = readableFileLength(kUnpackRecord) >= 0;
    bool marked = readableFileLength(ArchivePaths::unpackMark) >= 0;
    if (!hasRecord && !anyStaging(marked)) return;  // no unpack left anything
    // What it puts right lies in these folders, whichever job starts.
    refuseFoldersElsewhere(kUnpackFolders);
    // Held while the unpack is put right: an unpack started meanwhile
    // cannot make its mark, and stops.
    File mark = File::open(ArchivePaths::unpackMark, OpenMode::Read);
    Record r;
    bool committed = false;
    if (hasRecord) {
        File record = File::open(kUnpackRecord, OpenMode::Read);
        if (!record.isOpen()) fail(couldNotRead(kUnpackRecord), kUnpackRecord, record.problem());
        committed = readRecord(record, r);
    }
    if (committed) {
        say(kFinishingUnpack);
        std::string backup = r.backup;
        int64_t kept = 0;
        finish(r, backup, kept);
        if (kept == 0 && !backup.empty()) removeEmptyFoldersAbove(backup + "\\" + ArchivePaths::textList);
        std::vector<std::string> movedOut = flushMovesIn(backup, r.records);
        removeStaging();
        flushMovesOut(movedOut);
    } else {
        say(kUndoingUnpack);
        std::string stays = removeStaging();
        if (!stays.empty()) {
            FileProblem problem = lastFileProblem();
            failLater(couldNotWrite(stays), stays, problem);
        }
    }
    if (hasRecord && !removeFile(kUnpackRecord)) fail(couldNotWrite(kUnpackRecord), kUnpackRecord, lastFileProblem());
    if (!flushFolderOf(kUnpackRecord)) fail(couldNotWrite(kUnpackRecord), kUnpackRecord, lastFileProblem());
}
