// POSIX file layer. The archive set's names come from a case-insensitive
// platform: "\" becomes "/", and each component that exists on disk is found
// whatever its letter case (an exact match first). Exclusivity comes from a
// non-blocking flock, which every cooperating process (both tools, the
// tests) takes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "file.h"
#include "file_sys.h"

namespace {

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool sameStamp(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Folder listings by lower-cased name, so that a job creating a hundred
// thousand members does not read its folder once per member. A listing is
// trusted while the folder's stamp is unchanged; our own creations are added
// to it as they happen.
struct Listing {
    struct stat stamp {};
    std::unordered_map<std::string, std::vector<std::string>> byLower;
};
std::unordered_map<std::string, Listing> listings;

Listing* readListing(const std::string& dir, const struct stat& stamp) {
    DIR* d = opendir(dir.c_str());
    if (!d) return nullptr;
    Listing& listing = listings[dir];
    listing.stamp = stamp;
    listing.byLower.clear();
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        listing.byLower[lowerAscii(name)].push_back(name);
    }
    closedir(d);
    return &listing;
}

// The on-disk spelling of name inside dir, or name itself when nothing of
// any letter case matches.
std::string findComponent(const std::string& dir, const std::string& name) {
    std::string exact = dir + "/" + name;
    struct stat st {};
    if (lstat(exact.c_str(), &st) == 0) return name;
    struct stat stamp {};
    if (stat(dir.c_str(), &stamp) != 0) return name;
    auto it = listings.find(dir);
    Listing* listing = (it != listings.end() && sameStamp(it->second.stamp, stamp))
                           ? &it->second
                           : readListing(dir, stamp);
    for (int attempt = 0; listing && attempt < 2; ++attempt) {
        auto match = listing->byLower.find(lowerAscii(name));
        if (match == listing->byLower.end()) return name;
        for (const std::string& candidate : match->second)
            if (lstat((dir + "/" + candidate).c_str(), &st) == 0) return candidate;
        // Stale listing (a file went away within the stamp's resolution).
        listing = readListing(dir, stamp);
    }
    return name;
}

struct Resolved {
    std::string dir;   // the working directory, then resolved components
    std::string leaf;  // the last component, resolved
    std::string full() const { return dir + "/" + leaf; }
};

Resolved resolve(const std::string& path) {
    // Listings are keyed by absolute folder, so a change of working
    // directory never finds another folder's listing.
    char cwd[4096];
    std::string base = getcwd(cwd, sizeof cwd) ? cwd : ".";
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    Resolved r{base, ""};
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string found = findComponent(r.dir, parts[i]);
        if (i + 1 == parts.size())
            r.leaf = found;
        else
            r.dir += "/" + found;
    }
    return r;
}

// Keep a listing current after we add to its folder ourselves.
void noteCreated(const Resolved& r) {
    auto it = listings.find(r.dir);
    if (it == listings.end()) return;
    auto& names = it->second.byLower[lowerAscii(r.leaf)];
    bool known = false;
    for (const auto& n : names) known = known || n == r.leaf;
    if (!known) names.push_back(r.leaf);
    stat(r.dir.c_str(), &it->second.stamp);
}

}  // namespace

namespace sys {

intptr_t open(const std::string& path, OpenMode mode) {
    Resolved r = resolve(path);
    std::string full = r.full();
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
        case OpenMode::Read: flags |= O_RDONLY; break;
        case OpenMode::Write: flags |= O_WRONLY; break;
        case OpenMode::ReadWrite: flags |= O_RDWR; break;
        case OpenMode::Create: flags |= O_RDWR | O_CREAT | O_NOFOLLOW; break;
    }
    bool existed = mode != OpenMode::Create || access(full.c_str(), F_OK) == 0;
    int fd = ::open(full.c_str(), flags, 0666);
    if (fd < 0) return -1;
    if (!existed) noteCreated(r);
    struct stat st {};
    // Only plain files; a lock held elsewhere means the file is in use.
    // Create empties the file only once it is ours.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        (mode == OpenMode::Create && ftruncate(fd, 0) != 0) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool close(intptr_t handle) { return ::close(static_cast<int>(handle)) == 0; }

int64_t read(intptr_t handle, void* data, size_t n) {
    char* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(static_cast<int>(handle), out + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t write(intptr_t handle, const void* data, size_t n) {
    const char* in = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(static_cast<int>(handle), in + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

int64_t seek(intptr_t handle, int64_t pos) {
    return lseek(static_cast<int>(handle), static_cast<off_t>(pos), SEEK_SET);
}

int64_t size(intptr_t handle) {
    struct stat st {};
    if (fstat(static_cast<int>(handle), &st) != 0) return -1;
    return st.st_size;
}

}  // namespace sys

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(resolve(path).full().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::string& path) {
    Resolved r = resolve(path);
    if (mkdir(r.full().c_str(), 0777) == 0) noteCreated(r);
    return isDirectory(path);
}

int64_t freeSpace(const std::string& path) {
    struct statvfs vfs {};
    if (statvfs(resolve(path).full().c_str(), &vfs) != 0) return -1;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}
