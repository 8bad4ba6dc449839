// SPDX-License-Identifier: MIT
// A run from start to end, each step in a file of its concern under runner/:
// the streams prepared (kinds), the child started (spawn), fed and read
// (pump), reaped (reap), and what it shares observed (observe), under the
// filter's listener (listener).
#include "process.h"

#include "runner/kinds.h"
#include "runner/listener.h"
#include "runner/observe.h"
#include "runner/pump.h"
#include "runner/reap.h"
#include "runner/spawn.h"
#include "runner/terminal.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <utility>

namespace proc {
namespace {

using runner::close_all;
using runner::close_fd;
using runner::Input;
using runner::Listener;
using runner::Output;
using runner::Pipe;

// What every run of the program starts from: the runner made ready, the
// command line and the environment, and the filter's listener offered in it.
class Start {
public:
    Start(const std::string& program, const Options& options, const std::string& peak_report)
        : words_(runner::command_line(program, options, peak_report)), env_(runner::environment(options)),
          listener_(options, env_), argv_(runner::pointers(words_)), envp_(runner::pointers(env_))
    {
    }

    [[nodiscard]] const std::vector<char*>& argv() const { return argv_; }
    [[nodiscard]] const std::vector<char*>& envp() const { return envp_; }
    Listener& listener() { return listener_; }

private:
    // First, before anything else of the run is made.
    struct Ready {
        Ready() { runner::prepare_runner(); }
    } ready_;
    std::vector<std::string> words_;
    std::vector<std::string> env_;
    Listener listener_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// A temporary file for the peak_rss_helper's report, where there is one.
std::string peak_report_file(const Options& options)
{
    std::string path;
    if (!options.peak_rss_helper.empty()) {
        int fd = runner::temporary_file(path);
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

Result run(const std::string& program, const Options& options)
{
    const std::string peak_report = peak_report_file(options);
    Start start(program, options, peak_report);
    Input in = runner::prepare_stdin(options);
    Output out;
    try {
        out = runner::prepare_stdout(options.out, in);
    } catch (...) {
        close_all(in); // a stdout that cannot be made on this stdin
        throw;
    }
    Output err = runner::prepare_stderr(options, out);
    Result result;
    const auto observed = runner::observations(options, in, out, err, result);
    const pid_t pid = runner::spawn(start.argv(), start.envp(), in, out, err, options, result.exec_error);
    start.listener().start();
    runner::meet_the_shell(in);
    if (in.owned) {
        close_fd(in.child); // the caller's own stays open
    }
    close_fd(out.child);
    close_fd(err.child);

    runner::pump(in, out, err, {pid}, options, result);
    if (options.peak_rss_helper.empty()) {
        result.writes = runner::count_writes(pid);
    }
    runner::reap(pid, result);
    runner::end_the_shell(in);
    runner::end_left_running({pid}, result);
    runner::Seen seen = start.listener().stop();
    result.forbidden_call = std::move(seen.forbidden_call);
    result.write_calls = std::move(seen.write_calls);
    result.fault_calls = seen.fault_calls;
    for (const auto& observation : observed) {
        observation->after(result);
    }
    close_all(in);
    close_all(out);
    close_all(err);
    read_peak_report(peak_report, result);
    return result;
}

Together run_together(const std::string& program, const std::vector<std::string>& inputs, const Options& options)
{
    Start start(program, options, {});

    const Pipe shared = runner::make_pipe();
    Output err = runner::prepare_stdout(Stdout::Packets, {});
    std::vector<Input> ins;
    std::vector<pid_t> pids;
    Together together;
    for (const std::string& input : inputs) {
        ins.push_back(runner::pipe_input(input));
        int exec_error = 0;
        pids.push_back(
            runner::spawn(start.argv(), start.envp(), ins.back(), Output{shared.write, -1}, err, options, exec_error));
        close_fd(ins.back().child);
        if (exec_error != 0) {
            ++together.failures;
            together.endings.push_back("run " + std::to_string(pids.size()) + ": not started (" +
                                       std::strerror(exec_error) + ")");
        }
    }
    start.listener().start();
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
    runner::pump(none, out, err, pids, options, result);
    together.out = result.out;
    together.timed_out = result.timed_out;
    together.failures += *result.err_writes; // nothing goes to stderr on an answer
    together.err = result.err;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        Result one;
        runner::reap(pids[i], one);
        if (one.status != 0) {
            ++together.failures;
            together.endings.push_back("run " + std::to_string(i + 1) + ": " +
                                       (one.signal != 0 ? "signal " + std::to_string(one.signal)
                                                        : "status " + std::to_string(one.status.value_or(-1))));
        }
    }
    runner::end_left_running(pids, result);
    together.strays = result.strays + (result.group_left ? 1 : 0);
    together.forbidden_call = start.listener().stop().forbidden_call;
    close_all(err);
    return together;
}

} // namespace proc
