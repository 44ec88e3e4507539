// File access for the archive set: every open is exclusive, paths are the
// archive set's own relative names with "\" as separator. The questions on
// paths and changes of them are in file_paths.h, the hints that change no
// result in file_hints.h, the look for other holders in file_holders.h.
//
// Calling sequence
//   File f = File::open(path, mode);  // isOpen() false when it was refused
//   f.read(...), f.write(...), f.seek(...), ...
//   f.flush();   // where the bytes must survive a power cut before the next step
//   f.close();   // false when anything written through f did not reach the file
// A File closes itself when it goes, without a word: close() it wherever a
// write must be known to have landed.
//
// Error handling
// No call throws but for memory (std::bad_alloc, which ends a job the one
// way, archive/format/failure.h). A call that fails says false, -1 or a
// short count, and the File keeps why as a value, problem(): from its
// refused open, or from its first failed read, write, seek or flush (the
// later ones follow from it), or from a close that failed. Nothing need be
// read right after the call, and no file is opened again to learn why. The
// calls on paths have no handle: lastFileProblem() says why the last of
// them failed on this thread. A job that must stop turns the reason into
// its message with fail(message, path, reason).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/platform/file_base.h"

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
    // open() of an existing file (not a Create mode) where the listing of
    // its folder as this process keeps it names one (isListed() in
    // archive/platform/listings.h), in one look where the two would take
    // two; Missing otherwise, with no listing read again.
    static File openIfListed(const std::string& path, OpenMode mode);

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
    // Why this File failed (see Error handling above); trouble None while
    // nothing did.
    FileProblem problem() const { return failure_ ? *failure_ : FileProblem{}; }

    // From now on the system is asked to start writing what this handle
    // wrote to the disk every few MiB, in the background, so that a flush()
    // at the end has little left to wait for. For files that will be
    // flushed anyway.
    void writeBackEarly() { writtenBackTo_ = 0; }
    // Once this handle has written a MiB, what it writes goes to the
    // system in steps of a MiB rather than of its usual 64 KiB: for a file
    // of many small writes one after the other (a blob of members), which
    // then takes a sixteenth of the calls. A smaller file keeps the usual
    // buffer, since new memory costs more than the calls a MiB would save
    // it. The larger buffer is held until the close.
    void writeInLargeSteps() { largeSteps_ = true; }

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
    // flush() of each of files and flushFolderOf() of each of folders
    // (file_paths.h), all at once: the disk takes them together, not one
    // after another. Each passes the seam first, in the order given, the
    // files before the folders. -1 when all are on the disk, else the place
    // of the first that failed (files first, then folders), with its reason
    // noted; a file that failed is failed() as after its flush().
    static int flushAllAtOnce(const std::vector<File*>& files, const std::vector<std::string>& folders);
    // Writes what is buffered and asks the system to start writing it to the
    // disk, without waiting: several files flush()ed after each was started
    // reach the disk together, not one after another. Only a hint (nothing
    // on Windows); a failure shows at flush().
    void startFlush();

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
    // Keeps why the call that just failed failed, unless an earlier failure
    // is kept already.
    void keepProblem();
    static File opened(const std::string& path, OpenMode mode, bool ifListed);
    // Notes problem() for lastFileProblem() too, for a caller that reads
    // the path calls' reason after a flush or close.
    void noteOwnFailure() const;

    intptr_t handle_ = kNoHandle;
    int64_t pos_ = 0;         // logical position, as the caller sees it
    int64_t knownSize_ = -1;  // the length as the open found it, until a write
    std::unique_ptr<char[]> buffer_;  // allocated on first use, never zero-filled
    static constexpr size_t kBufferSize = size_t{64} * 1024;
    static constexpr size_t kLargeBufferSize = size_t{1} << 20;
    size_t bufferSize_ = kBufferSize;  // buffer_'s, once allocated (writeInLargeSteps)
    bool largeSteps_ = false;
    size_t bufStart_ = 0;  // read mode: next unread byte in buffer_
    size_t bufEnd_ = 0;    // read mode: end of valid bytes; write mode: bytes pending
    bool writing_ = false;
    bool failed_ = false;
    bool unbuffered_ = false;  // reads bypass buffer_
    bool checksummed_ = false;
    // Why it failed (problem()); none until then, which costs the hundred
    // thousand members a repack holds a pointer each.
    std::unique_ptr<FileProblem> failure_;
    // The path it was opened by, only while a test seam is set; a pointer,
    // since a repack holds a File for each of a hundred thousand members.
    std::unique_ptr<std::string> seamPath_;
    int64_t writtenBackTo_ = -1;  // where the last early write-back ended; -1 when none is asked for
    int64_t crcAt_ = -1;  // where the next write must start for crc_ to go on; -1 once one did not
    uint32_t crc_ = 0;
};

// From now on the files this thread opens are numbered in a table of its
// own, not in the process's one (on Linux, its file descriptors unshared),
// so that its opens and closes do not meet the other threads' at the
// table's lock and each call on a file skips the count that a table shared
// between threads needs. The thread then cannot use a File opened on
// another, nor hand one it opened to another: each is opened, used and
// closed here. False where the system has one table only (Windows, a Linux
// before 5.9), and nothing changes.
bool keepThisThreadsFilesApart();
