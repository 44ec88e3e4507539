// File access for the archive set: every open is exclusive, paths are the
// archive set's own relative names with "\" as separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    Write,      // existing file, write only, position 0, not truncated
    ReadWrite,  // existing file, both, position 0, not truncated
    Create,     // made anew, or emptied if it exists as a file of this one name (a
                // second name, a hard link, is taken away and the file made anew, so
                // that the other name's bytes stay as they are); read and write
    CreateNew,  // created; fails if a file of that name exists in any letter case
};

struct FileProblem;  // why a call failed; below

// A file handle that closes itself. Opens, removals and the queries below
// may run on several threads at once. Small reads and writes go through one
// buffer so that byte-wise codecs cost no system call per byte; a read or
// write as large as the buffer goes straight to the system.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Fails (isOpen() false) if the file or its folder is missing, the file
    // is in use by another handle, it is not a plain file, or the mode
    // cannot be granted. A symbolic link (a reparse point on Windows) is
    // never a plain file: no open follows one at the last component, so a
    // member's path cannot lead out of its folder.
    static File open(const std::string& path, OpenMode mode);

    bool isOpen() const { return handle_ != kNoHandle; }

    // Moves to pos bytes from the start; returns the new position or -1.
    int64_t seek(int64_t pos);
    int64_t position() const { return pos_; }
    // Length in bytes, or -1; the position stays where it is.
    int64_t size();

    // Returns the count read: less than n only at the end of the file or on
    // an error (then failed() is true).
    size_t read(void* data, size_t n);
    // read(&c, 1), without the call where the bytes read ahead hold it.
    size_t readByte(char& c) {
        if (writing_ || bufStart_ >= bufEnd_) return read(&c, 1);
        c = buffer_[bufStart_++];
        ++pos_;
        return 1;
    }
    // The bytes read ahead and not yet taken, read ahead anew when none are
    // left (empty at the end of the file or on an error); takeAhead(n) takes
    // n of them, as a read would. A name list is scanned where it lies.
    std::string_view ahead();
    void takeAhead(size_t n) {
        bufStart_ += n;
        pos_ += static_cast<int64_t>(n);
    }
    // Returns false unless all n bytes were taken.
    bool write(const void* data, size_t n);
    // True once any read, write or seek failed at the system level.
    bool failed() const { return failed_; }

    // From now on the system is asked to start writing what this handle
    // wrote to the disk every few MiB, in the background, so that a flush()
    // at the end has little left to wait for. For files that will be
    // flushed anyway.
    void writeBackEarly() { writtenBackTo_ = 0; }

    // From now on a CRC-32C is kept of what this handle writes, for a file
    // written from its start to its end in order.
    void checksumWrites() {
        checksummed_ = true;
        crcAt_ = 0;
        crc_ = 0;
    }
    // The CRC-32C of every byte written since checksumWrites(), or -1 when
    // they were not written in order from position 0 (or not counted).
    int64_t writtenChecksum();

    // Writes what is buffered and asks the system to put everything written
    // to the file on the disk itself, so that it survives a power cut
    // (fsync, FlushFileBuffers). False if it could not.
    bool flush();

    // Writes what is buffered and closes; false if anything written through
    // this handle did not reach the file.
    bool close();

    // This file's stamp; not known() when the system cannot tell.
    FileStamp stamp();

    // True when the system tells that this opening of the file is its only
    // one, in this process or any other (on Linux, by a write lease granted
    // and given back at once); false when there is another, or when the
    // system cannot tell.
    bool isOnlyOpening();

    // Gives this file the access rights of the file at path (on POSIX its
    // mode, and its owner and group where this process may), so that a file
    // made to replace it is no less open to its users; nothing on Windows,
    // where a new file takes its folder's rights. False when the system
    // refused the mode.
    bool takeRightsOf(const std::string& path);

    // Closes a file that is one of many made durable together afterwards by
    // flushFileSystemsOf(): on POSIX that flush writes it with the rest; on
    // Windows, where a program cannot flush a whole volume, it is flushed
    // here, on the thread that closes it. False as close().
    bool closeForLaterFlush();

private:
    static constexpr intptr_t kNoHandle = -1;
    bool flushWrites();
    bool dropReadAhead();
    bool fillReadAhead();
    bool putToSystem(int64_t at, const char* data, size_t n);
    bool readAllowed() const;  // the test seam's say; true when none is set
    // failed() from now on, and why, as the failing call noted it.
    void markFailed();
    // Notes again why this handle failed, for a later call that reports it
    // (a flush after a write the system refused).
    void noteOwnFailure() const;

    intptr_t handle_ = kNoHandle;
    int64_t pos_ = 0;         // logical position, as the caller sees it
    int64_t knownSize_ = -1;  // the length as the open found it, until a write
    std::unique_ptr<char[]> buffer_;  // allocated on first use, never zero-filled
    size_t bufStart_ = 0;  // read mode: next unread byte in buffer_
    size_t bufEnd_ = 0;    // read mode: end of valid bytes; write mode: bytes pending
    bool writing_ = false;
    bool failed_ = false;
    bool unbuffered_ = false;  // reads bypass buffer_
    bool checksummed_ = false;
    // Why it first failed; none until then, which costs the hundred thousand
    // members a repack holds a pointer each.
    std::unique_ptr<FileProblem> failure_;
    // The path it was opened by, only while a test seam is set; a pointer,
    // since a repack holds a File for each of a hundred thousand members.
    std::unique_ptr<std::string> seamPath_;
    int64_t writtenBackTo_ = -1;  // where the last early write-back ended; -1 when none is asked for
    int64_t crcAt_ = -1;  // where the next write must start for crc_ to go on; -1 once one did not
    uint32_t crc_ = 0;
};

// Why the last call of this thread into the file layer failed, for the
// line under a failure's message. Read it right after the call: the next
// failing call replaces it, and a call on another thread has its own.
enum class FileTrouble {
    None,           // no failure noted (or one the system did not explain)
    Missing,        // the file is not there
    FolderMissing,  // a folder on its path is not there
    InUse,          // another handle holds it
    Denied,         // the system refuses the access (rights, write protection)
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
const FileProblem& lastFileProblem();

// ASCII letters in lower case.
std::string foldCase(std::string name);

// Two paths name one file exactly when their keys are equal, as this
// platform's file names fold letter case: on POSIX the file layer finds
// names whatever the case of their ASCII letters (and only those); on
// Windows the file system also folds the letters of the code page.
std::string sameFileKey(const std::string& path);

// How many more files this process may hold open at once, after raising
// its limit towards wanted as far as the system allows.
size_t openFileRoom(size_t wanted);

// The length of the plain file at path that this process may read, or -1
// when there is none. Without the lock test: on POSIX it does not open the
// file; on Windows, where only an open can tell what may be read, it opens
// it with every kind of sharing allowed, so a file that another program
// holds without sharing reads as not there.
int64_t readableFileLength(const std::string& path);

// The length of the plain file at path as a look at many files in its
// folder tells it cheaply, or -1 when that look finds none (ask
// readableFileLength() for why). On POSIX it is readableFileLength(); on
// Windows the folder's listing, read once per job (see
// lookAtFoldersAfresh), which names each file's length and kind without an
// open, the dearest call there (and under Wine dearer still). It does not
// tell whether the file may be read: the open that reads it does.
int64_t listedFileLength(const std::string& path);

// True when the listing of path's folder, as this process keeps it (see
// lookAtFoldersAfresh), names a plain file there: a guess without a look at
// the file itself, for a caller that tries the likelier of two ways first
// and falls back to the other.
bool isListed(const std::string& path);

// Removes the file at path; true when it is not there afterwards (also
// when it never was), false when it is still there or its folder is missing.
bool removeFile(const std::string& path);

// Puts the file at from in the place of the one at to, in one step: a
// reader finds either the old file or the new one, never neither
// (rename; MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
// Both lie in one folder. Neither may be open anywhere on Windows.
bool replaceFile(const std::string& from, const std::string& to);

// True when this process may put another file in the place of the file at
// path with replaceFile(): on POSIX its folder is writable, on a file
// system mounted for writing, and, in a folder with the sticky bit (as
// /tmp, or a shared games folder), the file or the folder is this user's.
// Else false, with the reason noted. True on Windows, where the exclusive
// open for writing tells.
bool mayReplace(const std::string& path);

// Makes the names in the folder that holds path survive a power cut: after
// a file there was made, replaced or removed, the change itself is on the
// disk only once the folder is flushed (POSIX). On Windows the file system
// keeps its folders safe by itself, and replaceFile writes through.
bool flushFolderOf(const std::string& path);

// Gives the file at from a second name, to, which must not exist (a hard
// link: both names are one file). False where the file system has none
// (FAT, exFAT), across volumes, and on any other failure: the caller then
// copies.
bool linkFile(const std::string& from, const std::string& to);

// Makes everything written so far to the file systems that hold paths
// survive a power cut: the contents of every file there and every name
// made, moved or removed there, whoever wrote them. Paths that are not
// there are passed over. On Linux one syncfs per file system; on Windows
// each file was flushed as it was closed (closeForLaterFlush), moves write
// through and NTFS logs its names in order, so nothing is left to do.
// False when the system says something did not reach the disk.
bool flushFileSystemsOf(const std::vector<std::string>& paths);

// flushFileSystemsOf(paths) on a thread of its own, so that what a job
// has written so far goes to the disk while it writes on, and its own flush
// at the end has that much less to wait for. A head start only: what it
// finds is not reported, and the job's own flush is what counts; nothing
// written after the construction may be counted on to be in it. The
// destructor waits for it.
class BackgroundFlush {
public:
    explicit BackgroundFlush(std::vector<std::string> paths);
    ~BackgroundFlush();
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

private:
    std::thread thread_;
};

// Moves the file at from to the new name to, which must not exist; both
// on one volume, their folders existing. Neither may be open on Windows.
bool moveFile(const std::string& from, const std::string& to);

// Another process that holds one of the files at paths open, as far as
// this system lets us see: on Linux any process under /proc whose open
// files we may look at, whatever locks it takes or not; on Windows none is
// looked for, since the system itself refuses our exclusive open of a file
// that another program has open. pid 0 when none is seen.
struct FileHolder {
    int pid = 0;
    std::string program;
    std::string path;  // which of paths it holds
};
FileHolder otherHolderOf(const std::vector<std::string>& paths);
// The same for files this process holds open, held[i] the file at
// paths[i]: when each is its file's only opening, none is held by another
// and no process is looked through.
FileHolder otherHolderOf(const std::vector<std::string>& paths, const std::vector<File*>& held);

// Forgets what the file layer knows of folders' names (on POSIX it reads
// each folder once and keeps its names, to find every spelling without a
// look at the disk per file) and of the user it runs as (on POSIX the
// owner's read bit then answers readableFileLength for the owner), so that
// the next calls find what the disk and the system hold now. Each job
// starts with it; a lookup that fails reads the folders on its path anew
// by itself.
void lookAtFoldersAfresh();

// Reads the listing of folder now, without keeping other lookups waiting
// meanwhile, so that the first look into a folder of many files, on
// whichever thread, finds it read. Nothing happens when it is read already
// or cannot be; a caller may run it on a thread of its own.
void readListingOf(const std::string& folder);

bool isDirectory(const std::string& path);
// True when the plain file at path refuses writing by itself (Windows's
// read-only attribute, an immutable flag or missing write bit on POSIX)
// while its folder takes changes: a refusal is then the file's, not the
// folder's. Asked only to say why an access was denied.
bool isWriteProtectedFile(const std::string& path);

// What the folder at path is to a job that would write into it: a folder of
// its own in its parent's place, or a way to another place, which no job
// writes through (what it writes would land outside the game's folder).
// Asked once per folder at a job's start, with one look at the folder and
// one at its parent.
enum class FolderPlace {
    Own,      // a folder of its own, or nothing there (the job makes it)
    Link,     // a symbolic link to a folder (POSIX); a reparse point: a symbolic
              // link, a junction or a volume's mount point (Windows)
    Mounted,  // another volume, or another folder, mounted here (POSIX)
};
FolderPlace folderPlaceOf(const std::string& path);
// The working folder as its user knows it ("C:\Games\Zub", "/home/me/zub"),
// in the program's characters (see codepage.h; on Windows a folder outside
// the code page as a marked UTF-8 run), for messages.
std::string workingFolder();
// Creates one folder level; true if it exists afterwards.
bool makeDirectory(const std::string& path);
// True when the folder at path may hold two names that differ only in
// letter case (on Windows it cannot); then spellingsClash() tells for each
// name in it whether it is one of them (lastFileProblem() says which).
bool holdsSpellingTwins(const std::string& folder);
bool spellingsClash(const std::string& path);
// Removes the folder at path if it holds nothing; true when it is gone.
bool removeEmptyFolder(const std::string& path);
// The names of the plain files in the folder at path, as the program names
// them (a name it cannot hold is left out); none when it is not there.
std::vector<std::string> plainFilesIn(const std::string& folder);
// Makes each folder on the way to the file at path that is not there yet;
// true when all of them exist afterwards.
bool makeFoldersFor(const std::string& path);
// The stamp of the file at path, without the lock test (as
// readableFileLength); not known() when there is none.
FileStamp stampAt(const std::string& path);
// Bytes free for this process on the volume that holds path, or -1.
int64_t freeSpace(const std::string& path);
