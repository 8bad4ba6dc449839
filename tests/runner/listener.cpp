// SPDX-License-Identifier: MIT
#include "listener.h"

#if defined(A_HAVE_SECCOMP)
#include <seccomp.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace proc::runner {
namespace {

#if defined(A_HAVE_SECCOMP)
constexpr const char* listener_variable = "A_INJECT_ERROR_LISTENER";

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

} // namespace proc::runner
