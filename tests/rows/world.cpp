// SPDX-License-Identifier: MIT
// The caller's world, as the rows cover it, and the test that holds it to
// the rows that exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The caller's world: every dimension of what a caller hands the program,
// the values the rows give it, the rows that vary it (by the start of
// their full names), and what is checked across it. "Every observer" is
// the list `observers` of check.cpp, on every run of those rows. What no row
// makes, or no observer can see, is said under `unseen`.
struct Dimension {
    const char* name;
    const char* values;
    std::vector<const char*> rows;
    const char* checked;
    const char* unseen;
};

const std::vector<Dimension> world = {
    {"stdin's kind",
     "pipe; regular file, at its start or an offset; FIFO; stream socket; terminal (canonical, raw, typed "
     "ahead, in the background); /dev/null, /dev/zero; closed; write-only; a directory; non-blocking, empty or "
     "holding a line; endless; held open; the caller's own descriptor of a file",
     {"Streams/Streams.", "Process/Run.", "ReadErrors/Run.", "Terminal/Run.", "LeftUnread/", "InputEnds/Run."},
     "every observer: the answer or the diagnostic, one write, the open file's flags and locks, the offset and "
     "what the next reader gets, a socket still open both ways, the terminal's settings and foreground, "
     "nothing left running; the system-call filter (untouched) where it can run",
     "a character device other than /dev/null, /dev/zero and a terminal"},
    {"stdout's kind",
     "pipe; socket of packets; regular file; O_APPEND file holding lines; stream socket; terminal, of stdin "
     "or its own; /dev/null; /dev/full; closed; pipe whose reader is gone, SIGPIPE at its default or ignored; "
     "full non-blocking pipe; full pipe drained later, or never",
     {"Streams/Streams.", "Process/Run.", "Environment/Run.", "Limits/Run.", "Signals/Run.BehavesAsExpected/sigint_while_writing"},
     "every observer, with an appended file kept byte for byte; a socket of packets counts the writes of "
     "each answer",
     ""},
    {"stderr's kind",
     "socket of packets (every other row); pipe; closed; /dev/full; full non-blocking pipe; pipe whose reader "
     "is gone, SIGPIPE ignored or at its default; regular file; O_APPEND file holding lines; stream socket; terminal of its own; stdout's open "
     "file (2>&1); stdout's terminal",
     {"Stderr/StderrKinds.", "Streams/Streams.EverySampleUnderEveryObserver/pipe_to_terminal_with_stderr"},
     "every observer: status 1 at once where the diagnostic cannot be written, nothing of it on stdout or the "
     "controlling terminal, one write by the kernel's count, stderr's flags unchanged, an appended file kept",
     ""},
    {"streams shared",
     "stdin and stdout one terminal, or one socket; stdout and stderr one open file (2>&1) or one terminal; "
     "many runs on one stdout pipe; runs one after another on one stdin file",
     {"Streams/Streams.EverySampleUnderEveryObserver/terminal_to_terminal", "Stderr/StderrKinds.EverySampleUnderEveryObserver/stdout_s_pipe",
      "Process/Run.BehavesAsExpected/stdin_and_stdout_one_socket",
      "Together.", "LeftUnread.SuccessiveRunsTakeSuccessivePairs"},
     "every observer on each run; lines whole and unmixed, each pair taken in turn",
     "stdin and stdout one file open for reading and writing"},
    {"controlling terminal",
     "that of stdin; one that none of the streams is (Options::controlling_terminal); none, in a session of "
     "its own (Options::no_controlling_terminal)",
     {"Terminal/Run.", "Signals/Run.", "Stderr/StderrKinds.", "Sessions/Run."},
     "every observer, with what reached /dev/tty, the terminal's settings and its foreground",
     "every other row runs in the runner's own session, with whatever controlling terminal ctest has "
     "(none in CI)"},
    {"resource limits",
     "RLIMIT_AS; RLIMIT_FSIZE reached in the line, or before it, SIGXFSZ ignored or at its default, on a "
     "file, an appended file and a pipe; RLIMIT_NOFILE of 3; RLIMIT_CORE 0 on every row",
     {"Memory.LongNumberUnderAnAddressSpaceLimit", "Limits/Run."},
     "every observer: a part of the line written is no success, and an appended file keeps all it held",
     "RLIMIT_STACK, RLIMIT_CPU and the others, which a program that reads two numbers never nears"},
    {"signal dispositions and mask",
     "SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGTTIN, SIGTTOU, SIGTSTP, SIGXFSZ at their defaults on "
     "every row, or ignored, or blocked, where a row says; signals sent while it reads or writes, stops and "
     "continues",
     {"Signals/Run.", "Terminal/Run.BehavesAsExpected/background_group_reading", "Process/Run.", "Limits/Run.",
      "InputEnds/Run."},
     "every observer: ended silently by the signal, or kept as the caller left it",
     "the other signals, and their place in the mask, are the runner's own"},
    {"environment and arguments",
     "none; numbers, options, an empty one, one of 100000 characters; a German locale; a busy environment "
     "with HOME and PATH unset",
     {"Arguments/Run.", "Process/Run.BehavesAsExpected/locale", "Process/Run.BehavesAsExpected/stdin_closed_in_german",
      "Environment/Run.BehavesAsExpected/busy_environment"},
     "every observer: the same answer, nothing on stderr, English diagnostics",
     ""},
    {"how the input ends",
     "the end of a pipe or file, everywhere; a socket half-closed by its peer; a socket reset by its peer; a "
     "terminal's Ctrl-D, and its hang-up; within a number; never, or not before a signal",
     {"Streams/Streams.EverySampleUnderEveryObserver/socket_to", "InputEnds/Run.", "Terminal/Run.",
      "Process/Run.BehavesAsExpected/endless", "Signals/Run."},
     "every observer: a reset or a hang-up is a read error or the signal, never an end of input",
     "a FIFO whose writer closes and another opens"},
};

// Each dimension names rows that exist, so the list stays true as tables
// change; what no row or observer reaches is shown in the test's output.
TEST(World, EveryDimensionNamesRowsThatExist)
{
    std::vector<std::string> names;
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    for (int i = 0; i < tests.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *tests.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            names.push_back(std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
        }
    }
    for (const Dimension& d : world) {
        EXPECT_NE(std::string(d.values), "") << d.name;
        EXPECT_NE(std::string(d.checked), "") << d.name;
        if (*d.unseen != '\0') {
            std::cout << d.name << ", not reached: " << d.unseen << "\n";
        }
        for (const char* const row : d.rows) {
            const std::string start = row;
            const bool found = std::any_of(names.begin(), names.end(), [&start](const std::string& name) {
                return name.compare(0, start.size(), start) == 0;
            });
            EXPECT_TRUE(found) << d.name << ": no row " << row;
        }
    }
}

} // namespace
