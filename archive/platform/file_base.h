// What the file layer's handle and the platform's calls beneath it share:
// how a file is opened, how one version of a file is told from another, and
// why a call failed. Below everything else in the archive subsystem.
#pragma once

#include <cstdint>
#include <string>

// What tells one version of a file from another without reading it: the
// file's identity on its volume and the time it was last written. A file
// put in another's place by a rename keeps its own.
// Ticks of FileStamp::written in a second on this platform.
extern const int64_t kStampTicksPerSecond;

struct FileStamp {
    uint64_t volume = 0;
    uint64_t file = 0;
    int64_t written = 0;  // nanoseconds (POSIX) or 100 ns (Windows) since the system's epoch
    bool known() const { return volume != 0 || file != 0; }
    // A time in whole seconds (FAT, exFAT keep no finer one) cannot tell a
    // file written again within the second from one not written since.
    bool tellsRewrites() const { return known() && written % kStampTicksPerSecond != 0; }
    bool operator==(const FileStamp& o) const { return volume == o.volume && file == o.file && written == o.written; }
};

enum class OpenMode {
    Read,       // existing file, read only, position 0
    ReadSeen,   // as Read, without the look that it is a plain file (the caller's look has
                // just found one, of a known length, which it reads whole): one system call
                // fewer per member; size() asks the system; reads go straight to the system
    Compared,   // as ReadSeen, also without the lock on POSIX (Windows opens it as Read): a
                // file only compared with bytes the job holds and left as it is where they
                // match; one that differs, or is no plain file and so reads otherwise, is
                // opened the ordinary way before the job does anything with it
    Write,      // existing file, write only, position 0, not truncated
    ReadWrite,  // existing file, both, position 0, not truncated
    Create,     // made anew, or emptied if it exists as a file of this one name (a
                // second name, a hard link, is taken away and the file made anew, so
                // that the other name's bytes stay as they are); read and write
    CreateNew,  // created; fails if a file of that name exists in any letter case
};

// Why a call into the file layer failed, for the line under a failure's
// message.
enum class FileTrouble {
    None,           // no failure noted (or one the system did not explain)
    Missing,        // the file is not there
    FolderMissing,  // a folder on its path is not there
    InUse,          // another handle holds it: detail names the program where the
                    // caller that refuses looked it up (file_holders.h)
    Denied,         // the system refuses the access (rights, write protection)
    WriteProtected, // Denied, where the caller that refuses found the file itself
                    // refusing writing (archive/format/failure.h)
    NotAFile,       // a folder, a link, a device
    Ambiguous,      // names that differ only in letter case: detail says which
    NameRefused,    // the file system does not take the name
    DiskFull,
    OtherVolume,    // a move to another volume, which no rename makes
    Other,          // detail holds the system's own words
};
struct FileProblem {
    FileTrouble trouble = FileTrouble::None;
    std::string detail;
};
// Why the last call of this thread on a path (file_paths.h) failed. Read it
// right after the call: the next failing call replaces it, and a call on
// another thread has its own. A File keeps its own: File::problem().
const FileProblem& lastFileProblem();

// Notes why the call that is failing fails, for lastFileProblem(); called
// by the platform's calls and by the handle above them.
void noteProblem(FileTrouble trouble, std::string detail = std::string());
