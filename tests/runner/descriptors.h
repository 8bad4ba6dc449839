// SPDX-License-Identifier: MIT
// The runner's descriptors: pipes, socket pairs, temporary files, and the
// calls on them that either work or throw.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace proc::runner {

// What the runner takes from a stream in one read; no line it expects
// comes near it.
constexpr std::size_t chunk = std::size_t{64} * 1024;

// Throws, naming what failed with errno's reason.
[[noreturn]] void fail(const std::string& what);

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe();
Pipe make_socket_pair(int type);
// A socket pair that keeps the boundaries of each write, so the reader can
// count the writes that made up what it received.
Pipe make_packet_pipe();

// A new empty file in TMPDIR; path returns its name.
int temporary_file(std::string& path);
// An unnamed temporary file holding these bytes, open for reading and
// writing at offset `at`.
int temporary_file_with(const std::string& contents, std::size_t at);
void write_all(int fd, const std::string& bytes);
int open_or_fail(const std::string& path, int flags);
int dup_or_fail(int fd);
// Closes fd unless it is -1, and makes it -1.
void close_fd(int& fd);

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

} // namespace proc::runner
