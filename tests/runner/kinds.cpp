// SPDX-License-Identifier: MIT
#include "kinds.h"

#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace proc::runner {

Input pipe_input(std::string pending)
{
    const Pipe p = make_pipe();
    Input in;
    in.child = p.read;
    in.feed = p.write;
    in.pending = std::move(pending);
    return in;
}

namespace {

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

// A file that already holds bytes, as the runner keeps it: the child's
// descriptor, and one of the runner's own to read all of it back.
Output held_file(int child)
{
    Output out{child, -1};
    out.file = dup_or_fail(child);
    return out;
}

// The regular file of stdin, which a stdout that shares it needs.
int file_of_stdin(const Input& in)
{
    struct stat status {};
    if (in.child < 0 || fstat(in.child, &status) != 0 || !S_ISREG(status.st_mode)) {
        throw std::logic_error("stdout on the file of stdin, which is no regular file");
    }
    return in.child;
}

} // namespace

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
    case Stdout::Overwritten:
        return held_file(temporary_file_with(held_data, held_at));
    case Stdout::StdinFile:
        return held_file(dup_or_fail(file_of_stdin(in)));
    case Stdout::StdinFileReopened:
        // A new open file of the same file, whose offset starts at 0, found
        // by its descriptor: the file has no name left.
        return held_file(open_or_fail("/proc/self/fd/" + std::to_string(file_of_stdin(in)), O_RDWR));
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

} // namespace proc::runner
