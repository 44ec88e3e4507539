// Win32 file layer: the system calls behind File and the questions on
// paths. Share mode 0 makes every open exclusive; the file system itself
// ignores letter case and takes "\" as it stands. Names and the listing
// cache are in names_win32.cpp, the look for another holder in
// holders_win32.cpp.
//
// This source is organised into divisions, in this order:
//   1. Errors and opening: a system error as the file layer's reason.
//   2. The system calls behind File and the changes on paths (namespace sys).
//   3. Questions on paths: lengths, rights, folders, room.
#include <windows.h>

#include <algorithm>
#include <string>

#include "codepage.h"
#include "file_base.h"
#include "listings.h"
#include "paths.h"
#include "file_sys.h"

const int64_t kStampTicksPerSecond = 10000000;

// ==== 1. Errors and opening ================================================

namespace {
HANDLE toHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Notes why the call that just failed failed, from the system's error.
void noteError(DWORD error) {
    FileTrouble trouble = FileTrouble::Other;
    switch (error) {
        case ERROR_FILE_NOT_FOUND: trouble = FileTrouble::Missing; break;
        case ERROR_PATH_NOT_FOUND: trouble = FileTrouble::FolderMissing; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: trouble = FileTrouble::Denied; break;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: trouble = FileTrouble::InUse; break;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE: trouble = FileTrouble::NameRefused; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: trouble = FileTrouble::DiskFull; break;
        case ERROR_NOT_SAME_DEVICE: trouble = FileTrouble::OtherVolume; break;
        default: break;
    }
    std::string words;
    if (trouble == FileTrouble::Other) {
        char text[256] = {};
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                 sizeof text, nullptr);
        words.assign(text, n);
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
            words.pop_back();
    }
    noteProblem(trouble, words);
    SetLastError(error);
}
}  // namespace

namespace {
// A plain file on a disk: not a folder, a device or a pipe, and not a
// reparse point (a link or junction), which the open did not follow.
// Asked by the attributes alone: the full information also reads the
// volume's, which under Wine costs twenty times as much, at every member.
bool isPlainFile(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO info;
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
           (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

HANDLE openPlain(const std::string& path, DWORD access, DWORD disposition) {
    HANDLE h = CreateFileA(path.c_str(), access, 0, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A folder in the file's place is refused as access denied.
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            noteProblem(FileTrouble::NotAFile);
            SetLastError(error);
        } else {
            noteError(error);
        }
    } else if (!isPlainFile(h)) {
        CloseHandle(h);
        noteProblem(FileTrouble::NotAFile);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}
}  // namespace

// ==== 2. The system calls ==================================================

namespace sys {

intptr_t open(const std::string& path, OpenMode mode, int64_t& length) {
    length = -1;
    const DWORD both = GENERIC_READ | GENERIC_WRITE;
    HANDLE h = INVALID_HANDLE_VALUE;
    switch (mode) {
        case OpenMode::Read:
        case OpenMode::ReadSeen:
        case OpenMode::Compared: h = openPlain(path, GENERIC_READ, OPEN_EXISTING); break;
        case OpenMode::Write: h = openPlain(path, GENERIC_WRITE, OPEN_EXISTING); break;
        case OpenMode::ReadWrite: h = openPlain(path, both, OPEN_EXISTING); break;
        case OpenMode::CreateNew: h = openPlain(path, both, CREATE_NEW); break;
        case OpenMode::Create:
            // As on POSIX: made anew, or else emptied once it is known to be
            // a plain file of ours, so that a link there is never followed.
            h = openPlain(path, both, CREATE_NEW);
            if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
                h = openPlain(path, both, OPEN_EXISTING);
                // A second name of a file elsewhere (a hard link) is taken
                // away and the file made anew: the other name keeps its bytes.
                FILE_STANDARD_INFO standard;
                if (h != INVALID_HANDLE_VALUE &&
                    GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) &&
                    standard.NumberOfLinks > 1) {
                    CloseHandle(h);
                    h = INVALID_HANDLE_VALUE;
                    if (DeleteFileA(path.c_str()))
                        h = openPlain(path, both, CREATE_NEW);
                    else
                        noteError(GetLastError());
                }
                if (h != INVALID_HANDLE_VALUE && !SetEndOfFile(h)) {
                    noteError(GetLastError());
                    CloseHandle(h);
                    h = INVALID_HANDLE_VALUE;
                }
            }
            if (h != INVALID_HANDLE_VALUE) length = 0;
            break;
    }
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

intptr_t openListed(const std::string& path, OpenMode mode, int64_t& length) {
    if (!isListed(path)) {
        length = -1;
        noteProblem(FileTrouble::Missing);
        return -1;
    }
    return open(path, mode, length);
}

// Every thread of a process shares its one table of handles.
bool ownFileTable() { return false; }

bool close(intptr_t handle) {
    if (CloseHandle(toHandle(handle))) return true;
    noteError(GetLastError());
    return false;
}

int64_t read(intptr_t handle, void* data, size_t n) {
    char* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < n) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(toHandle(handle), out + done, chunk, &got, nullptr)) {
            noteError(GetLastError());
            return -1;
        }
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
        if (!WriteFile(toHandle(handle), in + done, chunk, &put, nullptr) || put == 0) {
            noteError(GetLastError());
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        done += put;
    }
    return static_cast<int64_t>(done);
}

int64_t seek(intptr_t handle, int64_t pos) {
    LARGE_INTEGER to;
    LARGE_INTEGER now;
    to.QuadPart = pos;
    if (!SetFilePointerEx(toHandle(handle), to, &now, FILE_BEGIN)) return -1;
    return now.QuadPart;
}

int64_t size(intptr_t handle) {
    LARGE_INTEGER len;
    if (!GetFileSizeEx(toHandle(handle), &len)) return -1;
    return len.QuadPart;
}

bool flush(intptr_t handle) {
    if (FlushFileBuffers(toHandle(handle))) return true;
    noteError(GetLastError());
    return false;
}

// The cache manager writes behind on its own.
void startWriteBack(intptr_t, int64_t, int64_t) {}

// No user may flush a whole volume, so each file of a set that must survive
// a power cut is flushed by itself as it closes.
bool sendTowardsDisk(intptr_t handle) { return flush(handle); }

bool flushFileSystemsOf(const std::vector<std::string>&) { return true; }

FileStamp stamp(intptr_t handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(toHandle(handle), &info)) return {};
    return {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
            static_cast<int64_t>(uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime)};
}

// A new file takes the rights its folder hands down, as the old one did.
bool takeRightsOf(intptr_t, const std::string&) { return true; }

bool remove(const std::string& path) {
    if (DeleteFileA(path.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    noteError(GetLastError());
    return false;
}

bool replace(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    noteError(GetLastError());
    return false;
}

bool move(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    noteError(GetLastError());
    return false;
}

bool link(const std::string& from, const std::string& to) {
    if (CreateHardLinkA(to.c_str(), from.c_str(), nullptr)) return true;
    noteError(GetLastError());
    return false;
}

bool flushFolderOf(const std::string&) { return true; }
bool foldersNeedFlush() { return false; }
// In turn: each replacement writes through, and a thread costs more here
// than it could save.
int replaceAllAtOnce(const std::vector<std::pair<std::string, std::string>>& moves) {
    for (size_t i = 0; i < moves.size(); ++i)
        if (!replace(moves[i].first, moves[i].second)) return static_cast<int>(i);
    return -1;
}
// Folders need no flush here (flushFolderOf); the files in turn, as
// Windows waits for each anyway.
int flushAllAtOnce(const std::vector<intptr_t>& handles, const std::vector<std::string>&) {
    for (size_t i = 0; i < handles.size(); ++i)
        if (!flush(handles[i])) return static_cast<int>(i);
    return -1;
}

}  // namespace sys

// ==== 3. Questions on paths ================================================

int64_t readableFileLength(const std::string& path) {
    noteProblem(FileTrouble::None);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        noteError(GetLastError());
        return -1;
    }
    LARGE_INTEGER len;
    bool plain = isPlainFile(h);
    int64_t length = plain && GetFileSizeEx(h, &len) ? len.QuadPart : -1;
    CloseHandle(h);
    if (!plain) noteProblem(FileTrouble::NotAFile);
    return length;
}

bool mayReplace(const std::string&) { return true; }

FileStamp stampAt(const std::string& path) {
    // No access asked: it opens beside any other handle, whatever it shares.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    FileStamp s = sys::stamp(reinterpret_cast<intptr_t>(h));
    CloseHandle(h);
    return s;
}

bool isDirectory(const std::string& path) {
    DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isWriteProtectedFile(const std::string& path) {
    DWORD attr = GetFileAttributesA(path.c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attr & FILE_ATTRIBUTE_READONLY) != 0;
}

FolderPlace folderPlaceOf(const std::string& path) {
    // Symbolic links, junctions and volumes' mount points are all reparse
    // points; a folder of another volume mounted without one is no folder
    // of a game's.
    DWORD attr = GetFileAttributesA(path.c_str());
    bool reparse = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return reparse ? FolderPlace::Link : FolderPlace::Own;
}

bool makeDirectory(const std::string& path) {
    if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) noteError(GetLastError());
    return isDirectory(path);
}

// Read with the wide call: the ANSI one gives "?" for every letter outside
// the code page ("C:\Games\???\Zub"). Such a folder rides in the message
// as UTF-8 (codepage.h); the others as the code page's bytes, as before.
std::string workingFolder() {
    std::wstring path(MAX_PATH + 1, L'\0');
    DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), &path[0]);
    if (n >= path.size()) {
        path.resize(n);
        n = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), &path[0]);
    }
    if (n == 0 || n >= path.size()) return ".";
    path.resize(n);
    int wide = static_cast<int>(n);
    BOOL lost = FALSE;
    int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), wide, nullptr, 0, nullptr, &lost);
    std::string ansi(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), wide, &ansi[0], bytes, nullptr, &lost);
    if (!lost) return ansi;
    bytes = WideCharToMultiByte(CP_UTF8, 0, path.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), wide, &utf8[0], bytes, nullptr, nullptr);
    return markedUtf8(utf8);
}

bool removeEmptyFolder(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

std::vector<std::string> plainFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileExA((folder + "\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                      nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if ((found.dwFileAttributes & notPlain) == 0) names.push_back(found.cFileName);
    } while (FindNextFileA(listing, &found));
    FindClose(listing);
    return names;
}


int64_t freeSpace(const std::string& path) {
    std::string dir = path.empty() ? std::string(".") : path;
    ULARGE_INTEGER avail;
    if (!GetDiskFreeSpaceExA(dir.c_str(), &avail, nullptr, nullptr)) return -1;
    return static_cast<int64_t>(avail.QuadPart);
}

// Win32 itself has no small limit on open handles, but under Wine each is a
// Unix file descriptor of the process and of the wineserver, which stalls
// for good at some twenty thousand: hold no more than any system gives.
size_t openFileRoom(size_t wanted) { return std::min(wanted, size_t{2000}); }
