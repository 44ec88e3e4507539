// POSIX file layer: the system calls behind File and the questions on
// paths. Exclusivity comes from a non-blocking flock, which every
// cooperating process (the three tools, the tests) takes. Paths are found on
// the disk by the set's Windows names through names_posix.h; the look for
// another holder is in holders_posix.cpp.
//
// This source is organised into divisions, in this order:
//   1. Errors: a system error as the file layer's reason.
//   2. Opening: plain files only, each under its lock.
//   3. The system calls behind File and the changes on paths (namespace sys).
//   4. Questions on paths: lengths, rights, folders, room.
// Keep the divisions in this order; each begins with a banner.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "codepage.h"
#include "file_base.h"
#include "paths.h"
#include "file_sys.h"
#include "kept_threads.h"
#include "names_posix.h"

const int64_t kStampTicksPerSecond = 1000000000;

namespace {

// ==== 1. Errors ============================================================

FileTrouble troubleOf(int error) {
    switch (error) {
        case ENOENT: return FileTrouble::Missing;
        case ENOTDIR: return FileTrouble::FolderMissing;
        case EACCES:
        case EPERM:
        case EROFS: return FileTrouble::Denied;
        case EWOULDBLOCK: return FileTrouble::InUse;
        case ELOOP:
        case EISDIR:
        case ENXIO: return FileTrouble::NotAFile;
        case EINVAL:
        case EILSEQ:
        case ENAMETOOLONG: return FileTrouble::NameRefused;
        case ENOSPC:
        case EDQUOT: return FileTrouble::DiskFull;
        case EXDEV: return FileTrouble::OtherVolume;
        default: return FileTrouble::Other;
    }
}

void noteError(int error) {
    FileTrouble trouble = troubleOf(error);
    noteProblem(trouble, trouble == FileTrouble::Other ? std::string(std::strerror(error)) : std::string());
    errno = error;
}

// A file's stamp as the system describes it.
FileStamp stampOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// ==== 2. Opening ===========================================================

// Plain files only, unless known to be; a lock held elsewhere means the
// file is in use. length (and links, its count of names, where asked) stays
// as it is when the file is not looked at.
int lockedPlainFile(int fd, bool knownPlain, int64_t& length, nlink_t* links = nullptr) {
    struct stat st {};
    if (fd < 0) {
        noteError(errno);
        return -1;
    }
    if (!knownPlain && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        noteError(ENXIO);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        noteError(error);
        return -1;
    }
    if (!knownPlain) length = st.st_size;
    if (!knownPlain && links) *links = st.st_nlink;
    return fd;
}

int openExisting(const std::string& path, OpenMode mode, int64_t& length, nlink_t* links = nullptr) {
    // No waiting on a FIFO: it is refused as not plain; no link is followed.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    switch (mode) {
        case OpenMode::Read:
        case OpenMode::ReadSeen:
        case OpenMode::Compared: flags |= O_RDONLY; break;
        case OpenMode::Write: flags |= O_WRONLY; break;
        case OpenMode::ReadWrite:
        case OpenMode::Create:
        case OpenMode::CreateNew: flags |= O_RDWR; break;
    }
    if (mode == OpenMode::Compared) {
        // Only compared, which is no access of the modder's: a first read
        // since the file was written would otherwise write its inode back,
        // a hundred thousand of them in a carry-over's look at every file.
        // Refused where the file is not ours; opened as it is then.
        int fd = ::open(path.c_str(), flags | O_NOATIME);
        if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), flags);
        if (fd < 0) noteError(errno);
        return fd;
    }
    return lockedPlainFile(::open(path.c_str(), flags), mode == OpenMode::ReadSeen, length, links);
}

// A new file at full, which is not there; no link is followed.
int openNew(const std::string& full) {
    return ::open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

// ==== 3. The system calls ==================================================

namespace sys {

intptr_t open(const std::string& path, OpenMode mode, int64_t& length) {
    length = -1;
    bool creating = mode == OpenMode::Create || mode == OpenMode::CreateNew;
    if (!creating) {
        int fd = -1;
        lookTwice(path, [&](const Resolved& r) {
            if (noteUnresolved(r)) return !r.clash.empty();
            fd = openExisting(r.full(), mode, length);
            return fd >= 0 || errno != ENOENT;
        });
        return fd;
    }
    Resolved r = resolve(path);
    if (noteUnresolved(r)) return -1;
    if (mode == OpenMode::CreateNew && r.leafFound && r.leaf != r.wanted) {
        noteError(EEXIST);  // there in another letter case
        return -1;
    }
    std::string full = r.full();
    int fd = openNew(full);
    int openError = errno;
    if (fd >= 0) noteCreated(r);
    if (fd >= 0) {
        length = 0;
        return lockedPlainFile(fd, true, length);
    }
    if (openError != EEXIST || mode == OpenMode::CreateNew) {
        noteError(openError);
        // No such file, in a folder that is there: the name itself is what
        // the file system refuses (exFAT under FUSE answers so).
        if (openError == ENOENT) noteProblem(FileTrouble::NameRefused);
        return -1;
    }
    // It exists: empty it, but only once it is ours, and only where this is
    // its one name. A second name of a file elsewhere (a hard link, which
    // O_NOFOLLOW does not see) is taken away and the file made anew: the
    // other name keeps its bytes. The look is the one the open makes anyway.
    nlink_t links = 1;
    fd = openExisting(full, OpenMode::Create, length, &links);
    if (fd >= 0 && links > 1) {
        ::close(fd);
        if (unlink(full.c_str()) != 0 || (fd = openNew(full)) < 0) {
            noteError(errno);
            return -1;
        }
        length = 0;
        return lockedPlainFile(fd, true, length);
    }
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        noteError(errno);
        ::close(fd);
        return -1;
    }
    length = 0;
    return fd;
}

// One resolution, where isListed() and then open() would make two: a
// second unpack asks it of every member.
intptr_t openListed(const std::string& path, OpenMode mode, int64_t& length) {
    length = -1;
    Resolved r = resolve(path);
    if (!r.dirExists || !r.clash.empty() || !r.leafFound) {
        noteProblem(FileTrouble::Missing);
        errno = ENOENT;
        return -1;
    }
    int fd = openExisting(r.full(), mode, length);
    // Gone since its folder was read, maybe respelled: looked for as open() looks.
    if (fd < 0 && errno == ENOENT) return open(path, mode, length);
    return fd;
}

bool close(intptr_t handle) {
    if (::close(static_cast<int>(handle)) == 0) return true;
    noteError(errno);  // a write the system took back, such as a full disk over NFS
    return false;
}

int64_t read(intptr_t handle, void* data, size_t n) {
    char* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < n) {
        size_t want = n - done;
        ssize_t got = ::read(static_cast<int>(handle), out + done, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            noteError(errno);
            return -1;
        }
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
        if (put < 0) noteError(errno);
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

bool flush(intptr_t handle) {
    if (fsync(static_cast<int>(handle)) == 0) return true;
    noteError(errno);
    return false;
}

void startWriteBack(intptr_t handle, int64_t offset, int64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
    sync_file_range(static_cast<int>(handle), offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)handle, (void)offset, (void)length;
#endif
}

// Nothing to do: the job's flush of the whole file system writes it with
// the rest. A write-back started here for each small file made an unpack
// of 100,000 members slower by half, where the one flush costs a third.
bool sendTowardsDisk(intptr_t) { return true; }

FileStamp stamp(intptr_t handle) {
    struct stat st {};
    if (fstat(static_cast<int>(handle), &st) != 0) return {};
    return stampOf(st);
}


bool takeRightsOf(intptr_t handle, const std::string& path) {
    Resolved r = resolve(path);
    struct stat st {};
    if (noteUnresolved(r) || stat(r.full().c_str(), &st) != 0) return false;
    int fd = static_cast<int>(handle);
    // Owner and group first: a change of owner may clear the set-id bits.
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Not ours to give away; the mode still follows.
    }
    if (fchmod(fd, st.st_mode & 07777) == 0) return true;
    noteError(errno);
    return false;
}

// syncfs, once per file system: it writes back every file's data and
// commits the journal, so the names made, moved and removed are kept too.
bool flushFileSystemsOf(const std::vector<std::string>& paths) {
    std::vector<dev_t> done;
    for (const std::string& path : paths) {
        Resolved r = resolve(path);
        if (!r.dirExists || !r.clash.empty()) continue;
        int fd = ::open(r.full().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) continue;
        struct stat st {};
        bool ok = fd >= 0 && fstat(fd, &st) == 0;
        if (ok && std::find(done.begin(), done.end(), st.st_dev) == done.end()) {
            ok = syncfs(fd) == 0;
            if (ok) done.push_back(st.st_dev);
        }
        int error = errno;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            noteError(error);
            return false;
        }
    }
    return true;
}

bool remove(const std::string& path) {
    Resolved r = resolve(path);
    if (noteUnresolved(r)) return false;
    if (unlink(r.full().c_str()) == 0 || errno == ENOENT) return true;
    noteError(errno);
    return false;
}

// A rename within the archive set's folders; keeps the listings current.
// A rename that the system itself refuses where to exists (EEXIST): a file
// made there by another program since its folder's listing was read is never
// replaced. Where the file system cannot refuse so, a plain rename after a
// look at the disk just before it: the caller's look may be the folder's
// listing as the job read it at its start, and the window left open should
// be as short as the system allows.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat there {};
    if (lstat(to.c_str(), &there) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool renameResolved(const std::string& from, const std::string& to, bool mayReplace) {
    Resolved source = resolve(from);
    if (noteUnresolved(source)) return false;
    Resolved target = resolve(to);
    if (noteUnresolved(target)) return false;
    struct stat there {};
    if (!mayReplace && target.leafFound && lstat(target.full().c_str(), &there) == 0) {
        noteError(EEXIST);
        return false;
    }
    bool done = !mayReplace ? renameNoReplace(source.full(), target.full())
                            : ::rename(source.full().c_str(), target.full().c_str()) == 0;
    if (!done) noteError(errno);
    if (done) noteCreated(target);
    return done;
}

bool link(const std::string& from, const std::string& to) {
    Resolved source = resolve(from);
    if (noteUnresolved(source)) return false;
    Resolved target = resolve(to);
    if (noteUnresolved(target)) return false;
    bool done = ::link(source.full().c_str(), target.full().c_str()) == 0;
    if (!done) noteError(errno);
    if (done) noteCreated(target);
    return done;
}

bool replace(const std::string& from, const std::string& to) { return renameResolved(from, to, true); }
bool move(const std::string& from, const std::string& to) { return renameResolved(from, to, false); }

// A copy of the process's table with every file but the standard three
// closed in it (only the copies: the process keeps its own), in one call.
// ThreadSanitizer keeps one record a descriptor number for the whole
// process, and would take a number in two tables for one file used by two
// threads: under it the table stays shared, which changes no result.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOwnTables = false;
#else
constexpr bool kOwnTables = true;
#endif
bool ownFileTable() { return kOwnTables && syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_UNSHARE) == 0; }

bool flushFolderOf(const std::string& path) {
    // A path that ends in a separator names the folder itself, found by its
    // own name in its parent's listing: no listing of the folder is read.
    bool itself = !path.empty() && (path.back() == '\\' || path.back() == '/');
    Resolved r = resolve(itself ? path.substr(0, path.size() - 1) : path);
    if (noteUnresolved(r)) return false;
    if (itself && !r.leafFound) {
        noteError(ENOENT);
        return false;
    }
    int fd = ::open((itself ? r.full() : r.dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool foldersNeedFlush() { return true; }

namespace {
// one(i) for every i below count, the first on this thread and each other
// on a kept thread, for calls that wait on the disk: it then takes them
// together, not one after another (three folders flushed in 0.7 ms here,
// not 1.1). -1, or the first i whose call failed, with its reason noted.
int eachAtOnce(size_t count, const std::function<bool(size_t)>& one) {
    std::vector<char> done(count, 0);
    std::vector<FileProblem> problems(count);
    auto doOne = [&](size_t i) {
        done[i] = one(i);
        problems[i] = lastFileProblem();
    };
    std::vector<KeptThread> helpers;
    helpers.reserve(count);
    for (size_t i = 1; i < count; ++i) {
        try {
            helpers.emplace_back([&doOne, i] { doOne(i); });
        } catch (const std::system_error&) {
            doOne(i);  // no thread to be had: in turn
        }
    }
    if (count > 0) doOne(0);
    for (KeptThread& t : helpers) t.join();
    for (size_t i = 0; i < count; ++i) {
        if (done[i]) continue;
        noteProblem(problems[i].trouble, problems[i].detail);
        return static_cast<int>(i);
    }
    return -1;
}
}  // namespace

int flushAllAtOnce(const std::vector<intptr_t>& handles, const std::vector<std::string>& folders) {
    return eachAtOnce(handles.size() + folders.size(), [&](size_t i) {
        return i < handles.size() ? flush(handles[i]) : flushFolderOf(folders[i - handles.size()]);
    });
}

int replaceAllAtOnce(const std::vector<std::pair<std::string, std::string>>& moves) {
    // A replacement frees the old file's blocks, and a file system mounted
    // to discard them waits on the disk for it, which takes many at once.
    return eachAtOnce(moves.size(), [&](size_t i) { return replace(moves[i].first, moves[i].second); });
}

}  // namespace sys

// ==== 4. Questions on paths ================================================

namespace {
// Our user, when the real and the effective one are the same (else -1):
// taken at each job's start (lookAtFoldersAfresh), not asked of the system
// at every look.
int64_t ourUser() { return getuid() == geteuid() ? static_cast<int64_t>(getuid()) : -1; }
std::atomic<int64_t> usersOwn{ourUser()};

// The owner's read bit answers for the owner, as access() would (no ACL
// takes from a file's owner what its mode gives): nearly every member is
// ours, and a second walk of its path costs as much as the first. Where
// the bit does not answer, access() does. A module of the system's own
// that refuses anyway is met by the open, before anything is replaced.
bool readableByUs(const struct stat& st, const std::string& full) {
    int64_t me = usersOwn.load(std::memory_order_relaxed);
    if (me >= 0 && static_cast<int64_t>(st.st_uid) == me && (st.st_mode & S_IRUSR) != 0) return true;
    return access(full.c_str(), R_OK) == 0;
}
}  // namespace

int64_t readableFileLength(const std::string& path) {
    noteProblem(FileTrouble::None);
    int64_t length = -1;
    lookTwice(path, [&](const Resolved& r) {
        if (noteUnresolved(r)) return !r.clash.empty();
        std::string full = r.full();
        struct stat st {};
        if (lstat(full.c_str(), &st) != 0) {
            noteError(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            noteError(ENXIO);
        } else if (!readableByUs(st, full)) {
            noteError(errno);
        } else {
            length = st.st_size;
        }
        return true;
    });
    return length;
}

bool mayReplace(const std::string& path) {
    noteProblem(FileTrouble::None);
    Resolved r = resolve(path);
    if (noteUnresolved(r)) return false;
    struct statvfs vfs {};
    if (statvfs(r.dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) {
        noteError(EROFS);
        return false;
    }
    if (access(r.dir.c_str(), W_OK | X_OK) != 0) {
        noteError(errno);
        return false;
    }
    struct stat folder {}, file {};
    uid_t me = geteuid();
    if (stat(r.dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && me != 0 && me != folder.st_uid &&
        (lstat(r.full().c_str(), &file) != 0 || file.st_uid != me)) {
        noteProblem(FileTrouble::Other, "the folder " + r.dir.substr(r.dir.rfind('/') + 1) +
                                            " lets only a file's owner replace it, and this one belongs to another user");
        return false;
    }
    return true;
}

FileStamp stampAt(const std::string& path) {
    Resolved r = resolve(path);
    struct stat st {};
    if (!r.dirExists || !r.clash.empty() || lstat(r.full().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return stampOf(st);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    Resolved r = resolve(path);
    return r.dirExists && r.clash.empty() && stat(r.full().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isWriteProtectedFile(const std::string& path) {
    struct stat st {};
    Resolved r = resolve(path);
    if (!r.dirExists || !r.leafFound || !r.clash.empty()) return false;
    std::string full = r.full();
    return lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), W_OK) != 0 &&
           access(r.dir.c_str(), W_OK) == 0;
}

FolderPlace folderPlaceOf(const std::string& path) {
    Resolved r = resolve(path);
    if (!r.dirExists || !r.clash.empty() || !r.leafFound) return FolderPlace::Own;
    struct statx here {}, parent {};
    const unsigned wanted = STATX_TYPE | STATX_MNT_ID;
    if (statx(AT_FDCWD, r.full().c_str(), AT_SYMLINK_NOFOLLOW, wanted, &here) != 0) return FolderPlace::Own;
    if (S_ISLNK(here.stx_mode)) return FolderPlace::Link;  // to a folder or not: a way out either way
    if (!S_ISDIR(here.stx_mode) || statx(AT_FDCWD, r.dir.c_str(), 0, wanted, &parent) != 0) return FolderPlace::Own;
    // A mount of the same file system (a bind mount) differs from its
    // parent only by its mount; older kernels tell the device alone.
    if ((here.stx_mask & parent.stx_mask & STATX_MNT_ID) != 0)
        return here.stx_mnt_id != parent.stx_mnt_id ? FolderPlace::Mounted : FolderPlace::Own;
    bool sameDevice = here.stx_dev_major == parent.stx_dev_major && here.stx_dev_minor == parent.stx_dev_minor;
    return sameDevice ? FolderPlace::Own : FolderPlace::Mounted;
}

bool makeDirectory(const std::string& path) {
    Resolved r = resolve(path);
    if (noteUnresolved(r)) return false;
    bool made = mkdir(r.full().c_str(), 0777) == 0;
    if (!made && errno != EEXIST) noteError(errno);
    if (made) noteCreated(r);
    return isDirectory(path);
}

std::string workingFolder() {
    std::vector<char> path(4096);
    if (!getcwd(path.data(), path.size())) return ".";
    std::string utf8 = path.data(), shown;
    if (windows1252FromUtf8(utf8, shown)) return shown;
    for (char& c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';  // a letter the program cannot show
    return utf8;
}

bool removeEmptyFolder(const std::string& path) {
    Resolved r = resolve(path);
    return !noteUnresolved(r) && r.leafFound && rmdir(r.full().c_str()) == 0;
}

std::vector<std::string> plainFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    Resolved r = resolve(folder);
    if (noteUnresolved(r) || !r.leafFound) return names;
    if (DIR* d = opendir(r.full().c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat st {};
            std::string name;
            if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            if (windows1252FromUtf8(e->d_name, name)) names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

int64_t freeSpace(const std::string& path) {
    struct statvfs vfs {};
    Resolved r = resolve(path);
    if (statvfs(r.full().c_str(), &vfs) != 0) return -1;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

namespace {

// The kernel grows a process's table of open files by doubling it, and in a
// process of several threads waits at each step until no thread can still
// see the old table (some milliseconds each). Growing it once, to the size
// the held members will need, waits once instead of at every doubling.
void growFileTable(size_t files) {
    if (files <= 256 || files > static_cast<size_t>(INT_MAX)) return;
    int top = fcntl(0, F_DUPFD_CLOEXEC, static_cast<int>(files - 1));
    if (top >= 0) ::close(top);
}

}  // namespace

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
    size_t room = limit.rlim_cur > taken ? static_cast<size_t>(std::min(limit.rlim_cur - taken, static_cast<rlim_t>(wanted))) : 0;
    growFileTable(room + static_cast<size_t>(taken));
    return room;
}

void lookAtFoldersAfresh() {
    usersOwn = ourUser();
    forgetListings();
}
