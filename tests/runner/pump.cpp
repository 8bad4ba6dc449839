// SPDX-License-Identifier: MIT
#include "pump.h"

#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>

namespace proc::runner {
namespace {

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

} // namespace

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

} // namespace proc::runner
