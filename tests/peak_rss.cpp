// SPDX-License-Identifier: MIT
// Runs a command and writes its peak resident set size, in KiB, to a file.
//
//     a_peak_rss REPORT COMMAND [ARGUMENT...]
//
// A child's peak counts the memory its parent had mapped when it forked, so a
// program forked straight from the test process would show at least the
// test's own size. Forked from this small, statically linked helper instead,
// it shows its own. The helper takes on the command's exit status, or dies of
// the same signal.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        static_cast<void>(std::fputs("usage: a_peak_rss REPORT COMMAND [ARGUMENT...]\n", stderr));
        return 125;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("a_peak_rss: fork");
        return 125;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("a_peak_rss: wait4");
            return 125;
        }
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr || std::fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(report) != 0) {
        std::perror("a_peak_rss: report");
        return 125;
    }
    if (WIFSIGNALED(status)) {
        static_cast<void>(std::signal(WTERMSIG(status), SIG_DFL));
        static_cast<void>(raise(WTERMSIG(status)));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
