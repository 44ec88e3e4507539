// A second unpack loses no edit: a loose file that the unpack would replace
// and that holds other bytes than the ones it will write (an edit not yet
// repacked, a file the unpack did not make) is moved into a folder of its
// own, unpack-backup\YYYYMMDD-HHMMSS, under the same relative path, by the
// commit that puts the new file in its place (unpack_commit.h). A file that
// already holds those bytes stays, and no new file is written for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/commit/unpack_commit.h"
#include "archive/fileio/file.h"

enum class Finding {
    Same,        // the file holds exactly these bytes: it stays, nothing is written
    Other,       // it holds others: kept when its new file goes in its place
    Nothing,     // no file there
    Unreadable,  // one that cannot be read now (why says why): it must not be replaced
};
struct Found {
    Finding is;
    FileProblem why;  // of Unreadable
};

class UnpackBackup {
public:
    explicit UnpackBackup(UnpackCommit& commit) : commit_(commit) {}

    // What is found at path against the size bytes at bytes; a file that
    // holds others (Other) is kept by the commit that puts the new one in its
    // place.
    Found foundAt(const std::string& path, const char* bytes, size_t size);
    // The same for the size bytes that blob, opened from blobPath, holds
    // from its current position; the position is left undefined.
    Found foundAt(const std::string& path, File& blob, const std::string& blobPath, size_t size);

    // Several large members' looks at once, on two threads, each taking
    // the next member not yet looked at as it finishes its last, each
    // member whole: what foundAt would find for each (the member at offset
    // in blob, which blobPath opens again for the second thread), not yet
    // counted: a member's look is counted by counted() when its turn takes
    // it, so that a job stopped by an earlier member counts nothing for a
    // later one.
    struct Look {
        std::string path;
        int64_t offset;
        size_t size;
        Found found;
        bool looked = false;  // false: it was not looked at here, and found says nothing
    };
    void lookAtAll(std::vector<Look>& looks, File& blob, const std::string& blobPath);
    Found counted(Found found);

    // Files the commit kept, and where.
    int64_t kept() const { return commit_.kept(); }
    const std::string& folder() const { return commit_.backupFolder(); }
    // "3 changed files kept in unpack-backup\20261216-153000", or "".
    std::string note() const;

private:
    Found look(const std::string& path, const std::function<bool(File& old)>& holds);
    static Found lookAt(const std::string& path, const std::function<bool(File& old)>& holds);
    UnpackCommit& commit_;
};
