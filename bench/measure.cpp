// Runs a command and reports its wall time, peak resident size (KiB) and
// the blocks of 512 bytes it read from the disk rather than from memory:
//   measure REPORT_FILE COMMAND [ARGS...]
// A launcher of its own, because a child forked from a big process (the
// benchmark's Python) would count that process's pages as its own peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure REPORT_FILE COMMAND [ARGS...]\n");
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 125;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FILE* report = std::fopen(argv[1], "w");
    if (!report) return 125;
    std::fprintf(report, "%.6f %ld %ld\n", seconds, usage.ru_maxrss, usage.ru_inblock);
    std::fclose(report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
