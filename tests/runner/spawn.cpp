// SPDX-License-Identifier: MIT
#include "spawn.h"

#include "../process.h"
#include "terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>

namespace proc::runner {
namespace {

// The signals whose disposition a row depends on: each starts at its
// default in the child, or ignored where the row says so, whatever the
// runner was given by its own caller.
constexpr std::array<int, 9> caller_signals = {SIGINT,  SIGQUIT, SIGHUP,  SIGTERM, SIGPIPE,
                                               SIGTTIN, SIGTTOU, SIGTSTP, SIGXFSZ};

// The runner's copy of A_TEST_LAUNCHER's words.
std::vector<std::string> launcher_words()
{
    std::vector<std::string> words;
    if (const char* value = std::getenv("A_TEST_LAUNCHER")) {
        std::istringstream split(value);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
    }
    return words;
}

// The file that exec would run for this command name, found before the fork:
// execvpe would hand a file of the wrong architecture to sh to run as a
// script, where plain execve reports it as ENOEXEC.
std::string resolve(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return name;
}

// The signal settings the caller leaves, worked out before the fork.
struct CallerSignals {
    std::vector<int> ignored;
    sigset_t blocked{};
};

CallerSignals caller_signals_of(const Options& options)
{
    CallerSignals signals{options.ignored};
    if (options.out == Stdout::BrokenPipe || options.err == Stderr::BrokenPipe) {
        signals.ignored.push_back(SIGPIPE); // so that the write fails instead
    }
    sigemptyset(&signals.blocked);
    for (const int signal : options.blocked) {
        sigaddset(&signals.blocked, signal);
    }
    return signals;
}

// From here to exec, each step runs in the child between fork and exec, so
// only async-signal-safe calls; one that cannot do its part ends the child
// with 126.

// A group of its own, which lets a timeout end the child and anything it
// started; or a session of its own, with or without a controlling terminal.
// At a terminal of stdin, take_terminal makes the session later.
void enter_session(const Input& in, const Options& options)
{
    if (in.controlling >= 0) {
        if (setsid() < 0 || ioctl(in.controlling, TIOCSCTTY, 0) != 0) {
            _exit(126);
        }
    } else if (options.no_controlling_terminal && !in.terminal) {
        if (setsid() < 0) {
            _exit(126);
        }
    } else if (!in.terminal) {
        setpgid(0, 0);
    }
}

// The child's end of a stream onto its standard descriptor, or that
// descriptor closed.
void place(int fd, int standard)
{
    if (fd >= 0) {
        dup2(fd, standard);
    } else {
        close(standard);
    }
}

void place_streams(const Input& in, const Output& out, const Output& err)
{
    place(in.child, STDIN_FILENO);
    place(out.child, STDOUT_FILENO);
    place(err.child, STDERR_FILENO);
}

// Every signal a row depends on at its default or ignored, and the mask as
// the row gives it.
void leave_signals(const CallerSignals& signals)
{
    for (const int signal : caller_signals) {
        set_disposition(signal, std::find(signals.ignored.begin(), signals.ignored.end(), signal) !=
                                    signals.ignored.end());
    }
    sigprocmask(SIG_SETMASK, &signals.blocked, nullptr);
}

// The limits the row asks for, soft and hard, and no core file: a child
// ended by SIGQUIT or SIGSYS leaves none behind.
void set_limits(const std::vector<Limit>& limits)
{
    for (const Limit& each : limits) {
        const rlimit limit{static_cast<rlim_t>(each.value), static_cast<rlim_t>(each.value)};
        if (setrlimit(each.resource, &limit) != 0) {
            _exit(126);
        }
    }
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

// The exec; where it fails, its errno goes to the runner through the
// report, which a successful exec closes.
[[noreturn]] void exec_or_report(const std::string& file, const std::vector<char*>& argv,
                                 const std::vector<char*>& envp, int report)
{
    execve(file.c_str(), argv.data(), envp.data());
    const int error = errno;
    // 126 when even the report is lost, so that the failure still shows.
    const ssize_t sent = write(report, &error, sizeof error);
    _exit(sent == static_cast<ssize_t>(sizeof error) ? 127 : 126);
}

// What the child sent through the report: its exec's errno, or 0 once the
// exec closed it.
int exec_reported(Pipe& report)
{
    close_fd(report.write);
    int error = 0;
    ssize_t n = 0;
    while ((n = read(report.read, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close_fd(report.read);
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

} // namespace

// A child that stops reading early must not take the test process down;
// descendants that leave the child behind come to the runner; and with one
// of the standard descriptors closed (CI may run without stdin), a pipe
// could land on it and the child's dup2 onto it would be a no-op that keeps
// close-on-exec, so the gaps are filled first.
void prepare_runner()
{
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        fail("PR_SET_CHILD_SUBREAPER");
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            fail("open /dev/null");
        }
    }
}

std::vector<std::string> command_line(const std::string& program, const Options& options,
                                      const std::string& peak_report)
{
    std::vector<std::string> words;
    if (!options.peak_rss_helper.empty()) {
        words = {options.peak_rss_helper, peak_report};
    }
    words.insert(words.end(), options.wrapper.begin(), options.wrapper.end());
    words.insert(words.end(), launcher().begin(), launcher().end());
    words.push_back(program);
    words.insert(words.end(), options.args.begin(), options.args.end());
    return words;
}

std::vector<std::string> environment(const Options& options)
{
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line = *entry;
        vars[line.substr(0, line.find('='))] = line;
    }
    for (const std::string& name : options.unset) {
        vars.erase(name);
    }
    for (const std::string& line : options.env) {
        vars[line.substr(0, line.find('='))] = line;
    }
    std::vector<std::string> lines;
    lines.reserve(vars.size());
    for (const auto& var : vars) {
        lines.push_back(var.second);
    }
    return lines;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

pid_t spawn(const std::vector<char*>& argv, const std::vector<char*>& envp, const Input& in, const Output& out,
            const Output& err, const Options& options, int& exec_error)
{
    const std::string file = resolve(argv[0]);
    const CallerSignals signals = caller_signals_of(options);
    Pipe report = make_pipe();
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        enter_session(in, options);
        place_streams(in, out, err);
        leave_signals(signals);
        if (in.terminal) {
            take_terminal(in, report.write);
        }
        set_limits(options.limits);
        exec_or_report(file, argv, envp, report.write);
    }
    exec_error = exec_reported(report);
    return pid;
}

} // namespace proc::runner

namespace proc {

const std::vector<std::string>& launcher()
{
    static const std::vector<std::string> words = runner::launcher_words();
    return words;
}

} // namespace proc
