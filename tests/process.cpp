// SPDX-License-Identifier: MIT
#include "process.h"

#if defined(A_HAVE_SECCOMP)
#include <seccomp.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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
#include <iomanip>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace proc {
namespace {

// What the runner takes from a stream in one read; no line it expects
// comes near it.
constexpr std::size_t chunk = std::size_t{64} * 1024;

// The signals whose disposition a row depends on: each starts at its
// default in the child, or ignored where the row says so, whatever the
// runner was given by its own caller.
constexpr std::array<int, 9> caller_signals = {SIGINT,  SIGQUIT, SIGHUP,  SIGTERM, SIGPIPE,
                                               SIGTTIN, SIGTTOU, SIGTSTP, SIGXFSZ};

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

Pipe make_socket_pair(int type)
{
    std::array<int, 2> fds{};
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds.data()) != 0) {
        fail("socketpair");
    }
    return {fds[0], fds[1]};
}

// A socket pair that keeps the boundaries of each write, so the reader can
// count the writes that made up what it received.
Pipe make_packet_pipe()
{
    const Pipe p = make_socket_pair(SOCK_SEQPACKET);
    shutdown(p.read, SHUT_WR);
    return p;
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

void write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            fail("write");
        }
        done += static_cast<std::size_t>(n);
    }
}

// An unnamed temporary file holding these bytes, open for reading and
// writing at offset `at`.
int temporary_file_with(const std::string& contents, std::size_t at)
{
    std::string path;
    const int fd = temporary_file(path);
    unlink(path.c_str());
    write_all(fd, contents);
    if (lseek(fd, static_cast<off_t>(at), SEEK_SET) != static_cast<off_t>(at)) {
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

int dup_or_fail(int fd)
{
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        fail("dup");
    }
    return copy;
}

void close_fd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// A descriptor owned alone, closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() { close_fd(fd_); }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_ = -1;
};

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

// The pipes between the runner and the caller's shell of a job-control
// session at a terminal (be_the_shell).
struct Session {
    Pipe commands; // 'f': give the child's group the foreground; 'b': take it back
    Pipe replies;  // the shell's pid once it is ready, then a byte per command done
    Pipe ready;    // tells the child that the shell is ready, before it execs
    pid_t shell = -1;
};

// What the child gets as its standard input, and what the parent keeps to
// feed it. Each kind of stdin fills in its own.
struct Input {
    int child = -1;             // becomes the child's stdin; -1: the child's stdin is closed
    int feed = -1;              // the parent's end of a pipe, socket or terminal to the child
    std::string pending;        // what to write to feed, then close it
    bool endless = false;       // after pending, NUL bytes until the child stops reading
    bool hold_open = false;     // keep feed open, adding nothing, until the child finishes
    bool owned = true;          // child is the runner's to close; not a descriptor the caller owns
    int peer = -1;              // a socket's other end, kept for the check after the run
    // A terminal: feed is its master side, child its slave side, and the keys
    // go to feed one group after another.
    bool terminal = false;
    bool background = false; // the shell's group, not the child's, starts in the foreground
    std::vector<Keys> keys;
    Session session;
    // A terminal that becomes the child's controlling terminal while its
    // streams are all elsewhere (Options::controlling_terminal): the slave
    // side the child takes, and the master side the runner reads.
    int controlling = -1;
    int controlling_master = -1;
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

// A named pipe, opened at both ends and then unlinked: the child reads it
// blocking, as a shell's redirection leaves it.
Input fifo_input(std::string pending)
{
    std::string path;
    int placeholder = temporary_file(path);
    close_fd(placeholder);
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) {
        fail("mkfifo " + path);
    }
    Input in;
    in.child = open_or_fail(path, O_RDONLY | O_NONBLOCK);
    in.feed = open_or_fail(path, O_WRONLY);
    unlink(path.c_str());
    if (fcntl(in.child, F_SETFL, 0) != 0) {
        fail("fcntl " + path);
    }
    in.pending = std::move(pending);
    return in;
}

Input socket_input(std::string pending)
{
    const Pipe p = make_socket_pair(SOCK_STREAM);
    Input in;
    in.child = p.write;
    in.peer = p.read;
    in.feed = dup_or_fail(p.read);
    in.pending = std::move(pending);
    return in;
}

// The bytes are in the child's end before it starts; then the peer closes
// with a byte from the child's end unread, which resets the connection.
Input socket_reset_input(const std::string& text)
{
    Pipe p = make_socket_pair(SOCK_STREAM);
    write_all(p.read, text);
    write_all(p.write, "#");
    close_fd(p.read);
    Input in;
    in.child = p.write;
    return in;
}

// A descriptor shared with the child as it is.
Input descriptor_input(int fd, bool owned)
{
    Input in;
    in.child = fd;
    in.owned = owned;
    return in;
}

struct Terminal {
    int master = -1;
    int slave = -1;
};

// The two sides of a new pseudo-terminal, or both -1 where none opens,
// with errno saying why.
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

// A pseudo-terminal, set up the way a login leaves one: lines edited by the
// terminal, echo, Ctrl-D as the end of input, "\n" shown as "\r\n".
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

Input terminal_input(std::vector<Keys> keys, const std::string& typed_ahead, bool background, bool raw)
{
    const Terminal t = open_terminal();
    if (raw) {
        termios settings{};
        if (tcgetattr(t.slave, &settings) != 0) {
            fail("tcgetattr");
        }
        cfmakeraw(&settings);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        if (tcsetattr(t.slave, TCSANOW, &settings) != 0) {
            fail("tcsetattr");
        }
    }
    Input in;
    in.feed = t.master;
    in.child = t.slave;
    // A few keys go into the terminal's buffer at once, echo and all.
    if (write(in.feed, typed_ahead.data(), typed_ahead.size()) != static_cast<ssize_t>(typed_ahead.size())) {
        fail("type ahead");
    }
    // The kernel takes in the keys, and echoes them, later, by work of its
    // own on each side; a poll of a side with nothing to read waits for that
    // side's work. So the echo is there before the child starts, even for
    // one that never reads the terminal.
    for (const int side : {t.slave, t.master}) {
        pollfd settled{side, POLLIN, 0};
        static_cast<void>(poll(&settled, 1, 0));
    }
    in.hold_open = true; // closing the master would hang the terminal up
    in.terminal = true;
    in.background = background;
    in.keys = std::move(keys);
    in.session = {make_pipe(), make_pipe(), make_pipe()};
    return in;
}

Input stdin_of(const Stdin& in)
{
    using Kind = Stdin::Kind;
    switch (in.kind) {
    case Kind::Bytes:
        return pipe_input(in.text);
    case Kind::Endless: {
        Input endless = pipe_input(in.text);
        endless.endless = true;
        return endless;
    }
    case Kind::Closed:
        return {};
    case Kind::Path:
        return descriptor_input(open_or_fail(in.text, O_RDONLY), true);
    case Kind::WriteOnly:
        return descriptor_input(open_or_fail("/dev/null", O_WRONLY), true);
    case Kind::NonBlocking:
        return nonblocking_input(in.text);
    case Kind::File:
        return descriptor_input(temporary_file_with(in.text, in.at), true);
    case Kind::Descriptor:
        return descriptor_input(in.fd, false);
    case Kind::Terminal:
        return terminal_input(in.keys, in.ahead, false, in.raw);
    case Kind::BackgroundTerminal:
        return terminal_input({}, {}, true, false);
    case Kind::Held: {
        Input held = pipe_input(in.text);
        held.hold_open = true;
        return held;
    }
    case Kind::Fifo:
        return fifo_input(in.text);
    case Kind::Socket:
        return socket_input(in.text);
    case Kind::SocketReset:
        return socket_reset_input(in.text);
    }
    throw std::logic_error("unknown kind of stdin");
}

// The child's stdin, and the controlling terminal of
// Options::controlling_terminal.
Input prepare_stdin(const Options& options)
{
    Input in = stdin_of(options.in);
    if (options.controlling_terminal && !in.terminal) {
        const Terminal t = open_terminal();
        in.controlling = t.slave;
        in.controlling_master = t.master;
    }
    return in;
}

// The child's stdout, and the parent's end of it when there is one to read.
struct Output {
    int child = -1; // -1: the child's stdout is closed
    int read = -1;
    bool packets = false; // read is a socket whose every receive is one write
    int held = -1;        // a reader that is kept open but never read
    // Bytes that were there before the child started (a full pipe, a file
    // appended to), taken off the front of what the runner reads.
    std::size_t filler = 0;
    bool read_once_blocked = false; // read only once the child waits in a write to it
    bool never_read = false;        // kept full until the child has ended
    int file = -1;                  // a regular file, read back after the run
    std::string earlier = {};       // what file held before the run
    int peer = -1;                  // a socket's other end, kept for the check after the run
    int terminal = -1;              // the master side of a terminal of its own
};

// A pipe that holds all it can take, its reader kept open.
Output full_pipe(bool nonblocking)
{
    const Pipe p = make_pipe();
    if (fcntl(p.write, F_SETFL, O_NONBLOCK) != 0) {
        fail("fcntl");
    }
    const std::string block(4096, 'x');
    Output out;
    ssize_t n = 0;
    while ((n = write(p.write, block.data(), block.size())) > 0) {
        out.filler += static_cast<std::size_t>(n);
    }
    // A full pipe still takes fewer bytes than a page; fill those too.
    while ((n = write(p.write, block.data(), 1)) > 0) {
        out.filler += static_cast<std::size_t>(n);
    }
    if (errno != EAGAIN || (!nonblocking && fcntl(p.write, F_SETFL, 0) != 0)) {
        fail("filling a pipe");
    }
    out.child = p.write;
    if (nonblocking) {
        out.held = p.read;
    } else {
        out.read = p.read;
    }
    return out;
}

Output file_output(bool append)
{
    std::string path;
    Output out;
    out.file = temporary_file(path);
    if (append) {
        out.earlier = earlier_lines;
        write_all(out.file, out.earlier);
    }
    out.child = open_or_fail(path, O_WRONLY | (append ? O_APPEND : 0));
    unlink(path.c_str());
    return out;
}

Output prepare_stdout(Stdout kind, const Input& in)
{
    switch (kind) {
    case Stdout::Captured: {
        const Pipe p = make_pipe();
        return {p.write, p.read};
    }
    case Stdout::Closed:
        return {};
    case Stdout::Full:
        return {open_or_fail("/dev/full", O_WRONLY), -1};
    case Stdout::DevNull:
        return {open_or_fail("/dev/null", O_WRONLY), -1};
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
        return full_pipe(true);
    case Stdout::FullThenDrained: {
        Output out = full_pipe(false);
        out.read_once_blocked = true;
        return out;
    }
    case Stdout::FullHeld: {
        Output out = full_pipe(false);
        out.never_read = true;
        return out;
    }
    case Stdout::File:
    case Stdout::Append:
        return file_output(kind == Stdout::Append);
    case Stdout::StdinSocket:
        if (in.peer < 0) {
            throw std::logic_error("stdout on the socket of stdin, which is no socket");
        }
        // Read at the peer, which the caller shuts for writing only.
        return {dup_or_fail(in.child), dup_or_fail(in.peer)};
    case Stdout::Socket: {
        const Pipe p = make_socket_pair(SOCK_STREAM);
        Output out{p.write, p.read};
        out.peer = dup_or_fail(p.read);
        return out;
    }
    case Stdout::Terminal: {
        // At the terminal of stdin, what the child shows is read from its
        // master side; elsewhere the terminal is one of its own.
        if (in.terminal) {
            return {dup_or_fail(in.child), dup_or_fail(in.feed)};
        }
        const Terminal t = open_terminal();
        Output out{t.slave, dup_or_fail(t.master)};
        out.terminal = t.master;
        return out;
    }
    }
    throw std::logic_error("unknown kind of stdout");
}

// The child's stderr, made as prepare_stdout makes a stdout: child is what
// the child gets (-1: closed), read what the runner reads while it runs
// (-1: nothing).
Output prepare_stderr(const Options& options, const Output& out)
{
    Output err;
    if (options.err_on_terminal || options.err == Stderr::Shared) {
        err.child = out.child >= 0 ? dup_or_fail(out.child) : -1;
        return err;
    }
    switch (options.err) {
    case Stderr::Packets:
        return prepare_stdout(Stdout::Packets, {});
    case Stderr::Pipe:
        return prepare_stdout(Stdout::Captured, {});
    case Stderr::Closed:
        return err;
    case Stderr::Full:
        return prepare_stdout(Stdout::Full, {});
    case Stderr::FullNonBlocking:
        return prepare_stdout(Stdout::FullNonBlocking, {});
    case Stderr::BrokenPipe:
    case Stderr::ReaderGone:
        return prepare_stdout(Stdout::BrokenPipe, {});
    case Stderr::File:
        return prepare_stdout(Stdout::File, {});
    case Stderr::Append:
        return prepare_stdout(Stdout::Append, {});
    case Stderr::Socket:
        return prepare_stdout(Stdout::Socket, {});
    case Stderr::Terminal:
        return prepare_stdout(Stdout::Terminal, {});
    case Stderr::Shared:
        break;
    }
    throw std::logic_error("unknown kind of stderr");
}

// Once the run is over: every descriptor that the runner still keeps of a
// stream.
void close_all(Input& in)
{
    if (in.owned) {
        close_fd(in.child);
    }
    for (int* fd : {&in.feed, &in.peer, &in.controlling, &in.controlling_master}) {
        close_fd(*fd);
    }
}

void close_all(Output& out)
{
    for (int* fd : {&out.child, &out.read, &out.held, &out.file, &out.peer, &out.terminal}) {
        close_fd(*fd);
    }
}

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

void set_disposition(int signal, bool ignored)
{
    struct sigaction action {};
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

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

// Makes the terminal on stdin the controlling terminal of a new session that
// the calling child leads, with the caller's shell beside it. Runs between
// fork and exec, so only async-signal-safe calls.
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

// Starts the child; exec_error gets the errno of an exec that failed.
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

// Waits for the shell of a terminal's session to be ready, or to have
// ended with a child that never got that far.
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

// The shell hands the foreground to the child's group or takes it back,
// and the job goes on, as fg and bg do.
void hand_foreground(Input& in, pid_t pid, bool to_child)
{
    char command = to_child ? 'f' : 'b';
    if (write(in.session.commands.write, &command, 1) != 1 || read(in.session.replies.read, &command, 1) != 1) {
        fail("the terminal's shell");
    }
    kill(-pid, SIGCONT);
}

// Once the child has been reaped: the shell of its session ends, with its
// member of the child's group.
void end_the_shell(Input& in)
{
    close_fd(in.session.commands.write);
    close_fd(in.session.replies.read);
    if (in.session.shell > 0) {
        waitpid(in.session.shell, nullptr, 0);
    }
}

// Whether the child is asleep in this system call on this descriptor, as
// /proc shows; it reads "running" for a child that is not asleep in a
// system call, so a child still starting, or busy, never counts.
bool waits_in(pid_t pid, long call, const char* fd)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first;
    syscall >> number >> first;
    return syscall && number == call && first == fd;
}

// Whether the child waits for what the nudge brings: stopped, where the
// stop signal is noted; otherwise asleep in a read of its stdin, or a
// write to its stdout.
bool waits_for(pid_t pid, const Nudge& nudge, Result& result)
{
    if (nudge.stopped) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            result.stops.push_back(info.si_status);
            return true;
        }
        return false;
    }
    return nudge.in_write ? waits_in(pid, SYS_write, "0x1") : waits_in(pid, SYS_read, "0x0");
}

// Takes what waits on a stream of the child's, without waiting, into
// text; closes the descriptor once it is at its end. Whether more may come,
// poll has said. On a socket of packets each read takes one whole write,
// counted in writes; none here comes near the buffer's size.
void take(Output& from, std::vector<char>& buffer, std::string& text, std::optional<int>& writes)
{
    const ssize_t n = from.packets ? recv(from.read, buffer.data(), buffer.size(), 0)
                                   : read(from.read, buffer.data(), buffer.size());
    if (n > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(n));
        if (writes) {
            ++*writes;
        }
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // At a terminal, EIO: every process has closed its side.
        close_fd(from.read);
    }
}

// Whether poll has something to report on this descriptor now.
bool readable_now(int fd)
{
    pollfd polled{fd, POLLIN, 0};
    return fd >= 0 && poll(&polled, 1, 0) > 0;
}

// Takes all that waits on the child's stdout and stderr, once every child
// has ended.
void drain(Output& out, Output& err, std::vector<char>& buffer, Result& result)
{
    while (readable_now(out.read)) {
        take(out, buffer, result.out, result.out_writes);
    }
    while (readable_now(err.read)) {
        take(err, buffer, result.err, result.err_writes);
    }
}

int open_pidfd(pid_t pid)
{
    const auto fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        fail("pidfd_open");
    }
    return fd;
}

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// The descriptors of one wait, each added by the step that owns it, which
// keeps its slot by name and asks after it by that.
class PollSet {
public:
    using Slot = std::size_t;

    Slot add(int fd, short events)
    {
        fds_.push_back({fd, events, 0});
        return fds_.size() - 1;
    }
    [[nodiscard]] short revents(Slot slot) const { return fds_[slot].revents; }
    // False when a signal cut the wait short, and nothing was seen.
    bool wait(Millis timeout)
    {
        if (poll(fds_.data(), fds_.size(), static_cast<int>(timeout.count())) >= 0) {
            return true;
        }
        if (errno != EINTR) {
            fail("poll");
        }
        return false;
    }

private:
    std::vector<pollfd> fds_;
};

// What goes to the child's stdin: what is pending, and how much of it is
// written.
class Feed {
public:
    explicit Feed(Input& in) : in_(in) {}

    // Whether all that was given is written.
    [[nodiscard]] bool done() const { return written_ == in_.pending.size(); }
    void give(std::string text)
    {
        in_.pending = std::move(text);
        written_ = 0;
    }
    // Once all is written: NUL bytes for an endless stdin, or else the end
    // of the input, unless the kind of stdin holds it open.
    void step()
    {
        if (in_.feed < 0 || !done()) {
            return;
        }
        if (in_.endless) {
            give(std::string(chunk, '\0'));
        } else if (!in_.hold_open) {
            shutdown(in_.feed, SHUT_WR); // a socket stays open the other way
            close_fd(in_.feed);
        }
    }
    PollSet::Slot watch(PollSet& polls) const { return polls.add(in_.feed, static_cast<short>(done() ? 0 : POLLOUT)); }
    // Writes what there is room for; false once the child wants no more,
    // having closed its stdin or ended.
    bool on(short revents)
    {
        if ((revents & (POLLERR | POLLHUP)) != 0) {
            close_fd(in_.feed);
            return false;
        }
        if (revents != 0) {
            const ssize_t n = write(in_.feed, in_.pending.data() + written_, in_.pending.size() - written_);
            if (n >= 0) {
                written_ += static_cast<std::size_t>(n);
            } else if (errno != EAGAIN) {
                close_fd(in_.feed);
            }
        }
        return true;
    }

private:
    Input& in_;
    std::size_t written_ = 0;
};

// The keys typed at a terminal: each group once all before it is written
// and its pause has passed.
class KeySchedule {
public:
    explicit KeySchedule(const std::vector<Keys>& keys) : keys_(keys), due_(Clock::now())
    {
        if (!keys_.empty()) {
            due_ += Millis(keys_.front().pause_ms);
        }
    }

    [[nodiscard]] bool left() const { return next_ < keys_.size(); }
    void step(Feed& feed)
    {
        if (left() && feed.done() && Clock::now() >= due_) {
            feed.give(keys_[next_].text);
            if (++next_ < keys_.size()) {
                due_ = Clock::now() + Millis(keys_[next_].pause_ms);
            }
        }
    }
    // The wait, cut to the time the next group is due.
    [[nodiscard]] Millis wait(Millis most) const
    {
        if (!left()) {
            return most;
        }
        return std::max(std::min(most, std::chrono::duration_cast<Millis>(due_ - Clock::now())), Millis(0));
    }
    // The child wants no more input.
    void stop() { next_ = keys_.size(); }

private:
    const std::vector<Keys>& keys_;
    std::size_t next_ = 0;
    Clock::time_point due_;
};

// At a terminal: which group the caller put in its foreground, and each
// look that finds another there.
class ForegroundWatch {
public:
    ForegroundWatch(const Input& in, pid_t pid) : in_(in), front_(in.background ? in.session.shell : pid) {}

    [[nodiscard]] bool active() const { return in_.terminal; }
    void handed(pid_t group) { front_ = group; }
    void step(Result& result) const
    {
        if (!active()) {
            return;
        }
        // 0 once the session has ended, which can come first.
        const pid_t seen = tcgetpgrp(in_.feed);
        if (seen > 0 && seen != front_) {
            ++result.foreground_changes;
        }
    }

private:
    const Input& in_;
    pid_t front_;
};

// The nudges, in turn, each once all input before it is written and the
// child waits for it.
class NudgeQueue {
public:
    NudgeQueue(const std::vector<Nudge>& nudges, pid_t pid, Input& in) : nudges_(nudges), pid_(pid), in_(in) {}

    [[nodiscard]] bool left(const Result& result) const { return result.nudges_done < nudges_.size(); }
    void step(Feed& feed, ForegroundWatch& foreground, Result& result)
    {
        if (!left(result) || !feed.done() || !waits_for(pid_, nudges_[result.nudges_done], result)) {
            return;
        }
        const Nudge& nudge = nudges_[result.nudges_done++];
        switch (nudge.act) {
        case Nudge::Act::Signal:
            kill(pid_, nudge.signal);
            break;
        case Nudge::Act::Type:
            feed.give(nudge.text);
            break;
        case Nudge::Act::Foreground:
        case Nudge::Act::Background: {
            const bool to_child = nudge.act == Nudge::Act::Foreground;
            hand_foreground(in_, pid_, to_child);
            foreground.handed(to_child ? pid_ : in_.session.shell);
            break;
        }
        case Nudge::Act::HangUp:
            close_fd(in_.feed);
            break;
        }
    }

private:
    const std::vector<Nudge>& nudges_;
    pid_t pid_;
    Input& in_;
};

// A full stdout, read only once the child waits in a write to it
// (Stdout::FullThenDrained), or never (Stdout::FullHeld).
class DrainGate {
public:
    DrainGate(const Output& out, pid_t pid) : out_(out), pid_(pid), open_(!out.read_once_blocked && !out.never_read) {}

    [[nodiscard]] bool open() const { return open_; }
    void step()
    {
        if (!open_ && out_.read_once_blocked && waits_in(pid_, SYS_write, "0x1")) {
            open_ = true;
        }
    }

private:
    const Output& out_;
    pid_t pid_;
    bool open_;
};

// The children, each watched through a pidfd until it has ended.
class Children {
public:
    explicit Children(const std::vector<pid_t>& pids) : pids_(pids)
    {
        for (const pid_t pid : pids_) {
            pidfds_.push_back(open_pidfd(pid));
        }
    }
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;
    Children(Children&&) = delete;
    Children& operator=(Children&&) = delete;
    ~Children()
    {
        for (int& fd : pidfds_) {
            close_fd(fd);
        }
    }

    [[nodiscard]] std::size_t running() const
    {
        return static_cast<std::size_t>(std::count_if(pidfds_.begin(), pidfds_.end(), [](int fd) { return fd >= 0; }));
    }
    void watch(PollSet& polls)
    {
        slots_.clear();
        for (const int fd : pidfds_) {
            slots_.push_back(polls.add(fd, POLLIN));
        }
    }
    void on(const PollSet& polls)
    {
        for (std::size_t i = 0; i < pidfds_.size(); ++i) {
            if (pidfds_[i] >= 0 && polls.revents(slots_[i]) != 0) {
                close_fd(pidfds_[i]); // that child has ended
            }
        }
    }
    // Each one's whole group.
    void kill_all() const
    {
        for (const pid_t pid : pids_) {
            kill(-pid, SIGKILL);
        }
    }

private:
    const std::vector<pid_t>& pids_;
    std::vector<int> pidfds_;
    std::vector<PollSet::Slot> slots_;
};

// Feeds the child's stdin and collects its stdout and stderr until every
// child has ended, or until the deadline, when each one's whole group is
// killed. Nudges and the keys go to the first child. Each turn runs every
// step once, then waits for what any of them waits for.
void pump(Input& in, Output& out, Output& err, const std::vector<pid_t>& pids, const Options& options,
          Result& result)
{
    for (const int fd : {in.feed, out.read, err.read}) {
        if (fd >= 0 && fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
            fail("fcntl");
        }
    }
    // Only packets keep the boundaries to count.
    if (out.packets) {
        result.out_writes = 0;
    }
    if (err.packets) {
        result.err_writes = 0;
    }
    const pid_t pid = pids.front();
    Children watched(pids);
    Feed feed(in);
    KeySchedule keys(in.keys);
    ForegroundWatch foreground(in, pid);
    NudgeQueue nudges(options.nudges, pid, in);
    DrainGate gate(out, pid);
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
    std::vector<char> buffer(chunk);
    while (watched.running() > 0) {
        const bool typing = keys.left();
        keys.step(feed);
        if (!typing) {
            nudges.step(feed, foreground, result);
        }
        gate.step();
        feed.step();
        foreground.step(result);
        Millis wait = std::chrono::duration_cast<Millis>(deadline - Clock::now());
        if (wait.count() <= 0) {
            watched.kill_all();
            result.timed_out = true;
            break;
        }
        wait = keys.wait(wait);
        if (nudges.left(result) || foreground.active() || !gate.open()) {
            // Whether the child waits, and which group is in front, show in
            // no descriptor: look again soon.
            wait = std::min(wait, Millis(5));
        }
        PollSet polls;
        const PollSet::Slot to_stdin = feed.watch(polls);
        const PollSet::Slot from_stdout = polls.add(gate.open() ? out.read : -1, POLLIN);
        const PollSet::Slot from_stderr = polls.add(err.read, POLLIN);
        watched.watch(polls);
        if (!polls.wait(wait)) {
            continue;
        }
        if (!feed.on(polls.revents(to_stdin))) {
            keys.stop();
        }
        if (polls.revents(from_stdout) != 0) {
            take(out, buffer, result.out, result.out_writes);
        }
        if (polls.revents(from_stderr) != 0) {
            take(err, buffer, result.err, result.err_writes);
        }
        watched.on(polls);
    }
    drain(out, err, buffer, result);
    result.out.erase(0, std::min(out.filler, result.out.size()));
    close_fd(in.feed);
    close_fd(out.read);
    close_fd(err.read);
}

// How many write-family system calls the ended, unreaped child made.
std::optional<long> count_writes(pid_t pid)
{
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

// The exit status or the signal that ended the child, or the child's
// exec_error's 127; its group is killed first after a timeout.
void reap(pid_t pid, Result& result)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    result.status.reset();
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// What the child leaves of what it shares with the caller, seen through
// the runner's own descriptors of the same open files: each thing by one
// small observation, which keeps what it watches, notes what it must
// before the child starts, and reports once the child has been reaped.
class Observation {
public:
    Observation() = default;
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    Observation(Observation&&) = delete;
    Observation& operator=(Observation&&) = delete;
    virtual ~Observation() = default;
    // Once every process of the run has been reaped.
    virtual void after(Result& result) = 0;
};

// A descriptor of the runner's own of the same open file, or none for none.
Fd copy_of(int fd)
{
    return Fd(fd >= 0 ? dup_or_fail(fd) : -1);
}

std::optional<int> status_flags(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return std::nullopt;
    }
    return flags & (O_NONBLOCK | O_APPEND);
}

bool hangs_up(const Options& options)
{
    return std::any_of(options.nudges.begin(), options.nudges.end(),
                       [](const Nudge& n) { return n.act == Nudge::Act::HangUp; });
}

// Field by field: the padding of a termios holds anything.
bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The locks that /proc/locks lists on the open files behind these
// descriptors, or nothing where it cannot be read. Each line names its file as
// MAJOR:MINOR:INODE, the device numbers in hexadecimal. A device such as
// /dev/null is every process's: a lock on it may be anyone's.
std::optional<int> count_locks(const std::vector<int>& fds)
{
    std::vector<std::string> files;
    for (const int fd : fds) {
        struct stat status {};
        if (fd >= 0 && fstat(fd, &status) == 0 && (!S_ISCHR(status.st_mode) || isatty(fd) != 0)) {
            std::ostringstream name;
            name << std::hex << std::setfill('0') << std::setw(2) << major(status.st_dev) << ':' << std::setw(2)
                 << minor(status.st_dev) << ':' << std::dec << status.st_ino;
            files.push_back(name.str());
        }
    }
    std::ifstream list("/proc/locks");
    if (!list) {
        return std::nullopt;
    }
    int locks = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            locks += std::find(files.begin(), files.end(), word) != files.end() ? 1 : 0;
        }
    }
    return locks;
}

// What a reader of this descriptor gets now, without waiting: from a
// regular file all that follows the offset; from a pipe, a socket or a
// terminal what is ready. Nothing is read from any other kind of file,
// such as /dev/zero, which never ends.
bool what_is_left(int fd, std::string& left)
{
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    std::array<char, 4096> buffer{};
    if (S_ISREG(status.st_mode)) {
        const off_t offset = lseek(fd, 0, SEEK_CUR);
        ssize_t n = 0;
        while ((n = pread(fd, buffer.data(), buffer.size(), offset + static_cast<off_t>(left.size()))) > 0) {
            left.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return true;
    }
    if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode) && isatty(fd) == 0) {
        return false;
    }
    for (pollfd ready{fd, POLLIN, 0}; left.size() < chunk && poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        left.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return true;
}

// Whether a byte sent from one end of a socket arrives at the other.
bool carries(int from, int to)
{
    char byte = '#';
    return send(from, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1 && recv(to, &byte, 1, MSG_DONTWAIT) == 1 &&
           byte == '#';
}

// The file-status flags of one stream's open file, before and after.
class Flags : public Observation {
public:
    Flags(int fd, SharedFlags& flags) : fd_(copy_of(fd)), flags_(flags) { flags_.before = status_flags(fd_.get()); }
    void after(Result& /*result*/) override { flags_.after = status_flags(fd_.get()); }

private:
    Fd fd_;
    SharedFlags& flags_;
};

// The settings of a terminal, read on its master side.
class TerminalSettings : public Observation {
public:
    explicit TerminalSettings(int master) : master_(copy_of(master))
    {
        if (tcgetattr(master_.get(), &before_) != 0) {
            fail("terminal settings");
        }
    }
    void after(Result& result) override
    {
        termios now{};
        if (tcgetattr(master_.get(), &now) != 0) {
            fail("terminal settings");
        }
        result.terminal_changed = !same_settings(now, before_);
    }

private:
    Fd master_;
    termios before_{};
};

// The locks held on the open files of the child's streams.
class Locks : public Observation {
public:
    Locks(const Input& in, const Output& out, const Output& err)
    {
        for (const int fd : {in.child, out.child, err.child}) {
            fds_.push_back(copy_of(fd));
        }
    }
    void after(Result& result) override
    {
        std::vector<int> fds;
        std::transform(fds_.begin(), fds_.end(), std::back_inserter(fds), [](const Fd& fd) { return fd.get(); });
        result.locks = count_locks(fds);
    }

private:
    std::vector<Fd> fds_;
};

// Where the child left the offset of a file as stdin.
class Offset : public Observation {
public:
    explicit Offset(int fd) : fd_(copy_of(fd)) {}
    void after(Result& result) override
    {
        const off_t offset = lseek(fd_.get(), 0, SEEK_CUR);
        if (offset >= 0) {
            result.offset = offset;
        }
    }

private:
    Fd fd_;
};

// What the next reader of stdin gets.
class LeftUnread : public Observation {
public:
    explicit LeftUnread(int fd) : fd_(copy_of(fd)) {}
    void after(Result& result) override
    {
        std::string left;
        if (what_is_left(fd_.get(), left)) {
            result.left = std::move(left);
        }
    }

private:
    Fd fd_;
};

// Whether each socket among the streams still carries bytes every way the
// caller left open: the caller shut its own end of stdin's socket for
// writing, to end the input.
class SocketsOpen : public Observation {
public:
    SocketsOpen(const Input& in, const Output& out, const Output& err)
        : in_{copy_of(in.child), copy_of(in.peer)}, out_{copy_of(out.child), copy_of(out.peer)},
          err_{copy_of(err.child), copy_of(err.peer)}
    {
    }
    void after(Result& result) override
    {
        const auto both_ways = [](const Ends& ends) {
            return ends.peer.get() < 0 || (carries(ends.child.get(), ends.peer.get()) &&
                                            carries(ends.peer.get(), ends.child.get()));
        };
        result.socket_open = (in_.peer.get() < 0 || carries(in_.child.get(), in_.peer.get())) && both_ways(out_) &&
                             both_ways(err_);
    }

private:
    struct Ends {
        Fd child;
        Fd peer;
    };
    Ends in_;
    Ends out_;
    Ends err_;
};

// All that reached the controlling terminal of Options::controlling_terminal.
class ControllingTerminal : public Observation {
public:
    explicit ControllingTerminal(int master) : master_(copy_of(master)) {}
    void after(Result& result) override
    {
        // The slave side is still open in the runner, so the master reads
        // what was written, then EAGAIN, not EIO.
        if (fcntl(master_.get(), F_SETFL, O_NONBLOCK) != 0) {
            fail("fcntl");
        }
        std::array<char, 4096> buffer{};
        for (ssize_t n = 0; (n = read(master_.get(), buffer.data(), buffer.size())) > 0;) {
            result.terminal_shown.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

private:
    Fd master_;
};

// What a regular file of stdout or stderr holds after the run, less what it
// held before, which must still be there, byte for byte.
class ReadBack : public Observation {
public:
    ReadBack(const Output& file, std::string Result::*text)
        : file_(copy_of(file.file)), earlier_(file.earlier), text_(text)
    {
    }
    void after(Result& result) override
    {
        std::array<char, 4096> buffer{};
        ssize_t n = 0;
        std::string all;
        while ((n = pread(file_.get(), buffer.data(), buffer.size(), static_cast<off_t>(all.size()))) > 0) {
            all.append(buffer.data(), static_cast<std::size_t>(n));
        }
        if (all.compare(0, earlier_.size(), earlier_) == 0) {
            result.*text_ = all.substr(earlier_.size());
        } else {
            result.earlier_kept = false;
            result.*text_ = all;
        }
    }

private:
    Fd file_;
    std::string earlier_;
    std::string Result::*text_;
};

// Every observation that applies to a run's streams: made before the child
// starts (the flags are read then, into result), each holding descriptors of
// its own, which it closes with itself.
std::vector<std::unique_ptr<Observation>> observations(const Options& options, const Input& in, const Output& out,
                                                       const Output& err, Result& result)
{
    std::vector<std::unique_ptr<Observation>> list;
    for (const auto& [fd, flags] : {std::pair{in.child, &result.in_flags}, std::pair{out.child, &result.out_flags},
                                    std::pair{err.child, &result.err_flags}}) {
        if (fd >= 0) {
            list.push_back(std::make_unique<Flags>(fd, *flags));
        }
    }
    // A copy of the master side would keep a terminal that hangs up open.
    const int master = in.terminal ? in.feed : in.controlling >= 0 ? in.controlling_master : out.terminal;
    if (master >= 0 && !hangs_up(options)) {
        list.push_back(std::make_unique<TerminalSettings>(master));
    }
    list.push_back(std::make_unique<Locks>(in, out, err));
    const auto kind = options.in.kind;
    if (kind == Stdin::Kind::File || kind == Stdin::Kind::Descriptor) {
        list.push_back(std::make_unique<Offset>(in.child));
    }
    if (in.child >= 0 && kind != Stdin::Kind::Descriptor) {
        list.push_back(std::make_unique<LeftUnread>(in.child));
    }
    if (in.peer >= 0 || out.peer >= 0 || err.peer >= 0) {
        list.push_back(std::make_unique<SocketsOpen>(in, out, err));
    }
    if (in.controlling_master >= 0) {
        list.push_back(std::make_unique<ControllingTerminal>(in.controlling_master));
    }
    for (const auto& [file, text] : {std::pair{&out, &Result::out}, std::pair{&err, &Result::err}}) {
        if (file->file >= 0) {
            list.push_back(std::make_unique<ReadBack>(*file, text));
        }
    }
    return list;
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

// After the children are reaped: anything of their groups still there, and
// any other descendant, which came to the runner as their subreaper when a
// child ended. Each is killed and reaped.
void end_left_running(const std::vector<pid_t>& pids, Result& result)
{
    for (const pid_t pid : pids) {
        if (kill(-pid, 0) == 0 || errno != ESRCH) {
            result.group_left = true;
            kill(-pid, SIGKILL);
        }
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

// The listener of the system-call filter that a wrapper may install
// (tests/inject_error.cpp's untouched), where a run has a wrapper: it is
// handed over through a socket named in the child's environment. A thread
// receives each call the filter stops, names it with its arguments and
// ends the stopped process by SIGSYS, as the filter alone would.
class Listener {
public:
    // The socket offered to the child, in its environment.
    Listener(const Options& options, std::vector<std::string>& env);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // Also when a run ends early, by an exception.
    ~Listener();
    // Once the child has started: the child's end closed here, and the
    // listening begun.
    void start();
    // Once every process of the run is reaped: the call the filter stopped.
    std::string stop();

private:
    void listen();

    int socket_ = -1; // the runner's end
    int child_ = -1;  // the child's end, open across its exec
    Pipe stop_;       // written once the run is over
    std::thread thread_;
    std::string call_;
};

constexpr const char* listener_variable = "A_INJECT_ERROR_LISTENER";

Listener::Listener(const Options& options, std::vector<std::string>& env)
{
#if defined(A_HAVE_SECCOMP)
    // A limit of three open files leaves the wrapper no descriptor for the
    // listener, and the filter would not load: there it ends a stopped call
    // by SIGSYS itself, unnamed.
    const bool no_room = std::any_of(options.limits.begin(), options.limits.end(), [](const Limit& limit) {
        return limit.resource == RLIMIT_NOFILE && limit.value <= 3;
    });
    if (options.wrapper.empty() || no_room) {
        return;
    }
    const Pipe ends = make_socket_pair(SOCK_SEQPACKET);
    socket_ = ends.read;
    child_ = ends.write;
    if (fcntl(child_, F_SETFD, 0) != 0) {
        fail("fcntl");
    }
    stop_ = make_pipe();
    const std::string name = std::string(listener_variable) + "=";
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&name](const std::string& var) { return var.compare(0, name.size(), name) == 0; }),
              env.end());
    env.push_back(name + std::to_string(child_));
#else
    static_cast<void>(options);
    static_cast<void>(env);
#endif
}

Listener::~Listener()
{
    static_cast<void>(stop());
    for (int* fd : {&socket_, &child_, &stop_.read, &stop_.write}) {
        close_fd(*fd);
    }
}

void Listener::start()
{
    close_fd(child_);
    if (socket_ >= 0) {
        thread_ = std::thread([this] { listen(); });
    }
}

std::string Listener::stop()
{
    if (thread_.joinable()) {
        const char byte = 's';
        // The pipe is the listener's own and empty, so the byte goes in
        // unless a signal comes first.
        while (write(stop_.write, &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    return call_;
}

#if defined(A_HAVE_SECCOMP)
// What is ready on the descriptor once it or the stop is; 0 on the stop.
int wait_for(int fd, int stop)
{
    std::array<pollfd, 2> fds = {{{fd, POLLIN, 0}, {stop, POLLIN, 0}}};
    while (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno != EINTR) {
            return 0;
        }
    }
    return fds[1].revents != 0 ? 0 : fds[0].revents;
}

// The listener the wrapper sent, or -1 where it sent none and closed its end.
int receive_listener(int socket, int stop)
{
    if (wait_for(socket, stop) == 0) {
        return -1;
    }
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> space{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space.data();
    message.msg_controllen = space.size();
    if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) {
        return -1;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(sizeof(int))) {
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// The call by its name for the ABI that made it, and every argument it passed.
std::string call_named(const seccomp_data& call)
{
    std::ostringstream text;
    char* name = seccomp_syscall_resolve_num_arch(call.arch, call.nr);
    if (name != nullptr) {
        text << name;
    } else {
        text << "system call " << call.nr << " of ABI 0x" << std::hex << call.arch << std::dec;
    }
    std::free(name);
    text << " (arguments" << std::hex;
    for (const auto arg : call.args) {
        text << " 0x" << arg;
    }
    text << ")";
    return text.str();
}
#endif

// Names the first call stopped, and ends its process; every other
// process it stops too. Until the filter has no process left, or the stop.
void Listener::listen()
{
#if defined(A_HAVE_SECCOMP)
    int fd = receive_listener(socket_, stop_.read);
    seccomp_notif* request = nullptr;
    seccomp_notif_resp* response = nullptr;
    if (fd < 0 || seccomp_notify_alloc(&request, &response) != 0) {
        close_fd(fd);
        return;
    }
    // Only a hang-up once no process is left under the filter.
    while ((wait_for(fd, stop_.read) & POLLIN) != 0) {
        if (seccomp_notify_receive(fd, request) != 0) {
            continue; // its process was ended first
        }
        if (call_.empty()) {
            call_ = call_named(request->data);
        }
        const auto pid = static_cast<pid_t>(request->pid);
        kill(pid, SIGSYS);
        // A caller that blocks SIGSYS would leave it waiting for an answer.
        for (int waited = 0; seccomp_notify_id_valid(fd, request->id) == 0; waited += 10) {
            if (waited >= 1000) {
                kill(pid, SIGKILL);
                break;
            }
            static_cast<void>(poll(nullptr, 0, 10));
        }
    }
    seccomp_notify_free(request, response);
    close_fd(fd);
#endif
}

// What every run of the program starts from: the runner made ready, the
// command line and the environment, and the filter's listener offered in it.
struct Start {
    Start(const std::string& program, const Options& options, const std::string& peak_report)
        : words(command_line(program, options, peak_report)), env(environment(options)), listener(options, env),
          argv(pointers(words)), envp(pointers(env))
    {
    }

    struct Ready {
        Ready() { prepare_runner(); }
    } ready;
    std::vector<std::string> words;
    std::vector<std::string> env;
    Listener listener;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

// A temporary file for the peak_rss_helper's report, where there is one.
std::string peak_report_file(const Options& options)
{
    std::string path;
    if (!options.peak_rss_helper.empty()) {
        int fd = temporary_file(path);
        close_fd(fd);
    }
    return path;
}

// The peak_rss_helper's report, read and removed.
void read_peak_report(const std::string& path, Result& result)
{
    if (path.empty()) {
        return;
    }
    std::ifstream report(path);
    long kib = 0;
    if (report >> kib) {
        result.peak_kib = kib;
    }
    unlink(path.c_str());
}

} // namespace

bool pseudo_terminals()
{
    static const bool found = [] {
        Terminal t = open_pseudo_terminal();
        const bool opened = t.slave >= 0;
        close_fd(t.slave);
        close_fd(t.master);
        return opened;
    }();
    return found;
}

const std::vector<std::string>& launcher()
{
    static const std::vector<std::string> words = launcher_words();
    return words;
}

Result run(const std::string& program, const Options& options)
{
    const std::string peak_report = peak_report_file(options);
    Start start(program, options, peak_report);
    Input in = prepare_stdin(options);
    Output out = prepare_stdout(options.out, in);
    Output err = prepare_stderr(options, out);
    Result result;
    const auto observed = observations(options, in, out, err, result);
    const pid_t pid = spawn(start.argv, start.envp, in, out, err, options, result.exec_error);
    start.listener.start();
    meet_the_shell(in);
    if (in.owned) {
        close_fd(in.child); // the caller's own stays open
    }
    close_fd(out.child);
    close_fd(err.child);

    pump(in, out, err, {pid}, options, result);
    if (options.peak_rss_helper.empty()) {
        result.writes = count_writes(pid);
    }
    reap(pid, result);
    end_the_shell(in);
    end_left_running({pid}, result);
    result.forbidden_call = start.listener.stop();
    for (const auto& observation : observed) {
        observation->after(result);
    }
    close_all(in);
    close_all(out);
    close_all(err);
    read_peak_report(peak_report, result);
    return result;
}

Together run_together(const std::string& program, const std::vector<std::string>& inputs, int timeout_seconds)
{
    Options options;
    options.timeout_seconds = timeout_seconds;
    Start start(program, options, {});

    const Pipe shared = make_pipe();
    Output err = prepare_stdout(Stdout::Packets, {});
    std::vector<Input> ins;
    std::vector<pid_t> pids;
    Together together;
    for (const std::string& input : inputs) {
        ins.push_back(pipe_input(input));
        int exec_error = 0;
        pids.push_back(spawn(start.argv, start.envp, ins.back(), Output{shared.write, -1}, err, options, exec_error));
        close_fd(ins.back().child);
        if (exec_error != 0) {
            ++together.failures;
            together.endings.push_back("run " + std::to_string(pids.size()) + ": not started (" +
                                       std::strerror(exec_error) + ")");
        }
    }
    start.listener.start();
    Output out{-1, shared.read};
    close(shared.write);
    close_fd(err.child);
    // Every line is far shorter than a pipe holds: each write goes in whole.
    for (std::size_t i = 0; i < ins.size(); ++i) {
        Input& in = ins[i];
        if (write(in.feed, in.pending.data(), in.pending.size()) != static_cast<ssize_t>(in.pending.size())) {
            ++together.failures;
            together.endings.push_back("run " + std::to_string(i + 1) + ": took no input (" +
                                       std::strerror(errno) + ")");
        }
        close_fd(in.feed);
    }

    Input none;
    Result result;
    pump(none, out, err, pids, options, result);
    together.out = result.out;
    together.timed_out = result.timed_out;
    together.failures += *result.err_writes; // nothing goes to stderr on an answer
    together.err = result.err;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        Result one;
        reap(pids[i], one);
        if (one.status != 0) {
            ++together.failures;
            together.endings.push_back("run " + std::to_string(i + 1) + ": " +
                                       (one.signal != 0 ? "signal " + std::to_string(one.signal)
                                                        : "status " + std::to_string(one.status.value_or(-1))));
        }
    }
    end_left_running(pids, result);
    together.strays = result.strays + (result.group_left ? 1 : 0);
    close_all(err);
    return together;
}

} // namespace proc
