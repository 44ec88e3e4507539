/*
 * Does the same file work through Win32 handles, cast to intptr_t so that callers need no Windows
 * types. Sequential reads and writes use the handle's own position, while reads at offsets pass
 * theirs in an OVERLAPPED. Each written file is flushed through its own handle before closing, and
 * renames write through, which leaves the separate member and folder flushes empty. Failed calls
 * end the process with GetLastError's number.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "floor_io.h"

namespace floorio {

void die(const std::string& what) {
    std::fprintf(stderr, "%s: error %lu\n", what.c_str(), GetLastError());
    std::exit(1);
}

bool enterFolder(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

namespace {

HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

void writeAll(HANDLE file, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        DWORD n = 0;
        // WriteFile takes a 32-bit count, so large buffers go in pieces of at most 1 GiB: 2.5 GiB
        // goes as 1, 1 and 0.5 when each piece is taken whole.
        DWORD want = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
        if (!WriteFile(file, data, want, &n, nullptr) || n == 0) die(path);
        data += n;
        size -= n;
    }
}

HANDLE create(const std::string& path) {
    // CREATE_ALWAYS empties a file that already exists. Share mode 0 keeps every other open of it
    // out until the handle is closed.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) die(path);
    return file;
}

}  // namespace

Bytes readFile(const std::string& path, int64_t from) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER length{}, start{};
    start.QuadPart = from;
    // The position is set once here, and each ReadFile below goes on from where the last one
    // stopped. A length equal to from passes and gives empty Bytes.
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &length) || length.QuadPart < from ||
        !SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        die(path);
    auto size = static_cast<size_t>(length.QuadPart - from);
    Bytes bytes{std::unique_ptr<char[]>(new char[size]), size};
    for (size_t done = 0; done < size;) {
        DWORD n = 0;
        if (!ReadFile(file, bytes.data.get() + done, static_cast<DWORD>(size - done), &n, nullptr) || n == 0)
            die(path);
        done += n;
    }
    CloseHandle(file);
    return bytes;
}

std::string slurp(const std::string& path) {
    Bytes bytes = readFile(path);
    return std::string(bytes.data.get(), bytes.size);
}

intptr_t openForReading(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) die(path);
    return reinterpret_cast<intptr_t>(file);
}

void readAt(intptr_t file, char* data, size_t size, int64_t offset, const std::string& path) {
    OVERLAPPED at{};
    // The offset goes in as two 32-bit halves: 5 GiB becomes OffsetHigh 1 and Offset 0x40000000.
    // The handle was not opened for overlapped use, so ReadFile still waits for the data, and it
    // also moves the handle's position, unlike pread.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (size > 0 && (!ReadFile(handleOf(file), data, static_cast<DWORD>(size), &n, &at) || n != size)) die(path);
}

size_t readSome(intptr_t file, char* data, size_t size, const std::string& path) {
    DWORD n = 0;
    DWORD want = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    // At the end of a file ReadFile succeeds with n = 0, so the end is returned as 0 and not taken
    // for a failure.
    if (!ReadFile(handleOf(file), data, want, &n, nullptr)) die(path);
    return n;
}

void closeFile(intptr_t file) { CloseHandle(handleOf(file)); }

void ownFileTable() {}

void makeFolder(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }

void putMember(const std::string& path, const char* data, size_t size) {
    HANDLE file = create(path);
    writeAll(file, data, size, path);
    // The flush needs the handle still open and with write access, so it comes before CloseHandle.
    if (!FlushFileBuffers(file) || !CloseHandle(file)) die(path);
}

void flushMembers() {}

NewFile::NewFile(std::string path) : path_(std::move(path)) { handle_ = reinterpret_cast<intptr_t>(create(path_)); }

void NewFile::put(const char* data, size_t size) {
    writeAll(handleOf(handle_), data, size, path_);
    // Only the count is kept here: no write-back is started, and the data is forced out in
    // flushAndClose.
    written_ += static_cast<int64_t>(size);
}

void NewFile::flushAndClose() {
    if (!FlushFileBuffers(handleOf(handle_)) || !CloseHandle(handleOf(handle_))) die(path_);
}

void replace(const std::string& from, const std::string& to) {
    // Without the replace flag the move fails when the target exists. Copying is not allowed for,
    // so both paths must be on one volume.
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) die(to);
}

void flushFolder(const std::string&) {}

}  // namespace floorio
