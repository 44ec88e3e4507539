// POSIX file layer. The archive set's names come from a case-insensitive
// platform: "\" becomes "/", and each component that exists on disk is found
// whatever its letter case (an exact match first). Exclusivity comes from a
// non-blocking flock, which every cooperating process (both tools, the
// tests) takes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "file.h"
#include "file_sys.h"

namespace {

// The names in one folder, found by their folded spelling: open addressing
// over offsets into one string of names, so that a folder of a hundred
// thousand members costs a few bytes per name.
class FoldedNames {
public:
    void clear() {
        names_.clear();
        slots_.clear();
        count_ = 0;
    }
    // Every name whose folded spelling is folded.
    std::vector<std::string> variants(const std::string& folded) const {
        std::vector<std::string> found;
        if (slots_.empty()) return found;
        size_t mask = slots_.size() - 1;
        for (size_t i = hashOf(folded) & mask; slots_[i] != 0; i = (i + 1) & mask) {
            const char* name = names_.c_str() + slots_[i] - 1;
            if (foldCase(name) == folded) found.emplace_back(name);
        }
        return found;
    }
    void add(const std::string& name) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        auto at = static_cast<uint32_t>(names_.size() + 1);
        names_ += name;
        names_ += '\0';
        place(at);
        ++count_;
    }

private:
    static size_t hashOf(const std::string& folded) { return std::hash<std::string>{}(folded); }
    void place(uint32_t at) {
        size_t mask = slots_.size() - 1;
        size_t i = hashOf(foldCase(names_.c_str() + at - 1)) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = at;
    }
    void grow() {
        slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0);
        for (size_t at = 0; at < names_.size(); at = names_.find('\0', at) + 1)
            place(static_cast<uint32_t>(at + 1));
    }
    std::string names_;            // each name ended by a NUL
    std::vector<uint32_t> slots_;  // 0 when empty, else 1 + the name's offset in names_
    size_t count_ = 0;
};

// Folder listings by folded name, so that a job that creates a hundred
// thousand members does not read its folder once per member. A listing is
// kept by the folder's device and inode (the stat that finds the folder
// tells them, so no call asks for the working directory) and trusted while
// the folder's modification time is what the listing saw; after a creation
// of our own the next time seen is taken as the folder's new state. A
// foreign change within one time stamp can be missed, also in a new folder
// that took a removed one's inode: a stale name is checked on disk before it
// is used, and a lookup that fails reads the folder afresh before it gives
// up. One lock guards them all, since members are made on several threads.
struct Listing {
    bool loaded = false;
    bool ownChange = false;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    FoldedNames names;
};
std::map<std::pair<dev_t, ino_t>, Listing> listings;
std::mutex listingsLock;
// Our own creations between their start and noteCreated: the folder times
// they leave behind are ours as well.
int changesUnderWay = 0;

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A stat taken before another thread's look at the same folder may be
// older than the listing: that listing already holds what it saw.
Listing& listingOf(const std::string& dir, const struct stat& st, bool afresh) {
    Listing& l = listings[{st.st_dev, st.st_ino}];
    bool sameFolder = l.dev == st.st_dev && l.ino == st.st_ino;
    bool seen = sameFolder && !later(st.st_mtim, l.mtime);
    bool ours = l.ownChange || changesUnderWay > 0;
    bool reload = afresh || !l.loaded || !(seen || (ours && sameFolder));
    if (reload) {
        l.names.clear();
        l.loaded = false;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..") l.names.add(name);
            }
            closedir(d);
            l.loaded = true;
        }
    }
    if (reload || !seen) {
        l.dev = st.st_dev;
        l.ino = st.st_ino;
        l.mtime = st.st_mtim;
        l.ownChange = false;
    }
    return l;
}

// The on-disk spelling of name inside dir (whose stat is st): the name
// itself when it exists, else an existing variant in another letter case,
// else the name itself.
std::string spelling(const std::string& dir, const struct stat& st, const std::string& name, bool afresh) {
    std::lock_guard<std::mutex> hold(listingsLock);
    Listing& l = listingOf(dir, st, afresh);
    std::vector<std::string> variants = l.names.variants(foldCase(name));
    struct stat probe {};
    for (const std::string& n : variants)
        if (n == name) return name;
    for (const std::string& n : variants)
        if (lstat((dir + "/" + n).c_str(), &probe) == 0) return n;  // a stale entry is passed over
    return name;
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts(1);
    for (char c : path) {
        if (c == '\\' || c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::string exactPath(const std::string& path) {
    std::string out = "./";
    for (char c : path) out += c == '\\' ? '/' : c;
    return out;
}

struct Resolved {
    std::string dir;  // "." and the folder's components as found on disk
    std::string asked;  // the last component as given
    std::string leaf;   // and as found on disk
    struct stat dirStat {};
    bool dirExists = false;
    std::string full() const { return dir + "/" + leaf; }
};

// Finds the folder part component by component, unless it exists exactly
// as spelled, and then the leaf in it. afresh reads every folder anew.
Resolved resolve(const std::string& path, bool afresh = false) {
    Resolved r;
    std::vector<std::string> parts = components(path);
    r.asked = r.leaf = parts.back();
    parts.pop_back();
    r.dir = ".";
    for (const std::string& p : parts) r.dir += "/" + p;
    r.dirExists = stat(r.dir.c_str(), &r.dirStat) == 0 && S_ISDIR(r.dirStat.st_mode);
    if (!r.dirExists) {
        r.dir = ".";
        for (const std::string& p : parts) {
            struct stat st {};
            if (stat(r.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
            r.dir += "/" + spelling(r.dir, st, p, afresh);
        }
        r.dirExists = stat(r.dir.c_str(), &r.dirStat) == 0 && S_ISDIR(r.dirStat.st_mode);
    }
    if (r.dirExists) r.leaf = spelling(r.dir, r.dirStat, r.leaf, afresh);
    return r;
}

void startChange() {
    std::lock_guard<std::mutex> hold(listingsLock);
    ++changesUnderWay;
}

// Keeps a listing current after we add to its folder ourselves (made: the
// change started with startChange went through).
void noteCreated(const Resolved& r, bool made) {
    std::lock_guard<std::mutex> hold(listingsLock);
    --changesUnderWay;
    if (!made || !r.dirExists) return;
    auto it = listings.find({r.dirStat.st_dev, r.dirStat.st_ino});
    if (it == listings.end()) return;
    std::vector<std::string> variants = it->second.names.variants(foldCase(r.leaf));
    if (std::find(variants.begin(), variants.end(), r.leaf) == variants.end()) it->second.names.add(r.leaf);
    it->second.ownChange = true;
}

// Plain files only, unless known to be; a lock held elsewhere means the
// file is in use. length stays as it is when the file is not looked at.
int lockedPlainFile(int fd, bool knownPlain, int64_t& length) {
    struct stat st {};
    if (fd < 0) return -1;
    if ((!knownPlain && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    if (!knownPlain) length = st.st_size;
    return fd;
}

int openExisting(const std::string& path, OpenMode mode, int64_t& length) {
    int flags = O_CLOEXEC | O_NONBLOCK;  // no waiting on a FIFO: it is refused as not plain
    switch (mode) {
        case OpenMode::Read:
        case OpenMode::ReadSeen: flags |= O_RDONLY; break;
        case OpenMode::Write: flags |= O_WRONLY; break;
        case OpenMode::ReadWrite: flags |= O_RDWR; break;
        case OpenMode::Create:
        case OpenMode::CreateNew: flags |= O_RDWR | O_NOFOLLOW; break;
    }
    return lockedPlainFile(::open(path.c_str(), flags), mode == OpenMode::ReadSeen, length);
}

}  // namespace

namespace sys {

intptr_t open(const std::string& path, OpenMode mode, int64_t& length) {
    length = -1;
    bool creating = mode == OpenMode::Create || mode == OpenMode::CreateNew;
    if (!creating) {
        // The exact spelling first, and then without a look at any folder.
        int fd = openExisting(exactPath(path), mode, length);
        if (fd >= 0 || errno != ENOENT) return fd;
        Resolved r = resolve(path);
        fd = r.dirExists ? openExisting(r.full(), mode, length) : -1;
        if (fd >= 0 || errno != ENOENT) return fd;
        r = resolve(path, true);  // before giving up, with every folder read anew
        return r.dirExists ? openExisting(r.full(), mode, length) : -1;
    }
    Resolved r = resolve(path);
    if (!r.dirExists) return -1;
    if (mode == OpenMode::CreateNew && r.leaf != r.asked) {
        errno = EEXIST;  // there in another letter case
        return -1;
    }
    std::string full = r.full();
    startChange();
    int fd = ::open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    int openError = errno;
    noteCreated(r, fd >= 0);
    if (fd >= 0) {
        length = 0;
        return lockedPlainFile(fd, true, length);
    }
    errno = openError;
    if (errno != EEXIST || mode == OpenMode::CreateNew) return -1;
    // It exists: empty it, but only once it is ours.
    fd = openExisting(full, OpenMode::Create, length);
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    length = 0;
    return fd;
}

bool close(intptr_t handle) { return ::close(static_cast<int>(handle)) == 0; }

int64_t read(intptr_t handle, void* data, size_t n) {
    char* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < n) {
        size_t want = n - done;
        ssize_t got = ::read(static_cast<int>(handle), out + done, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
        // A plain file reads short only at its end; a huge request may be
        // cut by the system and goes on.
        if (static_cast<size_t>(got) < want && want <= (size_t{1} << 30)) break;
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

bool flush(intptr_t handle) { return fsync(static_cast<int>(handle)) == 0; }

void startWriteBack(intptr_t handle, int64_t offset, int64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
    sync_file_range(static_cast<int>(handle), offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)handle, (void)offset, (void)length;
#endif
}

bool remove(const std::string& path) {
    Resolved r = resolve(path);
    return r.dirExists && (unlink(r.full().c_str()) == 0 || errno == ENOENT);
}

bool replace(const std::string& from, const std::string& to) {
    Resolved source = resolve(from);
    Resolved target = resolve(to);
    if (!source.dirExists || !target.dirExists) return false;
    startChange();
    bool done = ::rename(source.full().c_str(), target.full().c_str()) == 0;
    noteCreated(target, done);
    return done;
}

bool flushFolderOf(const std::string& path) {
    Resolved r = resolve(path);
    if (!r.dirExists) return false;
    int fd = ::open(r.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace sys

int64_t readableFileLength(const std::string& path) {
    struct stat st {};
    auto plain = [&st](const std::string& p) {
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), R_OK) == 0;
    };
    if (plain(exactPath(path))) return st.st_size;
    for (bool afresh : {false, true}) {
        Resolved r = resolve(path, afresh);
        if (r.dirExists && plain(r.full())) return st.st_size;
    }
    return -1;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    if (stat(exactPath(path).c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    Resolved r = resolve(path);
    return r.dirExists && stat(r.full().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::string& path) {
    Resolved r = resolve(path);
    if (r.dirExists) {
        startChange();
        noteCreated(r, mkdir(r.full().c_str(), 0777) == 0);
    }
    return isDirectory(path);
}

int64_t freeSpace(const std::string& path) {
    struct statvfs vfs {};
    Resolved r = resolve(path);
    if (statvfs(r.full().c_str(), &vfs) != 0) return -1;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

size_t openFileRoom(size_t wanted) {
    constexpr rlim_t kReserve = 16;  // the job's own files: lists, blobs, index, scratch copy
    rlim_t inUse = 3;
    if (DIR* d = opendir("/proc/self/fd")) {  // where the system tells; else the standard streams
        inUse = 0;
        while (readdir(d)) ++inUse;
        closedir(d);
    }
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    rlim_t need = static_cast<rlim_t>(wanted) + inUse + kReserve;
    if (limit.rlim_cur < need) {
        // Up to the hard limit, and past it where we may (as root).
        struct rlimit raised = limit;
        raised.rlim_cur = need;
        if (raised.rlim_max < need) raised.rlim_max = need;
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            limit.rlim_cur = std::min(limit.rlim_max, need);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    rlim_t taken = inUse + kReserve;
    return limit.rlim_cur > taken ? static_cast<size_t>(std::min(limit.rlim_cur - taken, static_cast<rlim_t>(wanted))) : 0;
}

std::string sameFileKey(const std::string& path) {
    std::string key = foldCase(path);
    for (char& c : key)
        if (c == '/') c = '\\';
    return key;
}
