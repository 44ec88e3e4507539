// What each system call a job makes per member costs on this machine, so
// that the price of each guarantee can be told in microseconds:
//
//   calls DIR   DIR holds a folder txt of member files, as an unpack leaves
//               them (T000000.txt, T000001.txt, ...)
//
// Each call runs once for each of up to 10,000 members, in turn, on one
// thread; the figure is the mean.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    Clock::time_point start = Clock::now();
    size_t count;
    void say(const char* what) {
        Clock::time_point now = Clock::now();
        std::printf("%-44s %6.2f us\n", what, std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(count));
        start = now;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: calls DIR (a folder that holds txt/T000000.txt and on)\n");
        return 2;
    }
    std::vector<std::string> paths;
    // At most 10,000: all of them are open at once, below any usual limit.
    for (int i = 0; i < 10000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "./txt/T%06d.txt", i);
        if (access(name, F_OK) != 0) break;
        paths.push_back(name);
    }
    if (paths.empty()) {
        std::fprintf(stderr, "calls: no txt/T000000.txt in %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu member files\n", paths.size());
    std::vector<int> fds(paths.size());
    struct stat st {};
    char buffer[1 << 16];
    Timer t{Clock::now(), paths.size()};
    for (const std::string& p : paths) lstat(p.c_str(), &st);
    t.say("lstat (a look without an open)");
    for (size_t i = 0; i < paths.size(); ++i) fds[i] = open(paths[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    t.say("open");
    for (int fd : fds) fstat(fd, &st);
    t.say("fstat (its length and kind)");
    ssize_t bytes = 0;
    for (int fd : fds) bytes += read(fd, buffer, sizeof buffer);
    t.say("read (the whole member)");
    if (bytes < 0) std::fprintf(stderr, "calls: a read failed\n");
    for (int fd : fds) close(fd);
    t.say("close");
    for (size_t i = 0; i < paths.size(); ++i) fds[i] = open(paths[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    t.start = Clock::now();
    for (int fd : fds) flock(fd, LOCK_EX | LOCK_NB);
    t.say("flock (held for this program alone)");
    for (int fd : fds) close(fd);
    t.say("close of a file so held");
    return 0;
}
