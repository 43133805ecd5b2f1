// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a program with the moment of its start in TRAVIK_BENCH_T0 (CLOCK_MONOTONIC,
// nanoseconds), so the program can measure its start-up including loading the libraries.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Aufruf: bench_launch PROGRAMM [ARGUMENTE...]\n");
        return 2;
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::string t0 = std::to_string(int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec);
    setenv("TRAVIK_BENCH_T0", t0.c_str(), 1);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::perror(argv[1]);
        return 127;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
