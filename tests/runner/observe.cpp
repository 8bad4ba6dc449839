// SPDX-License-Identifier: MIT
#include "observe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace proc::runner {
namespace {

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

// Where the child left the offset of a file as stdin, or as stdout.
class Offset : public Observation {
public:
    Offset(int fd, std::optional<long long> Result::*offset) : fd_(copy_of(fd)), offset_(offset) {}
    void after(Result& result) override
    {
        const off_t offset = lseek(fd_.get(), 0, SEEK_CUR);
        if (offset >= 0) {
            result.*offset_ = offset;
        }
    }

private:
    Fd fd_;
    std::optional<long long> Result::*offset_;
};

bool regular_file(int fd)
{
    struct stat status {};
    return fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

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

} // namespace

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
        list.push_back(std::make_unique<Offset>(in.child, &Result::offset));
    }
    if (regular_file(out.child)) {
        list.push_back(std::make_unique<Offset>(out.child, &Result::out_offset));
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

} // namespace proc::runner
