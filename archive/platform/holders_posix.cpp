// The look for another holder of a file on Linux: a write lease that
// tells whether an open file has another opening, and the walk through
// /proc that finds the process holding it.
//
// This source is organised into divisions, in this order:
//   1. The write lease: is this opening the only one?
//   2. One process under /proc: does it hold or map one of the files?
//   3. The walk through every process.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "file_base.h"
#include "holders.h"
#include "file_sys.h"
#include "names_posix.h"

// ==== 1. The write lease ===================================================

namespace sys {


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

}  // namespace sys

// ==== 2. One process under /proc ==========================================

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

// ==== 3. The walk through every process ==================================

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
