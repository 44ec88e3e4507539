// Win32 file layer: share mode 0 makes every open exclusive; the file
// system itself ignores letter case and takes "\" as it stands.
#include <windows.h>

#include <algorithm>
#include <string>

#include "file.h"
#include "file_sys.h"

namespace {
HANDLE toHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

namespace sys {

// On every successful open length stays -1, whatever the mode; size() gives the real figure. The
// failure value -1 has the same bits as INVALID_HANDLE_VALUE.
intptr_t open(const std::string& path, OpenMode mode, int64_t& length) {
    length = -1;
    DWORD access = 0;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case OpenMode::Read:
        case OpenMode::ReadSeen: access = GENERIC_READ; break;
        case OpenMode::Write: access = GENERIC_WRITE; break;
        case OpenMode::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
        case OpenMode::Create:
            access = GENERIC_READ | GENERIC_WRITE;
            // Empties a file that exists. One still open elsewhere fails on the share mode first
            // and keeps its contents.
            disposition = CREATE_ALWAYS;
            break;
        case OpenMode::CreateNew:
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = CREATE_NEW;
            break;
    }
    HANDLE h = CreateFileA(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    // Device names such as NUL and named pipes open without error too, but have no length or
    // position to work with.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return -1;
    }
    return reinterpret_cast<intptr_t>(h);
}

bool close(intptr_t handle) { return CloseHandle(toHandle(handle)) != 0; }

int64_t read(intptr_t handle, void* data, size_t n) {
    char* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < n) {
        // ReadFile counts in a 32-bit DWORD, so a larger request goes in pieces of at most 1 GiB:
        // 2.5 GiB takes three calls.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
        DWORD got = 0;
        // An error gives -1 even when earlier pieces were read, unlike write, which then reports
        // the bytes already done.
        if (!ReadFile(toHandle(handle), out + done, chunk, &got, nullptr)) return -1;
        if (got == 0) break;
        done += got;
        if (got < chunk) break;  // a plain file reads short only at its end
    }
    return static_cast<int64_t>(done);
}

int64_t write(intptr_t handle, const void* data, size_t n) {
    const char* in = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
        DWORD put = 0;
        // A write that succeeds with no bytes counts as a failure, or the loop would never end.
        if (!WriteFile(toHandle(handle), in + done, chunk, &put, nullptr) || put == 0)
            return done > 0 ? static_cast<int64_t>(done) : -1;
        done += put;
    }
    return static_cast<int64_t>(done);
}

int64_t seek(intptr_t handle, int64_t pos) {
    LARGE_INTEGER to;
    LARGE_INTEGER now;
    to.QuadPart = pos;
    // A negative position fails here; one past the end is accepted and leaves the file's size as
    // it is.
    if (!SetFilePointerEx(toHandle(handle), to, &now, FILE_BEGIN)) return -1;
    return now.QuadPart;
}

int64_t size(intptr_t handle) {
    LARGE_INTEGER len;
    if (!GetFileSizeEx(toHandle(handle), &len)) return -1;
    return len.QuadPart;
}

}  // namespace sys

int64_t readableFileLength(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Asks for the attributes without opening the file, so one that is held exclusively still
    // tells its length.
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return -1;
    // The high half is widened before the shift: 5 GiB comes as high 1 and low 0x40000000, giving
    // 0x140000000.
    return static_cast<int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool removeFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool isDirectory(const std::string& path) {
    DWORD attr = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out or
    // a missing path would pass.
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool makeDirectory(const std::string& path) {
    // The result is not needed: the call also fails when the folder is already there, and the look
    // afterwards settles both cases.
    CreateDirectoryA(path.c_str(), nullptr);
    return isDirectory(path);
}

int64_t freeSpace(const std::string& path) {
    std::string dir = path.empty() ? std::string(".") : path;
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExA(dir.c_str(), &avail, nullptr, nullptr)) return -1;
    return static_cast<int64_t>(avail.QuadPart);
}

// Win32 has no small limit on open handles.
size_t openFileRoom(size_t wanted) { return std::min(wanted, size_t{1} << 20); }
