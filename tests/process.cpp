// SPDX-License-Identifier: MIT
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace proc {
namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe()
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    return {fds[0], fds[1]};
}

// A socket pair that keeps the boundaries of each write, so the reader can
// count the writes that made up what it received.
Pipe make_packet_pipe()
{
    std::array<int, 2> fds{};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds.data()) != 0) {
        fail("socketpair");
    }
    shutdown(fds[0], SHUT_WR);
    return {fds[0], fds[1]};
}

// A new empty file in TMPDIR; path returns its name.
int temporary_file(std::string& path)
{
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/a-test-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("mkostemp " + path);
    }
    return fd;
}

// An unnamed temporary file holding these bytes, open for reading and
// writing at offset 0.
int temporary_file_with(const std::string& contents)
{
    std::string path;
    const int fd = temporary_file(path);
    unlink(path.c_str());
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            fail("write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        fail("lseek " + path);
    }
    return fd;
}

int open_or_fail(const std::string& path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        fail("open " + path);
    }
    return fd;
}

void close_fd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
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
    if (const char* launcher = std::getenv("A_TEST_LAUNCHER")) {
        std::istringstream split(launcher);
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
    }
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

// What the child gets as its standard input, and what the parent keeps to
// feed it. Each kind of stdin fills in its own.
struct Input {
    int child = -1;                // becomes the child's stdin; -1: the child's stdin is closed
    bool close_after_spawn = true; // false when the caller owns it, or it is needed after the run
    bool close_after_run = false;
    int feed = -1;                 // the parent's end of a pipe to the child
    std::string pending;           // what to write to feed, then close it
    bool endless = false;          // after pending, NUL bytes until the child stops reading
    bool hold_open = false;        // keep feed open, adding nothing, until the child finishes
    bool report_offset = false;    // Result::offset reads the offset of child after the run
    // A terminal: feed is its master side, child its slave side, and the keys
    // go to feed one group after another.
    bool terminal = false;
    bool background = false; // the child's group is not the terminal's foreground group
    std::vector<Keys> keys;
};

Input pipe_input(std::string pending)
{
    const Pipe p = make_pipe();
    Input in;
    in.child = p.read;
    in.feed = p.write;
    in.pending = std::move(pending);
    return in;
}

Input endless_input(std::string prefix)
{
    Input in = pipe_input(std::move(prefix));
    in.endless = true;
    return in;
}

Input path_input(const std::string& path, int flags)
{
    Input in;
    in.child = open_or_fail(path, flags);
    return in;
}

Input held_input(std::string prefix)
{
    Input in = pipe_input(std::move(prefix));
    in.hold_open = true;
    return in;
}

Input nonblocking_input(const std::string& prefix)
{
    Input in = pipe_input({});
    in.hold_open = true;
    // The prefix is small enough for the pipe to take it at once.
    if (fcntl(in.child, F_SETFL, O_NONBLOCK) != 0 ||
        write(in.feed, prefix.data(), prefix.size()) != static_cast<ssize_t>(prefix.size())) {
        fail("non-blocking pipe");
    }
    return in;
}

Input file_input(const std::string& contents)
{
    Input in;
    in.child = temporary_file_with(contents);
    in.close_after_spawn = false;
    in.close_after_run = true;
    in.report_offset = true;
    return in;
}

Input shared_input(int fd)
{
    Input in;
    in.child = fd;
    in.close_after_spawn = false;
    in.report_offset = true;
    return in;
}

// A pseudo-terminal, set up the way a login leaves one: lines edited by the
// terminal, echo, Ctrl-D as the end of input, "\n" shown as "\r\n".
Input terminal_input(std::vector<Keys> keys, const std::string& typed_ahead, bool background)
{
    Input in;
    in.feed = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::array<char, 128> name{};
    if (in.feed < 0 || grantpt(in.feed) != 0 || unlockpt(in.feed) != 0 ||
        ptsname_r(in.feed, name.data(), name.size()) != 0) {
        fail("pseudo-terminal");
    }
    in.child = open_or_fail(name.data(), O_RDWR | O_NOCTTY);
    termios settings{};
    if (tcgetattr(in.child, &settings) != 0) {
        fail("tcgetattr");
    }
    settings.c_lflag |= ICANON | ECHO | ISIG;
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_cc[VEOF] = 4;    // Ctrl-D
    settings.c_cc[VINTR] = 3;   // Ctrl-C
    settings.c_cc[VQUIT] = 28;  // Ctrl-backslash
    settings.c_cc[VSUSP] = 26;  // Ctrl-Z
    if (tcsetattr(in.child, TCSANOW, &settings) != 0) {
        fail("tcsetattr");
    }
    // A few keys go into the terminal's buffer at once, echo and all.
    if (write(in.feed, typed_ahead.data(), typed_ahead.size()) != static_cast<ssize_t>(typed_ahead.size())) {
        fail("type ahead");
    }
    in.hold_open = true; // closing the master would hang the terminal up
    in.terminal = true;
    in.background = background;
    in.keys = std::move(keys);
    return in;
}

Input prepare_stdin(const Stdin& in)
{
    using Kind = Stdin::Kind;
    switch (in.kind) {
    case Kind::Bytes:
        return pipe_input(in.text);
    case Kind::Endless:
        return endless_input(in.text);
    case Kind::Closed:
        return {};
    case Kind::Path:
        return path_input(in.text, O_RDONLY);
    case Kind::WriteOnly:
        return path_input("/dev/null", O_WRONLY);
    case Kind::NonBlocking:
        return nonblocking_input(in.text);
    case Kind::File:
        return file_input(in.text);
    case Kind::Descriptor:
        return shared_input(in.fd);
    case Kind::Terminal:
        return terminal_input(in.keys, in.ahead, false);
    case Kind::BackgroundTerminal:
        return terminal_input({}, {}, true);
    case Kind::Held:
        return held_input(in.text);
    }
    throw std::logic_error("unknown kind of stdin");
}

// The child's stdout, and the parent's end of it when there is one to read.
struct Output {
    int child = -1; // -1: the child's stdout is closed
    int read = -1;
    bool packets = false; // read is a socket whose every receive is one write
    int held = -1;        // a reader that is kept open but never read
};

// A pipe whose writer is non-blocking and which holds all it can take.
Output full_nonblocking_output()
{
    const Pipe p = make_pipe();
    if (fcntl(p.write, F_SETFL, O_NONBLOCK) != 0) {
        fail("fcntl");
    }
    const std::string block(4096, 'x');
    while (write(p.write, block.data(), block.size()) > 0) {
    }
    // A full pipe still takes fewer bytes than a page; fill those too.
    while (write(p.write, block.data(), 1) > 0) {
    }
    if (errno != EAGAIN) {
        fail("filling a pipe");
    }
    Output out;
    out.child = p.write;
    out.held = p.read;
    return out;
}

Output prepare_stdout(Stdout out)
{
    switch (out) {
    case Stdout::Captured: {
        const Pipe p = make_pipe();
        return {p.write, p.read};
    }
    case Stdout::Closed:
        return {};
    case Stdout::Full:
        return {open_or_fail("/dev/full", O_WRONLY), -1};
    case Stdout::BrokenPipe:
    case Stdout::ReaderGone: {
        Pipe p = make_pipe();
        close_fd(p.read);
        return {p.write, -1};
    }
    case Stdout::Packets: {
        const Pipe p = make_packet_pipe();
        return {p.write, p.read, true};
    }
    case Stdout::FullNonBlocking:
        return full_nonblocking_output();
    }
    throw std::logic_error("unknown kind of stdout");
}

// At a terminal, the child writes to the terminal as well, and what it
// shows is read from the master side.
Output terminal_output(const Input& in)
{
    const int child = fcntl(in.child, F_DUPFD_CLOEXEC, 0);
    const int read = fcntl(in.feed, F_DUPFD_CLOEXEC, 0);
    if (child < 0 || read < 0) {
        fail("dup");
    }
    return {child, read};
}

// Makes the terminal on stdin the controlling terminal of a new session that
// the calling child leads. For a background child, a second group takes the
// foreground and is gone at once, so that no group of the session is left
// in front. Runs between fork and exec, so only async-signal-safe calls.
void take_terminal(bool background)
{
    if (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) {
        _exit(126);
    }
    if (background) {
        const pid_t front = fork();
        if (front == 0) {
            pause();
            _exit(0);
        }
        if (front < 0 || setpgid(front, front) != 0 || tcsetpgrp(STDIN_FILENO, front) != 0) {
            _exit(126);
        }
        kill(front, SIGKILL);
        waitpid(front, nullptr, 0);
        static_cast<void>(std::signal(SIGTTIN, SIG_IGN));
    }
}

// Limits the calling child's address space, when a limit is asked for.
// Runs between fork and exec, so only async-signal-safe calls.
void limit_address_space(std::size_t bytes)
{
    if (bytes == 0) {
        return;
    }
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        _exit(126);
    }
}

// Starts the child; exec_error gets the errno of an exec that failed.
pid_t spawn(const std::vector<char*>& argv, const std::vector<char*>& envp, const Input& in,
            const Output& out, const Pipe& err, const Options& options, int& exec_error)
{
    const std::string file = resolve(argv[0]);
    // Closed on a successful exec; otherwise the child writes its errno here.
    Pipe exec_status = make_pipe();
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. A group of its own
        // lets a timeout end the child and anything it started.
        if (!in.terminal) {
            setpgid(0, 0);
        }
        if (in.child >= 0) {
            dup2(in.child, STDIN_FILENO);
        } else {
            close(STDIN_FILENO);
        }
        if (out.child >= 0) {
            dup2(out.child, STDOUT_FILENO);
        } else {
            close(STDOUT_FILENO);
        }
        dup2(err.write, STDERR_FILENO);
        if (in.terminal) {
            take_terminal(in.background);
        }
        static_cast<void>(std::signal(SIGPIPE, options.out == Stdout::BrokenPipe ? SIG_IGN : SIG_DFL));
        limit_address_space(options.address_space_bytes);
        // A child ended by SIGQUIT or SIGSYS leaves no core file behind.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        execve(file.c_str(), argv.data(), envp.data());
        const int error = errno;
        // 126 when even the report is lost, so that the failure still shows.
        const ssize_t sent = write(exec_status.write, &error, sizeof error);
        _exit(sent == static_cast<ssize_t>(sizeof error) ? 127 : 126);
    }
    close_fd(exec_status.write);
    int error = 0;
    ssize_t n = 0;
    while ((n = read(exec_status.read, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    exec_error = n == static_cast<ssize_t>(sizeof error) ? error : 0;
    close_fd(exec_status.read);
    return pid;
}

// Whether the child waits for what the nudge brings: stopped, for a
// SIGCONT; otherwise asleep in a read of its stdin. /proc reads "running"
// for a child that is not asleep in a system call, so a child still
// starting, or busy, never counts as waiting.
bool waits_for(pid_t pid, const Nudge& nudge)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    if (nudge.signal == SIGCONT) {
        std::ifstream stat(dir + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t end = line.rfind(')');
        return end != std::string::npos && end + 2 < line.size() &&
               (line[end + 2] == 'T' || line[end + 2] == 't');
    }
    std::ifstream syscall(dir + "/syscall");
    long number = -1;
    std::string fd;
    syscall >> number >> fd;
    return syscall && number == SYS_read && fd == "0x0";
}

bool still_running(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// One read of the child's stdout; on a socket of packets, one whole write.
ssize_t recv_or_read(const Output& out, std::vector<char>& buffer)
{
    if (out.packets) {
        return recv(out.read, buffer.data(), buffer.size(), 0);
    }
    return read(out.read, buffer.data(), buffer.size());
}

// Takes all that is waiting on the child's stdout (non-blocking by now),
// without waiting for more.
void drain(Output& out, Result& result)
{
    std::vector<char> buffer(std::size_t{64} * 1024);
    ssize_t n = 0;
    while ((n = recv_or_read(out, buffer)) > 0) {
        result.out.append(buffer.data(), static_cast<std::size_t>(n));
        if (out.packets) {
            ++result.out_writes;
        }
    }
}

// Feeds the child's stdin and collects its stdout and stderr until it has
// closed both, or until the timeout, when its whole group is killed. Where
// the runner holds the child's stdout itself (out_held), that never ends:
// stdout is drained once the child has closed its stderr instead, when all
// it wrote is in.
void pump(Input& in, Output& out, Pipe& err, pid_t pid, const Options& options, bool out_held, Result& result)
{
    if (in.feed >= 0 && fcntl(in.feed, F_SETFL, O_NONBLOCK) != 0) {
        fail("fcntl");
    }
    if (out.read >= 0 && fcntl(out.read, F_SETFL, O_NONBLOCK) != 0) {
        fail("fcntl");
    }
    if (out.packets) {
        result.out_writes = 0;
    }
    using Clock = std::chrono::steady_clock;
    std::size_t written = 0;
    std::size_t next_keys = 0;
    auto keys_due = Clock::now();
    if (!in.keys.empty()) {
        keys_due += std::chrono::milliseconds(in.keys.front().pause_ms);
    }
    const bool watch_foreground = in.terminal && !in.background;
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
    while (out.read >= 0 || err.read >= 0) {
        const bool keys_left = next_keys < in.keys.size();
        if (keys_left && written == in.pending.size() && Clock::now() >= keys_due) {
            in.pending = in.keys[next_keys].text;
            written = 0;
            if (++next_keys < in.keys.size()) {
                keys_due = Clock::now() + std::chrono::milliseconds(in.keys[next_keys].pause_ms);
            }
        }
        const bool nudges_left = result.nudges_done < options.nudges.size();
        if (nudges_left && !keys_left && written == in.pending.size() &&
            waits_for(pid, options.nudges[result.nudges_done])) {
            const Nudge& nudge = options.nudges[result.nudges_done++];
            if (nudge.signal != 0) {
                kill(pid, nudge.signal);
            } else {
                in.pending = nudge.text;
                written = 0;
            }
        }
        if (in.feed >= 0 && written == in.pending.size()) {
            if (in.endless) {
                in.pending.assign(std::size_t{64} * 1024, '\0');
                written = 0;
            } else if (!in.hold_open) {
                close_fd(in.feed);
            }
        }
        if (watch_foreground && still_running(pid)) {
            // 0 once the session has ended, which can come first.
            const pid_t front = tcgetpgrp(in.feed);
            if (front > 0 && front != pid) {
                ++result.foreground_changes;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            kill(-pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        auto wait = left;
        if (next_keys < in.keys.size()) {
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(keys_due - Clock::now()));
            wait = std::max(wait, std::chrono::milliseconds(0));
        }
        if (result.nudges_done < options.nudges.size() || watch_foreground) {
            // Whether the child waits, and which group is in front, show in
            // no descriptor: look again soon.
            wait = std::min(wait, std::chrono::milliseconds(5));
        }
        const short want_out = written < in.pending.size() ? POLLOUT : 0;
        std::array<pollfd, 3> fds{{
            {in.feed, want_out, 0},
            {out.read, POLLIN, 0},
            {err.read, POLLIN, 0},
        }};
        if (poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            // The child closed its stdin or ended: it wants no more.
            close_fd(in.feed);
            next_keys = in.keys.size();
        } else if (fds[0].revents != 0) {
            const ssize_t n = write(in.feed, in.pending.data() + written, in.pending.size() - written);
            if (n >= 0) {
                written += static_cast<std::size_t>(n);
            } else if (errno != EAGAIN) {
                close_fd(in.feed);
            }
        }
        if (fds[1].revents != 0) {
            std::vector<char> buffer(std::size_t{64} * 1024);
            const ssize_t n = recv_or_read(out, buffer);
            if (n > 0) {
                result.out.append(buffer.data(), static_cast<std::size_t>(n));
                if (out.packets) {
                    ++result.out_writes;
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // At a terminal, EIO: every process has closed its side.
                close_fd(out.read);
            }
        }
        if (fds[2].revents != 0) {
            // Each receive takes one whole write; none here comes near this size.
            std::vector<char> buffer(std::size_t{64} * 1024);
            const ssize_t n = recv(err.read, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                result.err.append(buffer.data(), static_cast<std::size_t>(n));
                ++result.err_writes;
            } else if (n == 0 || errno != EINTR) {
                close_fd(err.read);
            }
        }
        if (out_held && err.read < 0 && out.read >= 0) {
            drain(out, result);
            close_fd(out.read);
        }
    }
    close_fd(in.feed);
    close_fd(out.read);
    close_fd(err.read);
}

void reap(pid_t pid, Result& result)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// What the child shares with the runner, watched through descriptors of
// the same open files. At a terminal, a descriptor of the child's side held
// here would keep the terminal from hanging up when the child ends, so the
// master side stands in for it: it reads the same settings.
struct Watch {
    int in = -1;
    int out = -1;
    int terminal = -1;
    termios settings{};
};

int status_flags(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : flags & (O_NONBLOCK | O_APPEND);
}

Watch watch_shared(const Input& in, const Output& out, Result& result)
{
    Watch watch;
    if (in.terminal) {
        watch.terminal = fcntl(in.feed, F_DUPFD_CLOEXEC, 0);
        if (watch.terminal < 0 || tcgetattr(watch.terminal, &watch.settings) != 0) {
            fail("terminal settings");
        }
        return watch;
    }
    if (in.child >= 0) {
        watch.in = fcntl(in.child, F_DUPFD_CLOEXEC, 0);
        result.in_flags.before = status_flags(watch.in);
    }
    if (out.child >= 0) {
        watch.out = fcntl(out.child, F_DUPFD_CLOEXEC, 0);
        result.out_flags.before = status_flags(watch.out);
    }
    return watch;
}

// Field by field: the padding of a termios holds anything.
bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

void compare_shared(Watch& watch, Result& result)
{
    if (watch.in >= 0) {
        result.in_flags.after = status_flags(watch.in);
    }
    if (watch.out >= 0) {
        result.out_flags.after = status_flags(watch.out);
    }
    if (watch.terminal >= 0) {
        termios now{};
        if (tcgetattr(watch.terminal, &now) != 0) {
            fail("terminal settings");
        }
        result.terminal_changed = !same_settings(now, watch.settings);
    }
    close_fd(watch.in);
    close_fd(watch.out);
    close_fd(watch.terminal);
}

// The runner's children, as /proc lists them.
std::vector<pid_t> children()
{
    const auto tid = static_cast<long>(syscall(SYS_gettid));
    std::ifstream list("/proc/self/task/" + std::to_string(tid) + "/children");
    std::vector<pid_t> pids;
    for (pid_t pid = 0; list >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

// After the child is reaped: anything of its group still there, and any
// other descendant, which came to the runner as their subreaper when the
// child ended. Each is killed and reaped.
void end_left_running(pid_t pid, Result& result)
{
    if (kill(-pid, 0) == 0 || errno != ESRCH) {
        result.group_left = true;
        kill(-pid, SIGKILL);
    }
    for (const pid_t stray : children()) {
        kill(stray, SIGKILL);
        waitpid(stray, nullptr, 0);
        ++result.strays;
    }
}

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

} // namespace

Result run(const std::string& program, const Options& options)
{
    prepare_runner();

    std::string peak_report;
    if (!options.peak_rss_helper.empty()) {
        int fd = temporary_file(peak_report);
        close_fd(fd);
    }
    std::vector<std::string> argv_strings = command_line(program, options, peak_report);
    std::vector<std::string> env_strings = environment(options);
    const std::vector<char*> argv = pointers(argv_strings);
    const std::vector<char*> envp = pointers(env_strings);

    Input in = prepare_stdin(options.in);
    Output out = in.terminal ? terminal_output(in) : prepare_stdout(options.out);
    Pipe err = make_packet_pipe();
    Result result;
    Watch watch = watch_shared(in, out, result);
    const pid_t pid = spawn(argv, envp, in, out, err, options, result.exec_error);
    if (in.close_after_spawn) {
        close_fd(in.child);
    }
    close_fd(out.child);
    close_fd(err.write);

    pump(in, out, err, pid, options, watch.out >= 0, result);
    reap(pid, result);
    end_left_running(pid, result);
    compare_shared(watch, result);
    close_fd(out.held);

    if (in.report_offset) {
        result.offset = lseek(in.child, 0, SEEK_CUR);
    }
    if (in.close_after_run) {
        close_fd(in.child);
    }
    if (!peak_report.empty()) {
        std::ifstream report(peak_report);
        report >> result.peak_kib;
        unlink(peak_report.c_str());
    }
    return result;
}

Together run_together(const std::string& program, const std::vector<std::string>& inputs, int timeout_seconds)
{
    prepare_runner();
    const Options options;
    std::vector<std::string> argv_strings = command_line(program, options, {});
    std::vector<std::string> env_strings = environment(options);
    const std::vector<char*> argv = pointers(argv_strings);
    const std::vector<char*> envp = pointers(env_strings);

    const Pipe out = make_pipe();
    Pipe err = make_packet_pipe();
    std::vector<Input> ins;
    std::vector<pid_t> pids;
    Together together;
    for (const std::string& input : inputs) {
        ins.push_back(pipe_input(input));
        int exec_error = 0;
        pids.push_back(spawn(argv, envp, ins.back(), Output{out.write, -1}, err, options, exec_error));
        close_fd(ins.back().child);
        if (exec_error != 0) {
            ++together.failures;
        }
    }
    Output shared{-1, out.read};
    close(out.write);
    close_fd(err.write);
    // Every line is far shorter than a pipe holds: each write goes in whole.
    for (Input& in : ins) {
        if (write(in.feed, in.pending.data(), in.pending.size()) != static_cast<ssize_t>(in.pending.size())) {
            ++together.failures; // a run that never got its input
        }
        close_fd(in.feed);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (shared.read >= 0 || err.read >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            together.timed_out = true;
            break;
        }
        std::array<pollfd, 2> fds{{{shared.read, POLLIN, 0}, {err.read, POLLIN, 0}}};
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            fail("poll");
        }
        std::vector<char> buffer(std::size_t{64} * 1024);
        if (fds[0].revents != 0) {
            const ssize_t n = read(shared.read, buffer.data(), buffer.size());
            if (n > 0) {
                together.out.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(shared.read);
            }
        }
        if (fds[1].revents != 0) {
            const ssize_t n = recv(err.read, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                ++together.failures; // nothing goes to stderr on an answer
            } else if (n == 0 || errno != EINTR) {
                close_fd(err.read);
            }
        }
    }
    close_fd(shared.read);
    close_fd(err.read);
    for (const pid_t pid : pids) {
        if (together.timed_out) {
            kill(-pid, SIGKILL);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++together.failures;
        }
    }
    for (const pid_t stray : children()) {
        kill(stray, SIGKILL);
        waitpid(stray, nullptr, 0);
        ++together.strays;
    }
    return together;
}

} // namespace proc
