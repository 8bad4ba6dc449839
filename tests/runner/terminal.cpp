// SPDX-License-Identifier: MIT
#include "terminal.h"

#include "../process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace proc::runner {

Terminal open_pseudo_terminal()
{
    Terminal t;
    t.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::array<char, 128> name{};
    if (t.master >= 0 && grantpt(t.master) == 0 && unlockpt(t.master) == 0 &&
        ptsname_r(t.master, name.data(), name.size()) == 0) {
        t.slave = open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (t.slave < 0) {
        const int error = errno;
        close_fd(t.master);
        errno = error;
    }
    return t;
}

Terminal open_terminal()
{
    const Terminal t = open_pseudo_terminal();
    if (t.slave < 0) {
        fail("pseudo-terminal");
    }
    termios settings{};
    if (tcgetattr(t.slave, &settings) != 0) {
        fail("tcgetattr");
    }
    settings.c_lflag |= ICANON | ECHO | ISIG;
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_cc[VEOF] = 4;    // Ctrl-D
    settings.c_cc[VINTR] = 3;   // Ctrl-C
    settings.c_cc[VQUIT] = 28;  // Ctrl-backslash
    settings.c_cc[VSUSP] = 26;  // Ctrl-Z
    if (tcsetattr(t.slave, TCSANOW, &settings) != 0) {
        fail("tcsetattr");
    }
    return t;
}

void set_disposition(int signal, bool ignored)
{
    struct sigaction action {};
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

namespace {

// The caller's shell of a job-control session, forked by the child before
// it execs, in the child's session: a group of its own, and a member of
// the child's group whose parent is in another group of the session, so
// that the child's group is not orphaned and job control stops it. It
// hands the foreground over as the runner asks, and ends, with that
// member, when the runner closes the commands. Only async-signal-safe
// calls.
[[noreturn]] void be_the_shell(pid_t job, bool job_in_front, const Session& session, int exec_report)
{
    setpgid(0, 0);
    set_disposition(SIGTTOU, true); // it takes the foreground back from the background
    set_disposition(SIGHUP, true);  // sent to the group in front when the child, leading the session, ends
    // What the runner waits to see closed: the child's report of its exec,
    // the child's stdout and stderr, and the runner's ends of the session.
    for (const int fd : {exec_report, STDOUT_FILENO, STDERR_FILENO, session.commands.write, session.replies.read,
                         session.ready.read}) {
        close(fd);
    }
    const pid_t member = fork();
    if (member == 0) {
        for (const int fd : {session.commands.read, session.replies.write, session.ready.write}) {
            close(fd);
        }
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        setpgid(0, job);
        for (;;) {
            pause();
        }
    }
    if (member < 0 || (setpgid(member, job) != 0 && errno != EACCES) ||
        tcsetpgrp(STDIN_FILENO, job_in_front ? job : getpgrp()) != 0) {
        _exit(126);
    }
    const pid_t self = getpid();
    char done = 'r';
    if (write(session.replies.write, &self, sizeof self) != static_cast<ssize_t>(sizeof self) ||
        write(session.ready.write, &done, 1) != 1) {
        _exit(126);
    }
    while (read(session.commands.read, &done, 1) == 1) {
        tcsetpgrp(STDIN_FILENO, done == 'f' ? job : getpgrp());
        if (write(session.replies.write, &done, 1) != 1) {
            break;
        }
    }
    kill(member, SIGKILL);
    waitpid(member, nullptr, 0);
    _exit(0);
}

} // namespace

void take_terminal(const Input& in, int exec_report)
{
    if (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) {
        _exit(126);
    }
    // The shell, which never execs, would keep the master side open, and a
    // terminal that the runner hangs up would never hang up.
    close(in.feed);
    const pid_t job = getpid();
    const pid_t shell = fork();
    if (shell == 0) {
        be_the_shell(job, !in.background, in.session, exec_report);
    }
    char ready = 0;
    if (shell < 0 || read(in.session.ready.read, &ready, 1) != 1) {
        _exit(126);
    }
}

void meet_the_shell(Input& in)
{
    if (!in.terminal) {
        return;
    }
    close_fd(in.session.commands.read);
    close_fd(in.session.replies.write);
    close_fd(in.session.ready.read);
    close_fd(in.session.ready.write);
    pid_t shell = -1;
    if (read(in.session.replies.read, &shell, sizeof shell) == static_cast<ssize_t>(sizeof shell)) {
        in.session.shell = shell;
    }
}

void hand_foreground(Input& in, pid_t pid, bool to_child)
{
    char command = to_child ? 'f' : 'b';
    if (write(in.session.commands.write, &command, 1) != 1 || read(in.session.replies.read, &command, 1) != 1) {
        fail("the terminal's shell");
    }
    kill(-pid, SIGCONT);
}

void end_the_shell(Input& in)
{
    close_fd(in.session.commands.write);
    close_fd(in.session.replies.read);
    if (in.session.shell > 0) {
        waitpid(in.session.shell, nullptr, 0);
    }
}

} // namespace proc::runner

namespace proc {

bool pseudo_terminals()
{
    static const bool found = [] {
        runner::Terminal t = runner::open_pseudo_terminal();
        const bool opened = t.slave >= 0;
        runner::close_fd(t.slave);
        runner::close_fd(t.master);
        return opened;
    }();
    return found;
}

} // namespace proc
