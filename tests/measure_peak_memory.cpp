// Runs a program and writes its peak resident memory in KiB to a file:
//
//   measure_peak_memory REPORT PROGRAM ARG0 ARGS...
//
// Exits with the program's status, or 128 + the signal that ended it. A test
// cannot measure a child it starts itself: the child is started sharing the
// test's memory until it executes the program, and the kernel counts that
// memory's peak as the child's. This small program starts it instead.
#include <cstdio>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: measure_peak_memory REPORT PROGRAM ARG0 ARGS...\n");
        return 125;
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 3, environ) != 0) {
        std::perror(argv[2]);
        return 126;
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        return 125;
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr || std::fprintf(report, "%ld\n", usage.ru_maxrss) < 0 ||
        std::fclose(report) != 0) {
        std::perror(argv[1]);
        return 125;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
