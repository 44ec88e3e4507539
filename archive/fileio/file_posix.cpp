// POSIX file layer. The archive set's names come from a case-insensitive
// platform: "\" becomes "/", and each component that exists on disk is found
// whatever its letter case (an exact match first). Exclusivity comes from a
// non-blocking flock, which every cooperating process (both tools, the
// tests) takes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "codepage.h"
#include "file.h"
#include "file_sys.h"

const int64_t kStampTicksPerSecond = 1000000000;

namespace {

// Letter case folded as Windows folds the names it gives NTFS, exFAT and
// FAT, and as those fold them under Linux too: the ASCII letters, and the
// letters of Windows-1252 in their UTF-8 form (U+00C0..U+00DE but the
// multiplication sign, and the pairs of U+0160, U+0152, U+017D and
// U+0178), each to its small letter. Every byte keeps its place.
// Calls put(i, byte) for each byte of name[0, size) folded, by place.
template <class Put>
void foldEach(const char* name, size_t size, Put put) {
    for (size_t i = 0; i < size; ++i) {
        auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {  // most names are ASCII throughout
            put(i, b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : name[i]);
            continue;
        }
        auto next = i + 1 < size ? static_cast<unsigned char>(name[i + 1]) : 0u;
        if (b == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
            put(i, name[i]);
            put(i + 1, static_cast<char>(next + 0x20));
            ++i;
        } else if (b == 0xC5 && (next == 0xA0 || next == 0x92 || next == 0xBD)) {
            put(i, name[i]);
            put(i + 1, static_cast<char>(next + 1));
            ++i;
        } else if (b == 0xC5 && next == 0xB8) {  // Y with diaeresis, whose small letter is U+00FF
            put(i, static_cast<char>(0xC3));
            put(i + 1, static_cast<char>(0xBF));
            ++i;
        } else {
            put(i, name[i]);
        }
    }
}

std::string foldName(std::string name) {
    foldEach(name.data(), name.size(), [&name](size_t i, char c) { name[i] = c; });
    return name;
}

// True when the NUL-ended name folds to folded, without a copy: a folder
// listing compares a name at every probe.
bool foldsTo(const char* name, const std::string& folded) {
    // An ASCII name, the common case, is told apart at its first other byte.
    size_t i = 0;
    for (; i < folded.size(); ++i) {
        auto b = static_cast<unsigned char>(name[i]);
        if (b == 0 || b >= 0x80) break;
        if ((b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b) != static_cast<unsigned char>(folded[i])) return false;
    }
    if (i == folded.size() && name[i] == '\0') return true;
    size_t size = std::strlen(name);
    if (size != folded.size()) return false;
    bool same = true;
    foldEach(name, size, [&](size_t at, char c) { same = same && c == folded[at]; });
    return same;
}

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
    // True when two of the names differ only in letter case: looked for
    // when asked (the unpack asks for its two folders), so that loading a
    // listing costs no second lookup per name.
    bool hasTwins() const {
        for (size_t at = 0; at < names_.size(); at = names_.find('\0', at) + 1)
            if (variants(foldName(names_.c_str() + at)).size() > 1) return true;
        return false;
    }
    // Every name whose folded spelling is folded.
    std::vector<std::string> variants(const std::string& folded) const {
        std::vector<std::string> found;
        if (slots_.empty()) return found;
        size_t mask = slots_.size() - 1;
        for (size_t i = hashOf(folded) & mask; slots_[i] != 0; i = (i + 1) & mask) {
            const char* name = names_.c_str() + slots_[i] - 1;
            if (foldsTo(name, folded)) found.emplace_back(name);
        }
        return found;
    }
    // True when name is the one name whose folded spelling is folded: the
    // common case, answered without a list.
    bool holdsOnly(const std::string& folded, const std::string& name) const {
        if (slots_.empty()) return false;
        size_t mask = slots_.size() - 1;
        bool seen = false;
        for (size_t i = hashOf(folded) & mask; slots_[i] != 0; i = (i + 1) & mask) {
            const char* other = names_.c_str() + slots_[i] - 1;
            if (!foldsTo(other, folded)) continue;
            if (seen || name != other) return false;
            seen = true;
        }
        return seen;
    }
    void add(const std::string& name) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        auto at = static_cast<uint32_t>(names_.size() + 1);
        names_ += name;
        names_ += '\0';
        place(at);
        ++count_;
    }
    // A whole folder's names at once: each is folded and placed once, not
    // again at every growth on the way.
    void load(DIR* folder) {
        clear();
        while (dirent* e = readdir(folder)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names_ += e->d_name;
            names_ += '\0';
            ++count_;
        }
        size_t slots = 64;
        while (count_ * 2 > slots) slots *= 2;
        placeAll(slots);
    }

private:
    static size_t hashOf(const std::string& folded) { return std::hash<std::string>{}(folded); }
    void place(uint32_t at) {
        size_t mask = slots_.size() - 1;
        size_t i = hashOf(foldName(names_.c_str() + at - 1)) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = at;
    }
    void grow() { placeAll(std::max<size_t>(64, slots_.size() * 2)); }
    // Every name placed anew in a table of this many slots.
    void placeAll(size_t slots) {
        slots_.assign(slots, 0);
        for (size_t at = 0; at < names_.size(); at = names_.find('\0', at) + 1)
            place(static_cast<uint32_t>(at + 1));
    }
    std::string names_;            // each name ended by a NUL
    std::vector<uint32_t> slots_;  // 0 when empty, else 1 + the name's offset in names_
    size_t count_ = 0;
};

// Folder listings by folded name, so that a job that makes or opens a
// hundred thousand members reads its folders once, not once per member: a
// listing is kept by the folder's path as found, from its first use until
// lookAtFoldersAfresh() (each job starts with it) or a lookup that fails,
// which reads the folders on its path anew before it gives up. What we make
// ourselves goes into the listing as we make it. A name that another
// program adds meanwhile is taken as given; one it removes is checked on
// disk before it is used. One lock guards them all, since members are made
// on several threads.
struct Listing {
    bool loaded = false;  // false: a folder we may pass through but not read
    FoldedNames names;
};
std::map<std::string, Listing> listings;
// Most lookups only read: they share it, and meet the writers alone.
std::shared_mutex listingsLock;
// Folders as given (without the last component of a path) and as found, for
// those whose every component its listing holds in one spelling alone: the
// members of one folder are resolved by one lookup of it, not one per
// component. Forgotten whenever a listing that found them may have changed:
// read anew, or given a second spelling of a name by us.
std::map<std::string, std::string> foldersFound;

// Reads the names of the folder at dir into l, as far as it can be read.
void readListing(const std::string& dir, Listing& l) {
    l.names.clear();
    l.loaded = false;
    if (DIR* d = opendir(dir.c_str())) {
        l.names.load(d);
        closedir(d);
        l.loaded = true;
    }
}

// The listing of the folder at dir, which exists.
Listing& listingOf(const std::string& dir, bool afresh) {
    auto it = listings.find(dir);
    if (it != listings.end() && !afresh) return it->second;
    if (it != listings.end()) foldersFound.clear();
    Listing& l = listings[dir];
    readListing(dir, l);
    return l;
}

// The one entry in dir whose name matches name whatever the case of its
// letters (see foldName), as found: the name itself where the folder lists it alone.
// found is false when the folder lists none; clash gets every spelling when
// it lists several, of which none is chosen.
// alone is true when the listing holds the name in this spelling only.
std::string spelling(const std::string& dir, const std::string& name, bool afresh, bool& found,
                     std::vector<std::string>& clash, bool& alone) {
    std::string folded = foldName(name);
    if (!afresh) {  // the common case, a listing read already that holds the name alone
        std::shared_lock<std::shared_mutex> look(listingsLock);
        auto it = listings.find(dir);
        if (it != listings.end() && it->second.loaded && it->second.names.holdsOnly(folded, name)) {
            found = alone = true;
            return name;
        }
    }
    std::lock_guard<std::shared_mutex> hold(listingsLock);
    Listing& l = listingOf(dir, afresh);
    alone = false;
    struct stat probe {};
    if (!l.loaded) {  // its names as given
        found = lstat((dir + "/" + name).c_str(), &probe) == 0;
        return name;
    }
    found = true;
    alone = l.names.holdsOnly(folded, name);
    if (alone) return name;
    std::vector<std::string> variants = l.names.variants(folded);
    std::vector<std::string> live;
    for (const std::string& n : variants)
        if (lstat((dir + "/" + n).c_str(), &probe) == 0) live.push_back(n);  // a stale entry is passed over
    if (live.size() == 1) return live[0];
    if (live.size() > 1) {
        std::sort(live.begin(), live.end());
        clash = live;
    }
    found = false;
    return name;
}

// On POSIX a file is named by the UTF-8 form of its Windows-1252 name,
// which is what Windows shows for it on a Western system and what NTFS,
// exFAT and FAT under Linux take.
std::string systemName(const std::string& name) { return utf8FromWindows1252(name); }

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

struct Resolved {
    std::string dir;     // "." and the folder's components as found on disk
    std::string wanted;  // the last component as the system names it
    std::string leaf;    // and as found on disk
    bool dirExists = false;
    bool leafFound = false;
    std::vector<std::string> clash;  // spellings of one component that differ only in letter case
    std::string full() const { return dir + "/" + leaf; }
};

// True when some name's UTF-8 form (see systemName) is name: the file of
// that name, which is not an earlier version's spelling of another.
bool isSystemNameOfSome(const std::string& name) {
    static const std::vector<std::string> forms = [] {
        std::vector<std::string> all;
        for (int b = 0x80; b <= 0xFF; ++b) all.push_back(systemName(std::string(1, static_cast<char>(b))));
        return all;
    }();
    for (size_t i = 0; i < name.size();) {
        if (static_cast<unsigned char>(name[i]) < 0x80) {
            ++i;
            continue;
        }
        auto form = std::find_if(forms.begin(), forms.end(),
                                 [&](const std::string& f) { return name.compare(i, f.size(), f) == 0; });
        if (form == forms.end()) return false;
        i += form->size();
    }
    return true;
}

// One component inside dir: its UTF-8 form, or, for a folder unpacked by an
// earlier version of the tools, its bytes as they stand, unless those are
// the UTF-8 form of another name (C3 A9 is the form of E9): never another
// member's own file.
std::string componentIn(const std::string& dir, const std::string& raw, bool afresh, bool& found,
                        std::vector<std::string>& clash, bool& alone) {
    std::string name = systemName(raw);
    std::string on = spelling(dir, name, afresh, found, clash, alone);
    if (found || !clash.empty() || name == raw || isSystemNameOfSome(raw)) return on;
    std::string old = spelling(dir, raw, afresh, found, clash, alone);
    return found ? old : on;
}

bool folderFound(const std::string& given, std::string& found) {
    std::shared_lock<std::shared_mutex> look(listingsLock);
    auto it = foldersFound.find(given);
    if (it == foldersFound.end()) return false;
    found = it->second;
    return true;
}

void keepFolderFound(const std::string& given, const std::string& found) {
    std::lock_guard<std::shared_mutex> hold(listingsLock);
    if (foldersFound.size() >= 64) foldersFound.clear();  // a job uses a handful
    foldersFound[given] = found;
}

// Finds each component by the one spelling its folder lists, so that every
// program on a case-insensitive file system sees one file (two spellings of
// one name may open as two views with caches of their own there), and so
// that two entries that differ only in letter case are never taken for one.
// afresh reads every folder on the path anew.
Resolved resolve(const std::string& path, bool afresh = false) {
    Resolved r;
    size_t cut = path.find_last_of("\\/");
    std::string raw = cut == std::string::npos ? path : path.substr(cut + 1);
    r.dir = ".";
    r.dirExists = true;
    std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    if (cut != std::string::npos && (afresh || !folderFound(folder, r.dir))) {
        bool everyAlone = true;
        for (const std::string& p : components(folder)) {
            bool found = false, alone = false;
            std::string name = componentIn(r.dir, p, afresh, found, r.clash, alone);
            r.dir += "/" + name;
            if (!r.clash.empty() || !found) {
                r.dirExists = false;  // no folder is chosen, or there is none
                return r;
            }
            everyAlone = everyAlone && alone;
        }
        if (everyAlone) keepFolderFound(folder, r.dir);
    }
    bool alone = false;
    r.wanted = r.leaf = systemName(raw);
    r.leaf = componentIn(r.dir, raw, afresh, r.leafFound, r.clash, alone);
    return r;
}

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

// Why a resolution cannot name a file: a folder missing, or spellings that
// clash. False when it can.
bool noteUnresolved(const Resolved& r) {
    if (!r.clash.empty()) {
        std::string names = r.clash[0];
        for (size_t i = 1; i < r.clash.size(); ++i) names += (i + 1 == r.clash.size() ? " and " : ", ") + r.clash[i];
        noteProblem(FileTrouble::Ambiguous, names);
        errno = EEXIST;
        return true;
    }
    if (!r.dirExists) {
        noteProblem(FileTrouble::FolderMissing);
        errno = ENOENT;
        return true;
    }
    return false;
}

// A file's stamp as the system describes it.
FileStamp stampOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Keeps a listing current after we add to its folder ourselves.
void noteCreated(const Resolved& r) {
    std::lock_guard<std::shared_mutex> hold(listingsLock);
    auto it = listings.find(r.dir);
    if (it == listings.end() || !it->second.loaded) return;
    std::vector<std::string> variants = it->second.names.variants(foldName(r.leaf));
    if (std::find(variants.begin(), variants.end(), r.leaf) != variants.end()) return;
    if (!variants.empty()) foldersFound.clear();  // a second spelling: a folder found by it is no longer alone
    it->second.names.add(r.leaf);
}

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
        case OpenMode::ReadSeen: flags |= O_RDONLY; break;
        case OpenMode::Write: flags |= O_WRONLY; break;
        case OpenMode::ReadWrite:
        case OpenMode::Create:
        case OpenMode::CreateNew: flags |= O_RDWR; break;
    }
    return lockedPlainFile(::open(path.c_str(), flags), mode == OpenMode::ReadSeen, length, links);
}

// A new file at full, which is not there; no link is followed.
int openNew(const std::string& full) {
    return ::open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

namespace sys {

intptr_t open(const std::string& path, OpenMode mode, int64_t& length) {
    length = -1;
    bool creating = mode == OpenMode::Create || mode == OpenMode::CreateNew;
    if (!creating) {
        for (bool afresh : {false, true}) {  // before giving up, with every folder read anew
            Resolved r = resolve(path, afresh);
            if (noteUnresolved(r)) {
                if (afresh || !r.clash.empty()) return -1;
                continue;
            }
            int fd = openExisting(r.full(), mode, length);
            if (fd >= 0 || errno != ENOENT || afresh) return fd;
        }
        return -1;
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

bool isOnlyOpening(intptr_t handle) {
    // A write lease is granted only while the file has no other opening:
    // none in another process or here, none kept by a mapping. It is given
    // back at once. An open by another program meanwhile breaks it with a
    // SIGIO, which would end this process: ignored for that time.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGIO, &ignore, &before) != 0) return false;
    int fd = static_cast<int>(handle);
    bool alone = fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
    if (alone) fcntl(fd, F_SETLEASE, F_UNLCK);
    sigaction(SIGIO, &before, nullptr);
    return alone;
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
    bool done = ::rename(source.full().c_str(), target.full().c_str()) == 0;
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

bool flushFolderOf(const std::string& path) {
    Resolved r = resolve(path);
    if (noteUnresolved(r)) return false;
    int fd = ::open(r.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace sys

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
    struct stat st {};
    for (bool afresh : {false, true}) {
        Resolved r = resolve(path, afresh);
        if (noteUnresolved(r)) {
            if (!r.clash.empty()) return -1;
            continue;
        }
        std::string full = r.full();
        if (lstat(full.c_str(), &st) != 0) {
            noteError(errno);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            noteError(ENXIO);
            return -1;
        }
        if (!readableByUs(st, full)) {
            noteError(errno);
            return -1;
        }
        return st.st_size;
    }
    return -1;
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

bool holdsSpellingTwins(const std::string& folder) {
    Resolved r = resolve(folder);
    if (!r.clash.empty()) return true;
    if (!r.leafFound) return false;
    std::lock_guard<std::shared_mutex> hold(listingsLock);
    Listing& l = listingOf(r.full(), false);
    return !l.loaded || l.names.hasTwins();
}

bool spellingsClash(const std::string& path) {
    Resolved r = resolve(path);
    return !r.clash.empty() && noteUnresolved(r);
}

int64_t listedFileLength(const std::string& path) { return readableFileLength(path); }

bool isListed(const std::string& path) {
    Resolved r = resolve(path);
    return r.dirExists && r.clash.empty() && r.leafFound;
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

namespace {

// Whether the maps of the process whose folder in /proc (open as procDir) is pid map
// one of files: read in large steps, and only a line that holds one of the
// inode numbers (inodes[i] is files[i]'s, as a maps line spells it) is
// parsed. The index into files, or -1.
int mappedOneOf(int procDir, const std::string& pid, const std::vector<std::pair<dev_t, ino_t>>& files,
                const std::vector<std::string>& inodes) {
    int fd = openat(procDir, (pid + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::string text;
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].second == 0) continue;
        for (size_t at = text.find(inodes[i]); at != std::string::npos; at = text.find(inodes[i], at + 1)) {
            size_t line = text.rfind('\n', at);
            line = line == std::string::npos ? 0 : line + 1;
            unsigned devMajor = 0, devMinor = 0;
            unsigned long inode = 0;
            if (std::sscanf(text.c_str() + line, "%*s %*s %*s %x:%x %lu", &devMajor, &devMinor, &inode) == 3 &&
                inode == files[i].second && major(files[i].first) == devMajor && minor(files[i].first) == devMinor)
                return static_cast<int>(i);
        }
    }
    return -1;
}

// Which of files (by device and inode; inodes[i] as a maps line spells
// files[i]'s) the process whose /proc folder is pid holds open or maps: the
// index into files, or -1.
// countsShown: the system gives the number of a process's descriptors as
// the length of its fd folder, so that one with none (one of the kernel's
// threads, most of a machine's processes) is passed over in one call.
int heldByProcess(int procDir, const std::string& pid, const std::vector<std::pair<dev_t, ino_t>>& files,
                  const std::vector<std::string>& inodes, bool countsShown) {
    int held = -1;
    std::string fdFolder = pid + "/fd";
    struct stat folder {};
    if (countsShown && fstatat(procDir, fdFolder.c_str(), &folder, 0) == 0 && folder.st_size == 0) return -1;
    int fdsFd = openat(procDir, fdFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* fds = fdsFd >= 0 ? fdopendir(fdsFd) : nullptr;  // only processes whose files we may see
    if (fdsFd >= 0 && !fds) ::close(fdsFd);
    size_t descriptors = 0;
    bool hidden = false;  // its files are not ours to see: none of them, nor its maps
    if (fds) {
        while (dirent* f = readdir(fds)) {
            struct stat st {};
            if (f->d_name[0] == '.') continue;
            ++descriptors;
            if (fstatat(dirfd(fds), f->d_name, &st, 0) != 0) {
                hidden = errno == EACCES || errno == EPERM;
                if (hidden) break;
                continue;
            }
            for (size_t i = 0; i < files.size() && held < 0; ++i)
                if (files[i].second != 0 && st.st_dev == files[i].first && st.st_ino == files[i].second)
                    held = static_cast<int>(i);
            if (held >= 0) break;
        }
        closedir(fds);
        // A program may map a file and close its descriptor: it reads the
        // file still, and shows it only in its maps. A process with no
        // descriptor at all is one of the kernel's threads, which map no file.
        if (held < 0 && descriptors > 0 && !hidden) held = mappedOneOf(procDir, pid, files, inodes);
    }
    return held;
}

std::string programOf(int procDir, const std::string& pid) {
    std::string program;
    int commFd = openat(procDir, (pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    char name[64] = {};
    if (commFd >= 0) {
        ssize_t n = ::read(commFd, name, sizeof name - 1);
        if (n > 0) program.assign(name, static_cast<size_t>(n));
        ::close(commFd);
    }
    while (!program.empty() && program.back() == '\n') program.pop_back();
    return program.empty() ? "another program" : program;
}

}  // namespace

FileHolder otherHolderOf(const std::vector<std::string>& paths) {
    FileHolder holder;
    std::vector<std::pair<dev_t, ino_t>> files;
    for (const std::string& p : paths) {
        Resolved r = resolve(p);
        struct stat st {};
        bool there = r.dirExists && r.clash.empty() && stat(r.full().c_str(), &st) == 0;
        files.emplace_back(there ? st.st_dev : 0, there ? st.st_ino : 0);
    }
    std::vector<std::string> inodes;
    for (const auto& f : files) inodes.push_back(" " + std::to_string(f.second) + " ");
    DIR* proc = opendir("/proc");
    if (!proc) return holder;
    std::string self = std::to_string(getpid());
    // Older systems give every fd folder the length 0; this process holds
    // at least /proc open.
    struct stat own {};
    bool countsShown = fstatat(dirfd(proc), (self + "/fd").c_str(), &own, 0) == 0 && own.st_size > 0;
    // Each process is looked up from /proc's folder, not by a path from the
    // root each time. (Two threads, each with half of them, take longer
    // here: they wait for each other in the system.)
    while (dirent* e = readdir(proc)) {
        std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        int held = heldByProcess(dirfd(proc), pid, files, inodes, countsShown);
        if (held < 0) continue;
        holder.pid = std::stoi(pid);
        holder.path = paths[static_cast<size_t>(held)];
        holder.program = programOf(dirfd(proc), pid);
        break;
    }
    closedir(proc);
    return holder;
}

void lookAtFoldersAfresh() {
    usersOwn = ourUser();
    std::lock_guard<std::shared_mutex> hold(listingsLock);
    listings.clear();
    foldersFound.clear();
}

void readListingOf(const std::string& folder) {
    Resolved r = resolve(folder);
    if (!r.dirExists || !r.leafFound) return;
    std::string dir = r.full();
    {
        std::shared_lock<std::shared_mutex> look(listingsLock);
        if (listings.count(dir) != 0) return;
    }
    // Read without the lock, which every lookup takes: a folder of half a
    // million names takes a quarter of a second.
    Listing read;
    readListing(dir, read);
    if (!read.loaded) return;
    std::lock_guard<std::shared_mutex> hold(listingsLock);
    listings.emplace(dir, std::move(read));  // a lookup that read it meanwhile keeps its own
}

std::string sameFileKey(const std::string& path) {
    std::string key = foldName(systemName(path));
    for (char& c : key)
        if (c == '/') c = '\\';
    return key;
}
