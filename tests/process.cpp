// SPDX-License-Identifier: MIT
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

} // namespace

Result run(const std::string& program, const Options& options)
{
    // A child that stops reading early must not take the test process down.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    // With one of the standard descriptors closed (CI may run without stdin), a
    // pipe could land on it and the child's dup2 onto it would be a no-op that
    // keeps close-on-exec. Fill the gaps first.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            fail("open /dev/null");
        }
    }

    std::string peak_report;
    if (!options.peak_rss_helper.empty()) {
        int fd = temporary_file(peak_report);
        close_fd(fd);
    }
    std::vector<std::string> argv_strings = command_line(program, options, peak_report);
    std::vector<std::string> env_strings = environment(options);
    const std::vector<char*> argv = pointers(argv_strings);
    const std::vector<char*> envp = pointers(env_strings);

    const Stdin& in = options.in;
    using Kind = Stdin::Kind;
    const bool feed = in.kind == Kind::Bytes || in.kind == Kind::Endless || in.kind == Kind::NonBlocking;
    Pipe in_pipe = feed ? make_pipe() : Pipe{};
    Pipe out_pipe = make_pipe();
    Pipe err_pipe = make_packet_pipe();
    int in_fd = in_pipe.read;
    switch (in.kind) {
    case Kind::Path:
        in_fd = open_or_fail(in.text, O_RDONLY);
        break;
    case Kind::WriteOnly:
        in_fd = open_or_fail("/dev/null", O_WRONLY);
        break;
    case Kind::File:
        in_fd = temporary_file_with(in.text);
        break;
    case Kind::Descriptor:
        in_fd = in.fd;
        break;
    case Kind::NonBlocking:
        // The prefix is small enough for the pipe to take it at once.
        if (fcntl(in_pipe.read, F_SETFL, O_NONBLOCK) != 0 ||
            write(in_pipe.write, in.text.data(), in.text.size()) != static_cast<ssize_t>(in.text.size())) {
            fail("non-blocking pipe");
        }
        break;
    case Kind::Bytes:
    case Kind::Endless:
    case Kind::Closed:
        break;
    }
    int out_fd = out_pipe.write;
    if (options.out == Stdout::Full) {
        out_fd = open_or_fail("/dev/full", O_WRONLY);
    }
    if (options.out == Stdout::BrokenPipe) {
        close_fd(out_pipe.read);
    }

    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. A group of its own
        // lets a timeout end the child and anything it started.
        setpgid(0, 0);
        if (in_fd >= 0) {
            dup2(in_fd, STDIN_FILENO);
        } else {
            close(STDIN_FILENO);
        }
        if (options.out == Stdout::Closed) {
            close(STDOUT_FILENO);
        } else {
            dup2(out_fd, STDOUT_FILENO);
        }
        dup2(err_pipe.write, STDERR_FILENO);
        static_cast<void>(std::signal(SIGPIPE, options.out == Stdout::BrokenPipe ? SIG_IGN : SIG_DFL));
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    if (in.kind == Kind::Path || in.kind == Kind::WriteOnly) {
        close_fd(in_fd);
    }
    if (options.out == Stdout::Full) {
        close_fd(out_fd);
    }
    close_fd(in_pipe.read);
    close_fd(out_pipe.write);
    close_fd(err_pipe.write);
    if (feed && fcntl(in_pipe.write, F_SETFL, O_NONBLOCK) != 0) {
        fail("fcntl");
    }

    Result result;
    std::string pending = in.kind == Kind::NonBlocking ? std::string() : in.text;
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    while (out_pipe.read >= 0 || err_pipe.read >= 0) {
        if (in_pipe.write >= 0 && written == pending.size()) {
            if (in.kind == Kind::Endless) {
                pending.assign(std::size_t{64} * 1024, '\0');
                written = 0;
            } else if (in.kind != Kind::NonBlocking) {
                close_fd(in_pipe.write);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(-pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        const short want_out = written < pending.size() ? POLLOUT : 0;
        std::array<pollfd, 3> fds{{
            {in_pipe.write, want_out, 0},
            {out_pipe.read, POLLIN, 0},
            {err_pipe.read, POLLIN, 0},
        }};
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            // The child closed its stdin or ended: it wants no more.
            close_fd(in_pipe.write);
        } else if (fds[0].revents != 0) {
            const ssize_t n = write(in_pipe.write, pending.data() + written, pending.size() - written);
            if (n >= 0) {
                written += static_cast<std::size_t>(n);
            } else if (errno != EAGAIN) {
                close_fd(in_pipe.write);
            }
        }
        if (fds[1].revents != 0) {
            std::array<char, 4096> buffer{};
            const ssize_t n = read(out_pipe.read, buffer.data(), buffer.size());
            if (n > 0) {
                result.out.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(out_pipe.read);
            }
        }
        if (fds[2].revents != 0) {
            // Each receive takes one whole write; none here comes near this size.
            std::vector<char> buffer(std::size_t{64} * 1024);
            const ssize_t n = recv(err_pipe.read, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                result.err.append(buffer.data(), static_cast<std::size_t>(n));
                ++result.err_writes;
            } else if (n == 0 || errno != EINTR) {
                close_fd(err_pipe.read);
            }
        }
    }
    close_fd(in_pipe.write);
    close_fd(out_pipe.read);
    close_fd(err_pipe.read);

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

    if (in.kind == Kind::File || in.kind == Kind::Descriptor) {
        result.offset = lseek(in_fd, 0, SEEK_CUR);
    }
    if (in.kind == Kind::File) {
        close_fd(in_fd);
    }
    if (!peak_report.empty()) {
        std::ifstream report(peak_report);
        report >> result.peak_kib;
        unlink(peak_report.c_str());
    }
    return result;
}

} // namespace proc
