// vkctool check on hostile sources: the built tool, run as a process, stays
// within the bounds its manual page states for memory (peak RSS of the
// child), time (CPU and wall-clock) and output (bytes on standard output).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support.h"
#include "test_sources.h"

namespace {

// Runs `vkctool check path`, counting its output and keeping only the first
// of it, for the failure message; the run ends with SIGALRM once `limit_s`
// seconds have passed (exit status -1).
RunResult run_check(const std::string& path, unsigned limit_s) {
    RunOptions how;
    how.seconds = limit_s;
    how.stream_out = true;
    how.keep_out = 2048;
    return run_program(VKCTOOL_BIN, {"check", path}, how);
}

// Writes `head`, then `count` bytes `c`, then `tail` to `path`, a megabyte at
// a time: the test keeps no large string, since a child started from it
// counts the parent's memory in its peak RSS.
void write_long(const std::string& path, const std::string& head, char c, uint64_t count,
                const std::string& tail) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    const std::string chunk(1 << 20, c);
    for (uint64_t left = count; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    out.close();
    ASSERT_TRUE(out);
}

// A configuration block that reads.
const std::string config = config_block("List", 0, 10, 1, 100);

// One group of five lines that compiles without a finding.
std::string numbered(int i) { return group("NOR", "verb" + std::to_string(i)); }

// Under the sanitizers the tool runs several times slower: its bounds of
// time are scaled.
#ifdef RIREVOV_SANITIZED
constexpr unsigned slow = 8;
#else
constexpr unsigned slow = 1;
#endif

}  // namespace

// Sources that are large in one dimension only: a long line, a file that is
// all one block of NULs. Each one's output is a handful of findings, its
// memory that of a short source, its time a fraction of a second.
struct hostile {
    const char* name;
    std::function<void(const std::string&)> make;
    double cpu_max_s;  // CPU time of the child
    uint64_t out_max;  // bytes of output
};

void check_bounds(const hostile& c) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string small = tmp / "SMALL.ACT";
    std::string source = config;
    source += numbered(1);
    write_file(small, source);
    const RunResult base = run_check(small, 30 * slow);
    ASSERT_EQ(base.status, 0) << base.out;

    const std::string path = tmp / "H.ACT";
    c.make(path);
    const RunResult r = run_check(path, 10 * slow);
    EXPECT_EQ(r.status, 1) << r.out;  // each has an error
    EXPECT_LE(r.cpu_s, c.cpu_max_s * slow);
    EXPECT_LE(r.out_bytes, c.out_max) << r.out;
    // Memory: the reader's block and the second pass's buffers are the same
    // for any source; a few MB of slack for the allocator.
    EXPECT_LE(r.max_rss_kib, base.max_rss_kib + 8 * 1024);
}

const uint64_t mb_100 = uint64_t{100} << 20;

TEST(VkcCheckBounds, HostileSourcesStayWithinTheStatedBounds) {
    const hostile cases[] = {
        // The configuration block cannot be read: the compile stops there;
        // the check reads the one line to its end to say how long it is.
        {"one line of 100 MB", [](const std::string& p) { write_long(p, "", 'A', mb_100, "\n"); }, 1.0, 2048},
    };
    for (const hostile& c : cases) check_bounds(c);
}

// A line of 100 MB among groups: the windows of five reads inside it are one
// finding. A file whose configuration block fails is read no further than
// the compiler reads it (4 GiB of NULs: one read).
TEST(VkcCheckBounds, HostileSourcesAmongGroupsAndSparseFiles) {
    const hostile cases[] = {
        // Read to its end by both passes: one line, one long-line finding.
        {"a line of 100 MB among groups",
         [](const std::string& p) {
             std::string head = config, tail = "\n";
             head += numbered(1);
             tail += numbered(2);
             write_long(p, head, 'A', mb_100, tail);
         },
         4.0, 4096},
#ifndef RIREVOV_SANITIZED
        // A type line of 50 MB, then groups: pass 2 abandons an action at
        // each read of it, all on one line; the findings of one code kept
        // for one line are bounded, so memory stays that of a short source.
        // (Under AddressSanitizer the quarantine keeps the 100,000 findings
        // made and dropped: the unsanitized build holds the bound.)
        {"a line of 50 MB, then 100,000 groups",
         [](const std::string& p) {
             std::string tail = "\n";
             for (int i = 0; i < 100000; ++i) tail += numbered(i);
             write_long(p, config, 'A', uint64_t{50} << 20, tail);
         },
         4.0, uint64_t{64} << 20},
#endif
        // Nothing but NULs: the configuration block fails on its first read,
        // and the check stops there as the compiler does.
        {"a sparse file of 4 GiB",
         [](const std::string& p) {
             write_file(p, "");
             std::filesystem::resize_file(p, uint64_t{4} << 30);
         },
         0.5, 2048},
    };
    for (const hostile& c : cases) check_bounds(c);
}

// A line missing near the top of 100,000 groups: from there on every action
// is read one line late, each with an invalid type (folded into the one
// finding) and a duplicate verb. The finding goes out once more than a few
// windows are read off, so the findings after it are not held back for its
// count: memory stays that of a short source. (Under AddressSanitizer the
// quarantine keeps the findings sent: the unsanitized build holds the bound.)
TEST(VkcCheckBounds, ALineMissingNearTheTopHoldsNoFindingsBack) {
#ifdef RIREVOV_SANITIZED
    GTEST_SKIP() << "the quarantine keeps the findings sent; the unsanitized build holds the bound";
#endif
    check_bounds({"a verb missing in the first of 100,000 groups",
                  [](const std::string& p) {
                      std::string s = config + "NOR\nr\ns\np\n";
                      for (int i = 0; i < 100000; ++i) s += numbered(i);
                      write_file(p, s);
                  },
                  4.0, uint64_t{32} << 20});
}

// Ten million empty lines: two million actions, each with an invalid type and
// the verb of the one before. Memory stays that of a million lines, time and
// output grow with the lines, and the output stays within a few findings per
// line.
TEST(VkcCheckBounds, TenMillionEmptyLinesTakeFlatMemoryAndLinearTime) {
#ifdef RIREVOV_SANITIZED
    GTEST_SKIP() << "minutes under the sanitizers; the unsanitized build holds the bound";
#endif
    TempDir tmp;
    RunResult runs[2];
    const uint64_t lines[2] = {1000000, 10000000};
    for (int i = 0; i < 2; ++i) {
        const std::string path = tmp / "E.ACT";
        write_long(path, "", '\n', lines[i], "");
        runs[i] = run_check(path, 120);
        ASSERT_EQ(runs[i].status, 1) << runs[i].out;
        EXPECT_LE(runs[i].out_bytes, lines[i] * 200) << runs[i].out;
        std::filesystem::remove(path);
    }
    EXPECT_LE(runs[1].max_rss_kib, runs[0].max_rss_kib + 4 * 1024);
    // Ten times the lines, about ten times the time: at most twenty, with
    // room for a loaded machine.
    EXPECT_LE(runs[1].cpu_s, 20 * runs[0].cpu_s + 0.5);
}

// Running out of memory is a message and status 2, with the JSON document
// closed, in check and in dump: a source of many distinct verbs (whose set
// takes some 11 MiB) checked in 12 MiB of address space, beside a source
// that fits.
TEST(VkcCheckBounds, OutOfMemoryIsAFailureWithItsDocumentClosed) {
#if defined(RIREVOV_SANITIZED)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit in a small address space";
#elif defined(_WIN32)
    GTEST_SKIP() << "a process on Windows has no address-space limit (RLIMIT_AS) to make it run out of memory";
#else
    TempDir dir;
    const std::string big = dir.path + "/BIG.ACT";
    {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string buf = config;
        for (int i = 0; i < 300000; ++i) {
            buf += numbered(i);
            if (buf.size() > (1 << 20) || i == 299999) {
                ASSERT_EQ(write(fd, buf.data(), buf.size()), static_cast<ssize_t>(buf.size()));
                buf.clear();
            }
        }
        close(fd);
    }
    write_file(dir.path + "/SMALL.ACT", config + numbered(1));
    RunOptions how;
    how.dir = dir.path;
    how.as_limit = uint64_t{12} << 20;
    const RunResult json = run_program(VKCTOOL_BIN, {"check", "--json", "SMALL.ACT", "BIG.ACT"}, how);
    EXPECT_EQ(json.status, 2) << json.err;
    EXPECT_EQ(json.err, "vkctool: BIG.ACT: out of memory\n");
    EXPECT_NE(json.out.find("\"error\": \"out of memory\""), std::string::npos) << json.out;
    const std::string closing = "],\n\"errors\": 0, \"warnings\": 0}\n";
    ASSERT_GE(json.out.size(), closing.size());
    EXPECT_EQ(json.out.substr(json.out.size() - closing.size()), closing) << json.out;
    EXPECT_NE(json.out.find("SMALL.ACT"), std::string::npos);

    const RunResult text = run_program(VKCTOOL_BIN, {"check", "BIG.ACT"}, how);
    EXPECT_EQ(text.status, 2);
    EXPECT_EQ(text.err, "vkctool: BIG.ACT: out of memory\n");
#endif
}
