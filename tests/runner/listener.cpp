// SPDX-License-Identifier: MIT
#include "listener.h"

#if defined(A_HAVE_SECCOMP)
#include "../handover.h"

#include <seccomp.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <sstream>

namespace proc::runner {
namespace {

#if defined(A_HAVE_SECCOMP)
constexpr const char* listener_variable = "A_INJECT_ERROR_LISTENER";

// A filter whose listener came through the socket, with what its wrapper
// told of it, and how many calls of its fault it has seen.
struct Filter {
    Fd notify;
    std::vector<handover::Rule> rules;
    int fault_calls = 0;
};

// The listener that the wrapper sent, with its rules; none where the socket
// is at its end or the message is not one.
std::optional<Filter> receive_filter(int socket, bool& ended)
{
    std::string text(std::size_t{64} * 1024, '\0');
    iovec data{text.data(), text.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> space{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space.data();
    message.msg_controllen = space.size();
    const ssize_t n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n <= 0) {
        ended = n == 0 || (errno != EAGAIN && errno != EINTR);
        return std::nullopt;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(sizeof(int))) {
        return std::nullopt;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    Filter filter{Fd(fd), {}};
    text.resize(static_cast<std::size_t>(n));
    if ((message.msg_flags & MSG_TRUNC) != 0 || !handover::decode(text, filter.rules)) {
        filter.rules.clear(); // a message not understood: every call it sends is stopped
    }
    return filter;
}

// The bytes at this address of the process, at most `most` of them, as
// /proc/PID/mem holds them; fewer where they cannot be read.
std::string memory_at(pid_t pid, std::uint64_t address, std::size_t most)
{
    const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string bytes(most, '\0');
    const ssize_t n = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(address));
    close(fd);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

// The string at this address, of at most `most` bytes.
std::string string_at(pid_t pid, std::uint64_t address, std::size_t most)
{
    const std::string bytes = memory_at(pid, address, most);
    return bytes.substr(0, bytes.find('\0'));
}

// Answers a write with a short count, as a pipe or a socket may: the first
// half of its bytes (one at least) written here, to the process's own
// descriptor, taken with pidfd_getfd. Its error, where that write fails.
void cut_short(const seccomp_notif& request, seccomp_notif_resp& response)
{
    const seccomp_data& call = request.data;
    const auto pid = static_cast<pid_t>(request.pid);
    const std::string bytes = memory_at(pid, call.args[1], static_cast<std::size_t>(call.args[2]));
    const auto pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const auto fd = pidfd < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, call.args[0] & 0xffffffffU, 0));
    const std::size_t part = std::max<std::size_t>(1, bytes.size() / 2);
    const ssize_t n = fd < 0 || bytes.empty() ? -1 : write(fd, bytes.data(), part);
    response.error = n < 0 ? -(errno != 0 ? errno : EIO) : 0;
    response.val = n < 0 ? 0 : n;
    response.flags = 0;
    for (const int open_fd : {fd, pidfd}) {
        if (open_fd >= 0) {
            close(open_fd);
        }
    }
}

// The call by its name for the ABI that made it, and every argument it
// passed; a path among them by the string it names.
std::string call_named(const seccomp_notif& request, const std::vector<handover::Rule>& rules)
{
    const seccomp_data& call = request.data;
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
    text << std::dec << ")";
    for (const handover::Rule& rule : rules) {
        if (rule.call == call.nr && rule.path_arg >= 0 &&
            static_cast<std::size_t>(rule.path_arg) < std::size(call.args)) {
            text << " on \"" << string_at(static_cast<pid_t>(request.pid), call.args[rule.path_arg], 256) << "\"";
            break;
        }
    }
    return text.str();
}

// Whether a call passes a rule that lets it through, its path read from the
// process where the rule names one.
bool let_through(const seccomp_notif& request, const std::vector<handover::Rule>& rules)
{
    return std::any_of(rules.begin(), rules.end(), [&request](const handover::Rule& rule) {
        if (rule.kind != handover::Rule::Kind::Let || !handover::passes(rule, request.data)) {
            return false;
        }
        if (rule.path_arg < 0 || static_cast<std::size_t>(rule.path_arg) >= std::size(request.data.args)) {
            return rule.path_arg < 0;
        }
        // One byte more than the path, so that a longer one differs.
        return string_at(static_cast<pid_t>(request.pid), request.data.args[rule.path_arg], rule.path.size() + 1) ==
               rule.path;
    });
}

bool is_write(const seccomp_data& call)
{
    return call.nr == seccomp_syscall_resolve_name_arch(call.arch, "write") ||
           call.nr == seccomp_syscall_resolve_name_arch(call.arch, "writev");
}

// Ends the stopped process by SIGSYS, as the filter alone would; SIGKILL
// where it blocks SIGSYS, which would leave it waiting for an answer.
void end_stopped(int notify, const seccomp_notif& request)
{
    const auto pid = static_cast<pid_t>(request.pid);
    kill(pid, SIGSYS);
    for (int waited = 0; seccomp_notify_id_valid(notify, request.id) == 0; waited += 10) {
        if (waited >= 1000) {
            kill(pid, SIGKILL);
            break;
        }
        static_cast<void>(poll(nullptr, 0, 10));
    }
}

// Answers one call that a filter sent: on, counted, failed, or stopped.
void answer(Filter& filter, const seccomp_notif& request, seccomp_notif_resp& response, Seen& seen)
{
    const seccomp_data& call = request.data;
    if (!let_through(request, filter.rules)) {
        if (seen.forbidden_call.empty()) {
            seen.forbidden_call = call_named(request, filter.rules);
        }
        end_stopped(filter.notify.get(), request);
        return;
    }
    if (is_write(call)) {
        ++(*seen.write_calls)[static_cast<int>(call.args[0] & 0xffffffffU)];
    }
    response = {};
    response.id = request.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    for (const handover::Rule& rule : filter.rules) {
        if (rule.kind == handover::Rule::Kind::Fail && handover::passes(rule, call)) {
            ++filter.fault_calls;
            ++*seen.fault_calls;
            if (rule.shorten && filter.fault_calls == 1 &&
                call.nr == seccomp_syscall_resolve_name_arch(call.arch, "write")) {
                cut_short(request, response);
            } else if (rule.shorten ? filter.fault_calls == 2 && rule.error != 0
                                    : rule.nth == 0 || filter.fault_calls == rule.nth) {
                response.error = -rule.error;
                response.flags = 0;
            }
            break;
        }
    }
    // Fails only where the process was ended meanwhile.
    static_cast<void>(seccomp_notify_respond(filter.notify.get(), &response));
}
#endif

} // namespace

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

Seen Listener::stop()
{
    if (thread_.joinable()) {
        const char byte = 's';
        // The pipe is the listener's own and empty, so the byte goes in
        // unless a signal comes first.
        while (write(stop_.write, &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    return seen_;
}

// Until the stop: takes in each filter that comes, and answers each call
// that any of them sends. A call let through goes on, counted where it is
// a write; one of the fault's fails where it is the Nth (or every one);
// any other is stopped: the first is named, and each one's process ended.
void Listener::listen()
{
#if defined(A_HAVE_SECCOMP)
    seccomp_notif* request = nullptr;
    seccomp_notif_resp* response = nullptr;
    if (seccomp_notify_alloc(&request, &response) != 0) {
        return;
    }
    std::vector<Filter> filters;
    bool socket_ended = false;
    for (;;) {
        std::vector<pollfd> fds = {{stop_.read, POLLIN, 0}, {socket_ended ? -1 : socket_, POLLIN, 0}};
        for (const Filter& filter : filters) {
            fds.push_back({filter.notify.get(), POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        const std::size_t polled = filters.size();
        // At the stop too, so that a filter whose process made no call it
        // sends still shows that the listener watched it.
        while (fds[1].revents != 0 && !socket_ended) {
            std::optional<Filter> filter = receive_filter(socket_, socket_ended);
            if (!filter) {
                break;
            }
            if (!seen_.write_calls) {
                seen_.write_calls.emplace();
            }
            const bool faulted = std::any_of(filter->rules.begin(), filter->rules.end(), [](const auto& rule) {
                return rule.kind == handover::Rule::Kind::Fail;
            });
            if (faulted && !seen_.fault_calls) {
                seen_.fault_calls = 0;
            }
            filters.push_back(std::move(*filter));
        }
        if (fds[0].revents != 0) {
            break;
        }
        for (std::size_t i = 0; i < polled; ++i) {
            const short revents = fds[i + 2].revents;
            Filter& filter = filters[i];
            // A call is waiting, unless its process was ended first; a
            // hang-up alone: no process is left under the filter. The
            // kernel takes a request only as zeros.
            std::memset(request, 0, sizeof *request);
            if ((revents & POLLIN) != 0 && seccomp_notify_receive(filter.notify.get(), request) == 0) {
                answer(filter, *request, *response, seen_);
            } else if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                filter.notify = Fd();
            }
        }
        filters.erase(std::remove_if(filters.begin(), filters.end(),
                                     [](const Filter& filter) { return filter.notify.get() < 0; }),
                      filters.end());
    }
    seccomp_notify_free(request, response);
#endif
}

} // namespace proc::runner
