#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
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

void close_fd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

std::vector<std::string> command_line(const std::string& program, const Options& options)
{
    std::vector<std::string> words;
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

    std::vector<std::string> argv_strings = command_line(program, options);
    std::vector<std::string> env_strings = environment(options);
    const std::vector<char*> argv = pointers(argv_strings);
    const std::vector<char*> envp = pointers(env_strings);

    const bool feed = options.in.kind == Stdin::Kind::Bytes || options.in.kind == Stdin::Kind::Endless;
    Pipe in_pipe = make_pipe();
    Pipe out_pipe = make_pipe();
    Pipe err_pipe = make_pipe();
    int in_fd = feed ? in_pipe.read : -1;
    if (options.in.kind == Stdin::Kind::Path) {
        in_fd = open(options.in.text.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_fd < 0) {
            fail("open " + options.in.text);
        }
    }
    int out_fd = out_pipe.write;
    if (options.out == Stdout::Full) {
        out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (out_fd < 0) {
            fail("open /dev/full");
        }
    }
    if (options.out == Stdout::BrokenPipe) {
        close_fd(out_pipe.read);
    }

    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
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

    if (options.in.kind == Stdin::Kind::Path) {
        close_fd(in_fd);
    }
    if (options.out == Stdout::Full) {
        close_fd(out_fd);
    }
    close_fd(in_pipe.read);
    close_fd(out_pipe.write);
    close_fd(err_pipe.write);
    if (!feed) {
        close_fd(in_pipe.write);
    } else if (fcntl(in_pipe.write, F_SETFL, O_NONBLOCK) != 0) {
        fail("fcntl");
    }

    Result result;
    std::string pending = options.in.text;
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    while (out_pipe.read >= 0 || err_pipe.read >= 0) {
        if (in_pipe.write >= 0 && written == pending.size()) {
            if (options.in.kind == Stdin::Kind::Endless) {
                pending.assign(std::size_t{64} * 1024, '\0');
                written = 0;
            } else {
                close_fd(in_pipe.write);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        std::array<pollfd, 3> fds{{
            {in_pipe.write, POLLOUT, 0},
            {out_pipe.read, POLLIN, 0},
            {err_pipe.read, POLLIN, 0},
        }};
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        if (fds[0].revents != 0) {
            const ssize_t n = write(in_pipe.write, pending.data() + written, pending.size() - written);
            if (n >= 0) {
                written += static_cast<std::size_t>(n);
            } else if (errno != EAGAIN) {
                // The child closed its stdin or ended: it wants no more.
                close_fd(in_pipe.write);
            }
        }
        const std::array<std::pair<int*, std::string*>, 2> sinks{{
            {&out_pipe.read, &result.out},
            {&err_pipe.read, &result.err},
        }};
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            if (fds[i + 1].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            const ssize_t n = read(*sinks[i].first, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i].second->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close_fd(*sinks[i].first);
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
    return result;
}

} // namespace proc
