// SPDX-License-Identifier: MIT
#include "descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace proc::runner {

// Creates pipes, socket pairs and temporary files for the runner, each descriptor close-on-exec so
// that a child inherits only what is passed on deliberately. A failed system call ends in this
// throw, which reads errno, so nothing may change errno between the call and here. Callers own the
// plain descriptors returned.
void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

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

Pipe make_packet_pipe()
{
    const Pipe p = make_socket_pair(SOCK_SEQPACKET);
    // The read end can no longer send, which leaves the pair one-way like a pipe.
    shutdown(p.read, SHUT_WR);
    return p;
}

int temporary_file(std::string& path)
{
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/a-test-XXXXXX";
    // Replaces the X's inside path itself, so the caller gets the real name.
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
        // A write may be short: of 10 bytes with 4 taken, the next pass sends 6 from offset 4.
        done += static_cast<std::size_t>(n);
    }
}

int temporary_file_with(const std::string& contents, std::size_t at)
{
    std::string path;
    const int fd = temporary_file(path);
    // The file lives on until its last descriptor closes; path now serves only the error message.
    unlink(path.c_str());
    write_all(fd, contents);
    // Writing left the offset at the end of the contents.
    if (lseek(fd, static_cast<off_t>(at), SEEK_SET) != static_cast<off_t>(at)) {
        fail("lseek " + path);
    }
    return fd;
}

int open_or_fail(const std::string& path, int flags)
{
    // No mode is passed, so flags must not include O_CREAT.
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        fail("open " + path);
    }
    return fd;
}

int dup_or_fail(int fd)
{
    // Plain dup would clear close-on-exec; the copy shares its file offset with fd.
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
        // Makes a second close harmless, even once the number is reused.
        fd = -1;
    }
}

} // namespace proc::runner
