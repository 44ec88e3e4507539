// A repack's commit over the archive files, as a database commits one
// transaction that spans several files. The new version of each archive
// file is written beside the old one ("DATA\txt.zub" + ".zubnew") and
// flushed; then a small commit record ("DATA\zubrepack.commit") that names
// them with their lengths and CRC-32Cs (so that the next start finishes only
// files that still hold what was written), ended by a checksum so that a
// record cut short reads as not committed, is written and flushed; then each new version
// replaces its old file, the folder is flushed and the record removed. A
// repack cut off before the record is complete leaves the old set and some
// new versions, which the next start removes; one cut off after it leaves a
// record that the next start finishes. Either way the set is the old one or
// the new one, never a mix.
//
// The same commit carries the kept game's own set and its note
// (kept_set.h): their new versions are made and replaced like the archive
// files', so a cut-off leaves the kept set whole, old or new.
//
// While the commit runs, the set is taken by the record: it is held
// exclusively from its making to its removal, also while the old files are
// closed to be replaced (Windows replaces no open file), so that no other
// repack or unpack can slip in.
//
// Calling sequence
//   recoverInterruptedRepack(say);       // at every job's start, before anything else
//   ArchiveCommit commit;
//   File& f = commit.makeNewVersion(target);  // or ...AsLinkOf, ...AsCopyOf; one per file changed
//   f.write(...);                        // the new version's bytes; checked by the commit
//   commit.commit(old);                  // the point of no return: its record
// An ArchiveCommit that goes before commit() has made its record (a
// failure, a requested stop) removes its new versions: the set is as it
// was.
//
// Error handling
// Every call that cannot go on stops the job by fail() (failure.h), with
// the file it failed at and why, taken from that File or from the call on
// the path. A write into a new version that fails is also caught by
// commit(), whose flush of each new version fails after it. A failure
// before the record leaves the old set; one after it leaves the record,
// which the next start's recoverInterruptedRepack() finishes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/fileio/file.h"
#include "archive/format/kept_set.h"

// The commit record's path, and the path of a new version of path.
extern const char* const kCommitRecord;
std::string newVersionOf(const std::string& path);

// The room on the disk that a commit needs beside the old files, for new
// versions of newVersionBytes in all: those, the kept set's note, and its
// record.
int64_t roomForCommit(int64_t newVersionBytes);
// The room a repack's new files may take, as it is before the repack has
// written any: free bytes in the game's folder and in DATA (-1 where the
// system does not say), and the scratch copy's length there already.
struct RepackRoom {
    int64_t freeHere = -1;
    int64_t freeInData = -1;
    int64_t scratchThere = 0;
};
RepackRoom repackRoomNow();
// The bytes a repack lacks on the disk, or 0: commitBytes (roomForCommit)
// in DATA, and with them in the game's folder the scratch copy of the
// index tail of tailBytes, less what of it is there already; against the
// room now, or as it was before the repack wrote (a repack that checks
// while it packs).
int64_t repackSpaceMissing(int64_t commitBytes, int64_t tailBytes);
int64_t repackSpaceMissing(int64_t commitBytes, int64_t tailBytes, const RepackRoom& room);

class ArchiveCommit {
public:
    ArchiveCommit() = default;
    // Until commit() has made its record: closes and removes every new
    // version, so that a repack that stops leaves the set as it was.
    ~ArchiveCommit();
    ArchiveCommit(const ArchiveCommit&) = delete;
    ArchiveCommit& operator=(const ArchiveCommit&) = delete;

    // Makes the new version of target (one of the archive files, their
    // kept copies or the kept set's note), empty, open for reading and
    // writing, with the rights of target where there is one, and keeps a
    // checksum of what is written to it; stops the job when it cannot.
    File& makeNewVersion(const std::string& target);
    // Makes the new version of target a second name of the file at source
    // (a hard link), which holds sum, at no cost; false where the file
    // system cannot, and nothing is made.
    bool makeNewVersionAsLinkOf(const std::string& target, const std::string& source, const FileSum& sum);
    // Makes the new version of target a copy of all of source, which is
    // open for reading; stops the job when it cannot.
    void makeNewVersionAsCopyOf(const std::string& target, File& source, const std::string& sourcePath);
    // Length and CRC-32C of the new version of target as written so far;
    // length -1 when there is none or it cannot be read.
    FileSum sumOf(const std::string& target);

    // Makes the new versions the archive set, as above; old holds the old
    // files, which it closes once the record is safe. Stops the job at the
    // first failure: before the record is complete the set is then as it
    // was; after, the record stays for the next start, which finishes the
    // commit.
    void commit(const std::vector<File*>& old);

private:
    struct Version {
        std::string target;
        std::string path;
        std::unique_ptr<File> file;  // none for a second name of a file
        FileSum sum;                 // what it holds, once known
    };
    Version* versionOf(const std::string& target);
    std::vector<Version> versions_;
    bool recorded_ = false;  // the record is complete: from then on the repack is made, whatever stops it
};

// What the start of a tool found of an interrupted repack or restore, and
// did about it.
enum class Recovered {
    Nothing,   // no trace of one
    Finished,  // its record was complete: its new versions replace the old files now
    Undone,    // it had not committed: its new versions are removed
};

// Looks for what an interrupted commit left and puts it right, before a job
// touches anything else. say gets the status line ("Finishing the
// interrupted repack...") before anything is changed. Touches nothing but
// the record and the files it can name: the four archive files, their kept
// copies, the kept set's note, and their new versions. Stops the job,
// changing nothing, while another process is still at it (it holds the
// set), and, with what to do, when the commit cannot be finished; the
// record then stays.
Recovered recoverInterruptedRepack(const std::function<void(const std::string&)>& say);
