// The console on a terminal: each announcement is out before the operation it
// announces starts, and progress counter updates are written in batches. The
// bytes are the same as when standard output is redirected.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

std::string source_of(int actions) {
    std::string s = "Console\n1\n2\n3\n4\n";
    for (int i = 0; i < actions; ++i) s += "NOR\nverb\nresponse\nN/A\nplural\n";
    return s;
}

TEST(Console, TerminalSeesEachAnnouncementBeforeItsOperation) {
    TempDir dir;
    write_file(dir / "LIST.ACT", source_of(3));
    write_file(dir / "LIST.VKC", "old");
    FakePlatform fake;
    fake.tty = true;
    std::vector<std::string> seen;  // the console's last line as each operation starts
    fake.before_op = [&](const char*) {
        size_t nl = fake.console.rfind('\n');
        seen.push_back(fake.console.substr(nl == std::string::npos ? 0 : nl + 1));
    };
    fake.run(dir.path, {"list"});
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "Opening LIST.ACT...");                           // open the source
    EXPECT_EQ(seen[1], "Opening LIST.VKC...");                           // create the output
    EXPECT_EQ(seen[2], "Writing configuration information...");          // the header
}

TEST(Console, CounterUpdatesAreBatchedOnATerminalAndTheBytesAreTheSame) {
    const int actions = 20000;
    std::string outputs[2];
    int writes[2];
    for (bool tty : {false, true}) {
        TempDir dir;
        write_file(dir / "LIST.ACT", source_of(actions));
        FakePlatform fake;
        fake.tty = tty;
        outputs[tty] = fake.run(dir.path, {"list"});
        writes[tty] = fake.console_writes;
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    // 40,000 counter updates, written in far fewer calls (one per message
    // otherwise, and at most one per 50 ms for the counter).
    EXPECT_LT(writes[1], 200);
    EXPECT_LT(writes[0], 10);
}

}  // namespace

namespace {

// Runs the built tool in `dir` with standard output closed (pipe == false) or
// a pipe whose reading end is already closed (pipe == true).
int run_without_console(const std::string& dir, bool pipe) {
    int fds[2] = {-1, -1};
    if (pipe && ::pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(127);
        if (pipe) {
            ::close(fds[0]);
            ::dup2(fds[1], 1);
            ::close(fds[1]);
        } else {
            ::close(1);
        }
        execl(RIREVOV_BIN, RIREVOV_BIN, "list", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pipe) {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A console that cannot be written (a full disk, a size limit) is said once
// on standard error, and the compile goes on as before; a closed pipe is not
// reported.
TEST(Console, AFailingStandardOutputIsSaidOnceOnStandardError) {
    const std::string source = source_of(3000);
    std::string expected;
    {
        TempDir dir;
        write_file(dir / "LIST.ACT", source);
        run_tool(dir.path, {"list"});
        expected = read_file(dir / "LIST.VKC");
    }
    const struct {
        int err;
        std::string message;
    } cases[] = {
        {ENOSPC, "rirevov: cannot write to standard output: No space left on device\n"},
        {EFBIG, "rirevov: cannot write to standard output: File too large\n"},
        {EPIPE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        TempDir dir;
        write_file(dir / "LIST.ACT", source);
        FakePlatform fake;
        fake.console_errno = c.err;
        fake.tty = true;  // a write for every message
        EXPECT_EQ(fake.run(dir.path, {"list"}), "");
        EXPECT_GT(fake.console_writes, 1);
        EXPECT_EQ(fake.errors, c.message);
        EXPECT_EQ(read_file(dir / "LIST.VKC"), expected);
    }
}

TEST(Console, ACompileDoesNotDependOnTheConsole) {
    const std::string source = source_of(5000);
    std::string expected;
    {
        TempDir dir;
        write_file(dir / "LIST.ACT", source);
        run_tool(dir.path, {"list"});
        expected = read_file(dir / "LIST.VKC");
    }
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "closed pipe" : "closed standard output");
        TempDir dir;
        write_file(dir / "LIST.ACT", source);
        EXPECT_EQ(run_without_console(dir.path, pipe), 0);
        EXPECT_EQ(read_file(dir / "LIST.ACT"), source);
        EXPECT_EQ(read_file(dir / "LIST.VKC"), expected);
    }
}

}  // namespace
