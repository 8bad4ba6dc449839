// SPDX-License-Identifier: MIT
#include "reap.h"

#include "descriptors.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

namespace proc::runner {
namespace {

// The runner's children, as /proc lists them.
std::vector<pid_t> children()
{
    const auto tid = static_cast<long>(syscall(SYS_gettid));
    // The kernel keeps this list per thread, so it names only the children that belong to the
    // calling thread; if it cannot be opened, the result is empty.
    std::ifstream list("/proc/self/task/" + std::to_string(tid) + "/children");
    std::vector<pid_t> pids;
    for (pid_t pid = 0; list >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

} // namespace

std::optional<long> count_writes(pid_t pid)
{
    // A child that has ended keeps this entry only until it is reaped, so the count must come
    // before reap().
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string field; io >> field;) {
        long value = 0;
        if (!(io >> value)) {
            break;
        }
        if (field == "syscw:") {
            return value;
        }
    }
    return std::nullopt;
}

void reap(pid_t pid, Result& result)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    // A child ended by a signal is left with no status, only result.signal.
    result.status.reset();
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

void end_left_running(const std::vector<pid_t>& pids, Result& result)
{
    for (const pid_t pid : pids) {
        // Signal 0 only probes the group: ESRCH means it is empty, while any other error still
        // counts as left.
        if (kill(-pid, 0) == 0 || errno != ESRCH) {
            result.group_left = true;
            kill(-pid, SIGKILL);
        }
    }
    // Group members killed above that were reparented to the runner can be listed here too, and
    // then also count as strays.
    for (const pid_t stray : children()) {
        kill(stray, SIGKILL);
        waitpid(stray, nullptr, 0);
        ++result.strays;
    }
}

} // namespace proc::runner
