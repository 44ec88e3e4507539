// How the Windows file layer finds a file by its name: the file system
// itself folds letter case, so that what is left is the key two spellings
// of one name share and the listing cache that answers lengths without an
// open.
//
// This source is organised into divisions, in this order:
//   1. Names: the key two spellings of one file share.
//   2. The listing cache.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "file_base.h"
#include "listings.h"
#include "paths.h"
#include "file_sys.h"

// ==== 1. Names =============================================================

std::string sameFileKey(const std::string& path) {
    // The file system compares names in upper case, letter by letter, as
    // the code page's letters map to Unicode.
    int n = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &wide[0], n);
    CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

// The file system itself folds letter case: one name, one file.
bool holdsSpellingTwins(const std::string&) { return false; }
bool spellingsClash(const std::string&) { return false; }

// ==== 2. The listing cache =================================================

namespace {

// The file system finds every spelling by itself; what is kept here only
// spares an open per file, the dearest call on Windows (and dearer still
// under Wine): folder listings by the folder's path as given, each plain
// file's length by its name's key (sameFileKey), read once until
// lookAtFoldersAfresh(). A folder at a file's name is listed too, as a name
// taken with no length. Held by one lock, since members are looked at on
// several threads.
std::map<std::string, std::unordered_map<std::string, int64_t>> lengthsByFolder;
std::mutex lengthsLock;

// Each plain file's length in folder by its name's key, read from the disk.
std::unordered_map<std::string, int64_t> readLengths(const std::string& folder) {
    std::unordered_map<std::string, int64_t> lengths;
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileExA((folder.empty() ? std::string("*") : folder + "\\*").c_str(),
                                      FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return lengths;
    do {
        const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        std::string path = folder.empty() ? found.cFileName : folder + "\\" + found.cFileName;
        // A folder at a file's name is listed too, as no plain file: a name
        // taken (isListed), with no length.
        lengths[sameFileKey(path)] = (found.dwFileAttributes & notPlain) != 0
                                         ? -1
                                         : static_cast<int64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    } while (FindNextFileA(listing, &found));
    FindClose(listing);
    return lengths;
}

// Under lengthsLock.
const std::unordered_map<std::string, int64_t>& lengthsIn(const std::string& folder) {
    auto it = lengthsByFolder.find(folder);
    if (it != lengthsByFolder.end()) return it->second;
    return lengthsByFolder[folder] = readLengths(folder);
}

}  // namespace

int64_t listedFileLength(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? "" : path.substr(0, cut);
    std::string key = sameFileKey(path);  // outside the lock: the threads look up at once
    std::lock_guard<std::mutex> hold(lengthsLock);
    const std::unordered_map<std::string, int64_t>& lengths = lengthsIn(folder);
    auto it = lengths.find(key);
    return it == lengths.end() ? -1 : it->second;
}

bool isListed(const std::string& path) {
    size_t cut = path.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? "" : path.substr(0, cut);
    std::string key = sameFileKey(path);
    std::lock_guard<std::mutex> hold(lengthsLock);
    return lengthsIn(folder).count(key) != 0;
}

// A look opens the file itself here and reads no listing again.
LooksTogether::LooksTogether() : outer_(0) {}
LooksTogether::~LooksTogether() = default;

void lookAtFoldersAfresh() {
    std::lock_guard<std::mutex> hold(lengthsLock);
    lengthsByFolder.clear();
}

void readListingOf(const std::string& folder) {
    {
        std::lock_guard<std::mutex> hold(lengthsLock);
        if (lengthsByFolder.count(folder) != 0) return;
    }
    // Read without the lock, which every lookup takes; keyed as
    // listedFileLength() asks.
    std::unordered_map<std::string, int64_t> lengths = readLengths(folder);
    std::lock_guard<std::mutex> hold(lengthsLock);
    lengthsByFolder.emplace(folder, std::move(lengths));  // a lookup that read it meanwhile keeps its own
}
