#include "backup.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "archive/messages.h"

namespace {
constexpr size_t kStep = size_t{64} * 1024;

// Makes each folder of path that is not there yet.
bool makeFolders(const std::string& path) {
    for (size_t cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1)) {
        std::string folder = path.substr(0, cut);
        if (!isDirectory(folder) && !makeDirectory(folder)) return false;
    }
    return true;
}

// A new folder under unpack-backup named by the local date and time, with a
// number behind it when one of that second is there.
std::string newFolderName() {
    std::time_t now = std::time(nullptr);
    char stamp[32] = "00000000-000000";
    if (const std::tm* t = std::localtime(&now)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", t);
    std::string name = std::string("unpack-backup\\") + stamp;
    for (int n = 2; isDirectory(name); ++n) name = std::string("unpack-backup\\") + stamp + "-" + std::to_string(n);
    return name;
}
}  // namespace

template <typename Same>
std::string UnpackBackup::keep(const std::string& path, Same holdsTheBytes, bool& same) {
    same = false;
    int64_t length = readableFileLength(path);
    if (length < 0) return "";  // nothing there to keep, or nothing we may read: the write says which
    {
        File old = File::open(path, OpenMode::Read);
        if (!old.isOpen()) return "";  // in use: the write fails and says so
        same = holdsTheBytes(old, length);
        if (same) return "";
    }
    if (folder_.empty()) folder_ = newFolderName();
    std::string to = folder_ + "\\" + path;
    if (!makeFolders(to) || !moveFile(path, to)) return withReason(couldNotWrite(to), to);
    ++kept_;
    return "";
}

std::string UnpackBackup::keepIfChanged(const std::string& path, const char* bytes, size_t size, bool& same) {
    return keep(path, [bytes, size](File& old, int64_t length) {
        if (static_cast<uint64_t>(length) != size) return false;
        std::vector<char> held(kStep);
        for (size_t at = 0; at < size; at += kStep) {
            size_t n = std::min(kStep, size - at);
            if (old.read(held.data(), n) != n || std::memcmp(held.data(), bytes + at, n) != 0) return false;
        }
        return true;
    }, same);
}

std::string UnpackBackup::keepIfChanged(const std::string& path, File& blob, size_t size, bool& same) {
    return keep(path, [&blob, size](File& old, int64_t length) {
        if (static_cast<uint64_t>(length) != size) return false;
        std::vector<char> held(kStep);
        std::vector<char> fresh(kStep);
        for (size_t at = 0; at < size; at += kStep) {
            size_t n = std::min(kStep, size - at);
            if (old.read(held.data(), n) != n || blob.read(fresh.data(), n) != n ||
                std::memcmp(held.data(), fresh.data(), n) != 0)
                return false;
        }
        return true;
    }, same);
}

std::string UnpackBackup::note() const {
    if (kept_ == 0) return "";
    return std::to_string(kept_) + (kept_ == 1 ? " changed file kept in " : " changed files kept in ") + folder_;
}
