/*
 * Reads, writes and renames files through bare POSIX descriptors, which travel between calls as
 * intptr_t. Whole-file reads take the length first and then loop until it is filled, while new
 * files pass through one shared write loop. Failed opens, reads, writes and flushes end the
 * process through die, which prints errno. Durability comes in steps: contents are flushed before
 * a file is renamed into place, and the folder after.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "floor_io.h"

namespace floorio {

void die(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

bool enterFolder(const std::string& path) { return chdir(path.c_str()) == 0; }

namespace {

// write may take fewer bytes than it was given, so the loop moves on by what was taken. A return
// of 0 counts as failure, since it would otherwise repeat forever.
void writeAll(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) die(path);
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

Bytes readFile(const std::string& path, int64_t from) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A start exactly at the end passes: 100 bytes with from = 100 give an empty result and no
    // read.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < from) die(path);
    Bytes bytes{std::unique_ptr<char[]>(new char[static_cast<size_t>(st.st_size - from)]),
                static_cast<size_t>(st.st_size - from)};
    for (size_t done = 0; done < bytes.size;) {
        // With from = 100 and 40 bytes done, the next read takes offset 140 into data + 40. A 0
        // here means the file shrank after fstat.
        ssize_t n = pread(fd, bytes.data.get() + done, bytes.size - done, from + static_cast<off_t>(done));
        if (n <= 0) die(path);
        done += static_cast<size_t>(n);
    }
    close(fd);
    return bytes;
}

std::string slurp(const std::string& path) {
    Bytes bytes = readFile(path);
    return std::string(bytes.data.get(), bytes.size);
}

intptr_t openForReading(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die(path);
    return fd;
}

void readAt(intptr_t file, char* data, size_t size, int64_t offset, const std::string& path) {
    // pread leaves the descriptor's position alone, so readSome on the same file is not disturbed.
    if (pread(static_cast<int>(file), data, size, offset) != static_cast<ssize_t>(size)) die(path);
}

size_t readSome(intptr_t file, char* data, size_t size, const std::string& path) {
    ssize_t n = read(static_cast<int>(file), data, size);
    if (n < 0) die(path);
    return static_cast<size_t>(n);
}

void closeFile(intptr_t file) { close(static_cast<int>(file)); }

// Descriptors 0 to 2 stay open in the thread's copy. Any opened earlier from 3 up are gone for
// this thread, so it must open its own after this call.
void ownFileTable() { syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_UNSHARE); }

void makeFolder(const std::string& path) { mkdir(path.c_str(), 0777); }

void putMember(const std::string& path, const char* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) die(path);
    writeAll(fd, data, size, path);
    if (close(fd) != 0) die(path);
}

void flushMembers() {
    // syncfs flushes the file system that holds the working folder, so the members must lie on
    // that one.
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || syncfs(dir) != 0) die("syncfs");
    close(dir);
}

NewFile::NewFile(std::string path) : path_(std::move(path)) {
    handle_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (handle_ < 0) die(path_);
}

void NewFile::put(const char* data, size_t size) {
    writeAll(static_cast<int>(handle_), data, size, path_);
    written_ += static_cast<int64_t>(size);
    // With puts of 3 MiB the third reaches 9 MiB and starts write-back of all 9; the next start
    // comes at 18. The call does not wait for the disk, so fsync is still needed at the end.
    if (written_ - writtenBack_ >= int64_t{8} << 20) {
        sync_file_range(static_cast<int>(handle_), writtenBack_, written_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = written_;
    }
}

void NewFile::flushAndClose() {
    if (fsync(static_cast<int>(handle_)) != 0 || close(static_cast<int>(handle_)) != 0) die(path_);
}

void replace(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) die(to);
}

void flushFolder(const std::string& path) {
    int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) die(path);
    close(dir);
}

}  // namespace floorio
