/*
 * Puts one buffer and one logical position over the system's file calls, and lets a test hook
 * refuse a change before it reaches the disk. The buffer holds either bytes read ahead or bytes
 * waiting to be written; a flag tells which, and switching over first empties it or moves the
 * system's position back. Pending bytes go out through a single function that also keeps the
 * running checksum and starts early write-back. A failure sticks to the file, with its first
 * cause, until close, so a late flush or close still reports it. Free functions for paths ask the
 * hook in the same way.
 */
#include "file.h"
#include "file_hints.h"
#include "file_holders.h"
#include "file_paths.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "checksum.h"
#include "file_seam.h"
#include "archive/platform/file_sys.h"

namespace {
FileSeam seam;  // set only by tests, before any file is opened
ReadSeam readSeam;
thread_local FileProblem seamCause;  // what the seam's refusal on this thread gives as its cause

// A refusal notes the seam's cause, or none.
bool seamAllows(FileChange::Kind kind, const std::string& path, int64_t offset = 0, const char* data = nullptr,
                size_t size = 0, const std::string& to = std::string()) {
    if (!seam) return true;
    // Cleared before the seam is asked, so that a cause set during an earlier refusal is not given
    // for this one.
    seamCause = FileProblem{};
    if (seam(FileChange{kind, path, to, offset, data, size})) return true;
    noteProblem(seamCause.trouble, seamCause.detail);
    return false;
}
const std::string& pathFor(const std::unique_ptr<std::string>& seamPath) {
    static const std::string none;
    return seamPath ? *seamPath : none;
}
}  // namespace

void setFileSeam(FileSeam s) { seam = std::move(s); }
void setReadSeam(ReadSeam s) { readSeam = std::move(s); }
// To be called from inside the seam, on the same thread: seamAllows clears the cause just before
// it asks and reads it just after a refusal.
void refuseChangeAs(FileTrouble trouble, std::string detail) { seamCause = FileProblem{trouble, std::move(detail)}; }


// The result of this close is lost, so whoever must know that the last buffered bytes went out
// calls close() first.
File::~File() {
    if (isOpen()) close();
}

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (isOpen()) close();
        // Taken away from other, so that its destructor finds nothing open and does not close the
        // handle a second time.
        handle_ = std::exchange(other.handle_, kNoHandle);
        pos_ = other.pos_;
        knownSize_ = other.knownSize_;
        buffer_ = std::move(other.buffer_);
        bufStart_ = other.bufStart_;
        bufEnd_ = other.bufEnd_;
        writing_ = other.writing_;
        failed_ = other.failed_;
        failure_ = std::move(other.failure_);
        unbuffered_ = other.unbuffered_;
        // The buffer itself has moved, so other goes back to the size that its next allocation
        // would have.
        bufferSize_ = std::exchange(other.bufferSize_, kBufferSize);
        largeSteps_ = std::exchange(other.largeSteps_, false);
        seamPath_ = std::move(other.seamPath_);
        writtenBackTo_ = other.writtenBackTo_;
        checksummed_ = other.checksummed_;
        crcAt_ = other.crcAt_;
        crc_ = other.crc_;
    }
    return *this;
}

File File::open(const std::string& path, OpenMode mode) { return opened(path, mode, false); }

File File::openIfListed(const std::string& path, OpenMode mode) { return opened(path, mode, true); }

File File::opened(const std::string& path, OpenMode mode, bool ifListed) {
    noteProblem(FileTrouble::None);  // what this call finds, not an earlier one
    File file;
    bool creating = mode == OpenMode::Create || mode == OpenMode::CreateNew;
    // Only the creating modes are put to the seam, since opening an existing file changes nothing.
    // A refusal returns a file that is not open but keeps its cause.
    if (creating && !seamAllows(mode == OpenMode::Create ? FileChange::Create : FileChange::CreateNew, path)) {
        file.keepProblem();
        return file;
    }
    file.handle_ = ifListed ? sys::openListed(path, mode, file.knownSize_) : sys::open(path, mode, file.knownSize_);
    if (!file.isOpen()) file.keepProblem();
    file.unbuffered_ = mode == OpenMode::ReadSeen || mode == OpenMode::Compared;
    // The path is kept only while a seam is set, so an ordinary file carries none. A seam set
    // after the open therefore sees an empty path.
    if ((seam || readSeam) && file.isOpen()) file.seamPath_ = std::make_unique<std::string>(path);
    return file;
}

bool keepThisThreadsFilesApart() { return sys::ownFileTable(); }

// Leaves the file in neither mode, with an empty buffer. The bytes are forgotten before the write
// is tried, so a failed write is not repeated by a later call; markFailed has recorded it by then.
bool File::flushWrites() {
    if (!writing_) return true;
    size_t pending = bufEnd_;
    writing_ = false;
    bufStart_ = bufEnd_ = 0;
    if (pending == 0) return true;
    // pos_ already counts the pending bytes: with pos_ at 100 and 30 pending, they belong at 70.
    return putToSystem(pos_ - static_cast<int64_t>(pending), buffer_.get(), pending);
}

// The data lands wherever the system's position stands; at only tells the seam, the checksum and
// the write-back where that is. Callers must have the two in step.
bool File::putToSystem(int64_t at, const char* data, size_t n) {
    constexpr int64_t kWriteBackStep = int64_t{8} << 20;
    if (!seamAllows(FileChange::Write, pathFor(seamPath_), at, data, n)) {
        markFailed();
        return false;
    }
    if (sys::write(handle_, data, n) != static_cast<int64_t>(n)) {
        markFailed();
        return false;
    }
    int64_t end = at + static_cast<int64_t>(n);
    if (checksummed_ && crcAt_ >= 0) {
        // The sum covers one unbroken run of writes. If 0 to 4096 is summed and the next write
        // starts at 8192, crcAt_ becomes -1 and stays so, because earlier bytes can't be summed
        // afterwards.
        crcAt_ = at == crcAt_ ? end : -1;
        if (crcAt_ >= 0) crc_ = crc32cUpdate(crc_, data, n);
    }
    // A step is due after 8 MiB of new data, or when a write ends before the mark. With the mark
    // at 8 MiB, a 4096-byte write at 0 starts write-back of just 0 to 4096 and moves the mark back
    // to 4096.
    if (writtenBackTo_ >= 0 && (end - writtenBackTo_ >= kWriteBackStep || end < writtenBackTo_)) {
        int64_t from = std::min(writtenBackTo_, at);
        sys::startWriteBack(handle_, from, end - from);  // only a hint: flush() makes sure
        writtenBackTo_ = end;
    }
    return true;
}

// The system's position runs ahead of ours by what is buffered but unread;
// bring it back before anything else touches the file.
bool File::dropReadAhead() {
    if (writing_ || bufStart_ == bufEnd_) {
        if (!writing_) bufStart_ = bufEnd_ = 0;
        return true;
    }
    bufStart_ = bufEnd_ = 0;
    // With 64 bytes read ahead and 10 of them taken, the system stands at 64 and pos_ at 10; a
    // write without this seek would land at 64.
    if (sys::seek(handle_, pos_) != pos_) {
        markFailed();
        return false;
    }
    return true;
}

int64_t File::seek(int64_t pos) {
    if (!isOpen() || pos < 0) return -1;
    if (!writing_) {
        // Within what was read ahead (or where the system already stands):
        // no system call, and the buffer stays.
        int64_t base = pos_ - static_cast<int64_t>(bufStart_);
        if (pos >= base && pos <= base + static_cast<int64_t>(bufEnd_)) {
            bufStart_ = static_cast<size_t>(pos - base);
            pos_ = pos;
            return pos;
        }
    }
    // Pending bytes go out before the system's position moves, since putToSystem writes where that
    // position stands.
    if (!flushWrites()) return -1;
    bufStart_ = bufEnd_ = 0;
    int64_t got = sys::seek(handle_, pos);
    if (got < 0) {
        markFailed();
        return -1;
    }
    pos_ = got;
    return got;
}

int64_t File::size() {
    if (!isOpen()) return -1;
    // The size found by the open holds until the first write resets it. After that the system is
    // asked, and pending bytes have to be in the file to be counted.
    if (knownSize_ >= 0) return knownSize_;
    if (!flushWrites()) return -1;
    return sys::size(handle_);
}

// Asked once per system read, not per call of read(), so bytes served from the buffer don't pass
// here. The problem is noted by hand because no system call fails to do it.
bool File::readAllowed() const {
    if (!readSeam || readSeam(pathFor(seamPath_))) return true;
    noteProblem(FileTrouble::Other, "a read failed");
    return false;
}

size_t File::read(void* data, size_t n) {
    if (!isOpen() || !flushWrites()) return 0;
    char* out = static_cast<char*>(data);
    size_t done = 0;
    bool atEnd = false;  // the last fill came short: the system has no more now
    while (done < n) {
        // Bytes read ahead come first: the system's position is already past them, so reading from
        // it now would skip them.
        if (bufStart_ < bufEnd_) {
            size_t take = std::min(n - done, bufEnd_ - bufStart_);
            std::memcpy(out + done, buffer_.get() + bufStart_, take);
            bufStart_ += take;
            done += take;
            continue;
        }
        if (atEnd) break;
        size_t want = n - done;
        // A request that reaches the end the open found has nothing to read
        // ahead: straight in, and its short count is the end (no second read).
        bool toTheEnd = knownSize_ >= 0 && static_cast<int64_t>(want) > knownSize_ - (pos_ + static_cast<int64_t>(done));
        if (want >= kBufferSize || unbuffered_ || toTheEnd) {
            int64_t got = readAllowed() ? sys::read(handle_, out + done, want) : -1;
            if (got < 0) {
                markFailed();
                break;
            }
            done += static_cast<size_t>(got);
            break;  // sys::read only stops short at the end
        }
        if (!fillReadAhead()) break;
        atEnd = bufEnd_ < kBufferSize;  // sys::read stops short only at the end
    }
    // An error part way still returns the bytes got before it, which looks like the end of the
    // file. Only failed_ tells the two apart.
    pos_ += static_cast<int64_t>(done);
    return done;
}

// Reads ahead into the buffer, which holds nothing unread; false at the end
// of the file or on an error.
bool File::fillReadAhead() {
    if (!buffer_) buffer_.reset(new char[bufferSize_]);
    // Asks for kBufferSize even when writing has made the buffer larger, because read() takes a
    // fill shorter than that constant as the end of the file.
    int64_t got = readAllowed() ? sys::read(handle_, buffer_.get(), kBufferSize) : -1;
    bufStart_ = 0;
    bufEnd_ = got < 0 ? 0 : static_cast<size_t>(got);
    if (got < 0) markFailed();
    return got > 0;
}

// Shows the unread bytes without taking them: the position stays, and a second call gives the same
// view. The view points into the buffer, so it is good only until a call that refills, overwrites
// or frees it. Empty means the end or a failure.
std::string_view File::ahead() {
    if (!isOpen() || !flushWrites()) return {};
    if (bufStart_ >= bufEnd_ && !fillReadAhead()) return {};
    return {buffer_.get() + bufStart_, bufEnd_ - bufStart_};
}

bool File::write(const void* data, size_t n) {
    if (!isOpen() || !dropReadAhead()) return false;
    // Reset before the outcome is known, since a write that fails may still have changed the
    // length.
    knownSize_ = -1;
    const char* in = static_cast<const char*>(data);
    if (n >= bufferSize_) {
        // What is pending lies before this data in the file, so it must go out first. The large
        // piece then skips the copy into the buffer.
        if (!flushWrites() || !putToSystem(pos_, in, n)) return false;
        pos_ += static_cast<int64_t>(n);
        return true;
    }
    if (!writing_) {
        writing_ = true;
        bufStart_ = bufEnd_ = 0;
        if (!buffer_) buffer_.reset(new char[bufferSize_]);
    }
    if (bufEnd_ + n > bufferSize_) {
        if (!flushWrites()) return false;
        writing_ = true;
        // The buffer may be swapped here because flushWrites has just emptied it. Waiting until
        // pos_ has reached kLargeBufferSize spares short files the large allocation.
        if (largeSteps_ && bufferSize_ < kLargeBufferSize && pos_ >= static_cast<int64_t>(kLargeBufferSize)) {
            buffer_.reset(new char[kLargeBufferSize]);
            bufferSize_ = kLargeBufferSize;
        }
    }
    std::memcpy(buffer_.get() + bufEnd_, in, n);
    bufEnd_ += n;
    pos_ += static_cast<int64_t>(n);
    return true;
}

bool File::flush() {
    if (!isOpen() || !flushWrites()) return false;
    noteProblem(FileTrouble::None);
    if (!seamAllows(FileChange::Flush, pathFor(seamPath_)) || !sys::flush(handle_)) {
        markFailed();
        return false;
    }
    // The flush itself went well, but an earlier write may not have. Its cause is noted again, as
    // the None above wiped it.
    if (failed_) noteOwnFailure();
    return !failed_;
}

// Returns -1 when all went well, else the index of what failed, counted through files and then
// folders: with 3 files, 4 means the second folder. Buffers are emptied and the seam is asked for
// everything before the system flushes anything.
int File::flushAllAtOnce(const std::vector<File*>& files, const std::vector<std::string>& folders) {
    std::vector<intptr_t> handles;
    for (size_t i = 0; i < files.size(); ++i) {
        File& f = *files[i];
        if (!f.isOpen() || !f.flushWrites()) return static_cast<int>(i);
        noteProblem(FileTrouble::None);
        if (!seamAllows(FileChange::Flush, pathFor(f.seamPath_))) {
            f.markFailed();
            return static_cast<int>(i);
        }
        handles.push_back(f.handle_);
    }
    noteProblem(FileTrouble::None);
    for (size_t i = 0; i < folders.size(); ++i)
        if (!seamAllows(FileChange::FlushFolder, folders[i])) return static_cast<int>(files.size() + i);
    int failed = sys::flushAllAtOnce(handles, folders);
    if (failed >= 0 && static_cast<size_t>(failed) < files.size()) files[static_cast<size_t>(failed)]->markFailed();
    if (failed >= 0) return failed;
    // A file whose earlier write failed counts as failed even though its flush succeeded.
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i]->failed_) continue;
        files[i]->noteOwnFailure();
        return static_cast<int>(i);
    }
    return -1;
}

void File::startFlush() {
    if (!isOpen() || !flushWrites()) return;
    // What writeBackEarly() started on the way is not asked for again: a
    // blob of a GiB would have its every page looked at once more.
    sys::startWriteBack(handle_, std::max<int64_t>(writtenBackTo_, 0), 0);
}

// The handle is given up and the state reset even when something fails, so a second close only
// returns false.
bool File::close() {
    if (!isOpen()) return false;
    bool ok = flushWrites();
    if (!sys::close(handle_)) {
        keepProblem();
        ok = false;
    }
    handle_ = kNoHandle;
    if (ok && failed_) noteOwnFailure();
    ok = ok && !failed_;
    buffer_.reset();
    bufferSize_ = kBufferSize;
    largeSteps_ = false;
    bufStart_ = bufEnd_ = 0;
    pos_ = 0;
    knownSize_ = -1;
    failed_ = false;
    if (ok) failure_.reset();  // a close that failed keeps why for problem()
    unbuffered_ = false;
    seamPath_.reset();
    writtenBackTo_ = -1;
    checksummed_ = false;
    crcAt_ = -1;
    return ok;
}

// To be called right after the failing step, while the thread's last problem is still that step's.
void File::markFailed() {
    failed_ = true;
    keepProblem();
}

void File::noteOwnFailure() const {
    if (failure_) noteProblem(failure_->trouble, failure_->detail);
}

void File::keepProblem() {
    // The first cause wins: later failures are often only its consequences.
    if (!failure_) failure_ = std::make_unique<FileProblem>(lastFileProblem());
}

int64_t File::writtenChecksum() {
    // The flush comes before the look at crcAt_, because writing the pending bytes can itself
    // break the run. The 64-bit result keeps -1 apart from a sum of 0xFFFFFFFF.
    if (!checksummed_ || !flushWrites() || crcAt_ < 0) return -1;
    return crc_;
}

// Pending bytes go out first, so that they don't change the file after its stamp is taken. A
// failed write gives the empty stamp.
FileStamp File::stamp() { return isOpen() && flushWrites() ? sys::stamp(handle_) : FileStamp(); }

bool File::takeRightsOf(const std::string& path) { return isOpen() && sys::takeRightsOf(handle_, path); }

bool File::isOnlyOpening() { return isOpen() && sys::isOnlyOpening(handle_); }

bool File::closeForLaterFlush() {
    if (!isOpen()) return false;
    bool sent = flushWrites() && sys::sendTowardsDisk(handle_);
    if (!sent) markFailed();
    // close() stands first so that the handle is released even when sending failed.
    return close() && sent;
}

bool flushFileSystemsOf(const std::vector<std::string>& paths) {
    noteProblem(FileTrouble::None);
    if (paths.empty()) return true;
    return seamAllows(FileChange::FlushFileSystem, paths.front()) && sys::flushFileSystemsOf(paths);
}

BackgroundFlush::BackgroundFlush(std::vector<std::string> paths) {
    // Asked for here, in the job's order of changes: the flush is sure to
    // cover what was written before this point and nothing after it, however
    // late its thread gets to it.
    if (paths.empty() || !seamAllows(FileChange::FlushFileSystem, paths.front())) return;
    try {
        // Calls the system layer directly, as the seam has been asked already. The result is
        // dropped, so this flush is no proof that the data is on disk.
        thread_ = KeptThread([paths = std::move(paths)] { sys::flushFileSystemsOf(paths); });
    } catch (const std::system_error&) {
        // No thread to be had: the job's own flush does it all.
    }
}

BackgroundFlush::~BackgroundFlush() {
    if (thread_.joinable()) thread_.join();
}

FileHolder otherHolderOf(const std::vector<std::string>& paths, const std::vector<File*>& held) {
    // Asked of each file once: the look through every process costs far more.
    if (std::all_of(held.begin(), held.end(), [](File* f) { return f->isOnlyOpening(); })) return {};
    return otherHolderOf(paths);
}

bool removeFile(const std::string& path) {
    noteProblem(FileTrouble::None);
    return seamAllows(FileChange::Remove, path) && sys::remove(path);
}

bool replaceFile(const std::string& from, const std::string& to) {
    noteProblem(FileTrouble::None);
    return seamAllows(FileChange::Replace, from, 0, nullptr, 0, to) && sys::replace(from, to);
}

// Returns -1 or the index of the first move that failed. If the seam refuses the fourth of five,
// the first three are still carried out and 3 is returned, unless one of those fails, whose index
// then comes back instead.
int replaceEachAtOnce(const std::vector<std::pair<std::string, std::string>>& moves) {
    noteProblem(FileTrouble::None);
    size_t allowed = 0;
    while (allowed < moves.size() && seamAllows(FileChange::Replace, moves[allowed].first, 0, nullptr, 0, moves[allowed].second))
        ++allowed;
    if (allowed == moves.size()) return sys::replaceAllAtOnce(moves);
    // Saved because the moves that follow may note problems of their own.
    FileProblem refused = lastFileProblem();
    int failed = sys::replaceAllAtOnce({moves.begin(), moves.begin() + static_cast<std::ptrdiff_t>(allowed)});
    if (failed >= 0) return failed;
    noteProblem(refused.trouble, refused.detail);
    return static_cast<int>(allowed);
}

bool moveFile(const std::string& from, const std::string& to) {
    noteProblem(FileTrouble::None);
    return seamAllows(FileChange::Move, from, 0, nullptr, 0, to) && sys::move(from, to);
}

bool linkFile(const std::string& from, const std::string& to) {
    noteProblem(FileTrouble::None);
    return seamAllows(FileChange::Link, from, 0, nullptr, 0, to) && sys::link(from, to);
}

bool flushFolderOf(const std::string& path) {
    noteProblem(FileTrouble::None);
    return seamAllows(FileChange::FlushFolder, path) && sys::flushFolderOf(path);
}

bool flushEachFolderOf(const std::vector<std::string>& paths) { return File::flushAllAtOnce({}, paths) < 0; }

FolderFlush::FolderFlush(const std::vector<std::string>& paths) {
    noteProblem(FileTrouble::None);
    for (const std::string& path : paths) {
        if (seamAllows(FileChange::FlushFolder, path)) continue;
        flushed_ = false;
        problem_ = lastFileProblem();
        return;
    }
    if (paths.empty() || !sys::foldersNeedFlush()) return;
    // The thread works on this object, which must therefore stay where it is until joined. The
    // paths are copied, since the caller's list may be gone by then.
    auto flushAll = [this, paths] {
        flushed_ = sys::flushAllAtOnce({}, paths) < 0;
        problem_ = lastFileProblem();
    };
    try {
        thread_ = KeptThread(flushAll);
    } catch (const std::system_error&) {
        flushAll();  // no thread to be had: here and now
    }
}

FolderFlush::~FolderFlush() {
    if (thread_.joinable()) thread_.join();
}

bool FolderFlush::finish() {
    // Joined before flushed_ and problem_ are read, as the thread sets both without a lock. A
    // second call finds nothing to join and gives the same answer.
    if (thread_.joinable()) thread_.join();
    if (!flushed_) noteProblem(problem_.trouble, problem_.detail);
    return flushed_;
}

bool makeFoldersFor(const std::string& path) {
    // Only "\" separates here, and the last component is left alone: "a\b\c.txt" makes "a" and
    // then "a\b". Folders made before a failure stay.
    for (size_t cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1)) {
        std::string folder = path.substr(0, cut);
        if (!isDirectory(folder) && !makeDirectory(folder)) return false;
    }
    return true;
}
