// The console on a terminal: each announcement is out before the operation it
// announces starts, and progress counter updates are written in batches. The
// bytes are the same as when standard output is redirected.
#include <gtest/gtest.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console.h"
#include "platform.h"
#include "support.h"
#include "test_bytes.h"
#include "test_sources.h"

namespace {

std::string source_of(int actions) {
    return config_block("Console") + repeated(group("NOR", "verb", "response", "N/A", "plural"), actions);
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

std::string captured;
long capture(const void* p, size_t n) {
    captured.append(static_cast<const char*>(p), n);
    return static_cast<long>(n);
}
bool not_a_tty() { return false; }

// Runs of counter updates, in calls of every size, give each update in turn:
// through carries, a number growing wider, a fresh start and more updates
// than the buffer holds.
TEST(Console, CounterRunsGiveEveryUpdate) {
    struct Run {
        uint32_t first;
        uint32_t n;
    };
    const std::vector<Run> cases[] = {
        {{0, 1}, {1, 25}},
        {{1, 120}},
        {{95, 20}, {200, 3}, {203, 9}},  // a jump, then on by one
        {{99990, 30}},                   // five digits to six
        {{123456780, 2500}},             // carries through nine digits
        {{4294967290u, 6}},
        {{1, 40000}},  // more than the 128 KiB buffer
    };
    plat_override over(plat_native);
    over.ops.console = capture;
    over.ops.console_is_tty = not_a_tty;
    for (const auto& runs : cases) {
        for (uint32_t call : {1u, 7u, 100000u}) {
            SCOPED_TRACE(std::to_string(runs[0].first) + " in calls of " + std::to_string(call));
            captured.clear();
            std::string want;
            {
                console con;
                for (const Run& r : runs) {
                    for (uint32_t i = 0; i < r.n; i += call) con.counters(r.first + i, std::min(call, r.n - i));
                    for (uint32_t i = 0; i < r.n; ++i) want += "\b\b\b\b\b" + counter_field(r.first + i);
                }
            }
            EXPECT_EQ(captured, want);
        }
    }
}

}  // namespace

namespace {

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
        RunOptions how;
        how.dir = dir.path;
        (pipe ? how.closed_pipe : how.close_stdout) = true;
        EXPECT_EQ(run_program(RIREVOV_BIN, {"list"}, how).status, 0);
        EXPECT_EQ(read_file(dir / "LIST.ACT"), source);
        EXPECT_EQ(read_file(dir / "LIST.VKC"), expected);
    }
}

}  // namespace
