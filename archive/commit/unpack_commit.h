// An unpack's commit over the loose files, as the repack's (commit.h) is
// over the archive files: the unpack never writes where the modder's files
// are. Each category's new files go to a folder of their own: when there is
// nothing yet at the category's name, a folder beside it ("txt.zubnew"),
// which then takes its place whole by one rename; else a folder inside it
// ("txt\zubnew"), from which each new file is moved to its place; a new list
// goes beside the list ("txtlist.txt.zubnew"). A file that holds the
// archive's bytes already is not written at all.
//
// Once everything is written, the file systems are flushed (the one syncfs,
// or on Windows the flush of each file as it was closed), and only then a
// small record ("zubunpack.commit") names the new files, ended by a checksum
// so that a record cut short reads as not committed. Then each modder's file
// that a new one replaces moves into the backup folder (whose name the
// record holds) and the new one into its place, the file systems are flushed
// again and the record is removed. A cut-off before the record is whole
// leaves the modder's files as they were and new files that the next start
// removes; one after it leaves a record that the next start finishes. Either
// way every file at a member's name is the modder's or the unpack's whole.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "archive/fileio/file.h"

extern const char* const kUnpackRecord;

class UnpackCommit {
public:
    UnpackCommit() = default;
    // Until commit() has made its record: removes every new file, so that
    // an unpack that stops leaves the modder's files as they were.
    ~UnpackCommit();
    UnpackCommit(const UnpackCommit&) = delete;
    UnpackCommit& operator=(const UnpackCommit&) = delete;

    // Chooses where the new files of the category folder are written (see
    // above), and makes the folder beside it. A failure shows up as the
    // first member that cannot be made.
    void stageFolder(const std::string& folder);
    // True when the category folder had nothing at its name: its new folder
    // takes its place whole, and no file of it needs a look first.
    bool isWhole(const std::string& folder) const;
    // The folder that the category folder's new files are written to.
    std::string stagingFolderOf(const std::string& folder) const;
    // Where the new file for target (a member's path or a list) is written.
    std::string stagedPathOf(const std::string& target) const;
    // The new file for target is written whole and closed. Its folder's
    // files are put in place each (unless the folder goes whole); a file
    // at target moves into the backup folder first.
    void staged(const std::string& target);
    // The same for a file whose file at target is the game's old version of
    // the member, which the modder left as it was: replaced, not kept.
    void stagedOver(const std::string& target);
    // An update's version of a member whose modder's file stays (a
    // conflict): written at updateStagedPathOf, and moved by the commit to
    // updateKeptPathOf, in the backup folder.
    std::string updateStagedPathOf(const std::string& target) const;
    void stagedUpdate(const std::string& target);
    // "unpack-backup\20261216-153000\update\txt\T5.txt", once committed.
    std::string updateKeptPathOf(const std::string& target) const;
    // Writes text as the new version of target, one of the tools' records
    // of DATA (the set record, the base), put in place by the same commit
    // as the loose files; a target that holds text already stays as it is.
    void stageRecord(const std::string& target, const std::string& text);
    // The same, its text written by write (false where a write failed),
    // for one too long to hold whole.
    void stageRecord(const std::string& target, const std::function<bool(File&)>& write);
    // Notes that target holds other bytes than its new file: it is kept.
    void willKeep() { ++toKeep_; }
    int64_t toKeep() const { return toKeep_; }

    // Puts every new file in place, as above; flushed are the file systems
    // that hold paths besides the new files. The caller flushes the working
    // folder afterwards (with the mark's removal). Stops the job at the first
    // failure: before the record is complete the modder's files are then
    // as they were; after, the record stays for the next start, which
    // finishes the commit.
    void commit(std::vector<std::string> flushed);

    int64_t kept() const { return kept_; }
    // "unpack-backup\20261216-153000", or "" while nothing is kept.
    const std::string& backupFolder() const { return backup_; }

private:
    void undo();
    std::vector<std::string> folders_;  // category folders, each staged
    std::vector<bool> whole_;
    std::vector<std::string> files_;    // targets, each staged whole
    std::vector<std::string> over_;     // the same, whose old file is not kept
    std::vector<std::string> updates_;  // targets whose update's version is kept
    std::vector<std::string> records_;  // records of DATA, staged
    std::string backup_;
    int64_t toKeep_ = 0;
    int64_t kept_ = 0;
    bool recorded_ = false;
};

// Every folder an unpack writes into: the categories' folders, their
// staging folders beside and inside them, and the backup folder. None may
// lead to another place (refuseFoldersElsewhere): a link planted at a
// staging folder would take the new files there.
extern const std::initializer_list<const char*> kUnpackFolders;

// Looks for what an interrupted unpack left and puts it right: a whole
// record is finished, anything else undone (its new files removed). say
// gets the status line first. The unpack's mark stays: the repack refuses
// the folder until an unpack is done. Stops the job, changing nothing more,
// when the unpack cannot be finished now, with what to do; the record then
// stays.
void recoverInterruptedUnpack(const std::function<void(const std::string&)>& say);
