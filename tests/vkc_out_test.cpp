// vkctool's own output when it cannot be written: standard output on a full
// device, past a file-size limit (which must not kill the process), or
// closed; an output file whose writes fail; and the same failures met
// through the platform table, in process.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "check/vkc_check_report.h"
#include "compiled/vkc_decompile.h"
#include "compiled/vkc_dump.h"
#include "reader.h"
#include "support.h"

namespace {

const std::string sample_vkc = fixture_path("vkc/sample.vkc");
const std::string sample_act = std::string(RIREVOV_EXAMPLES) + "/SAMPLE.ACT";

// Each subcommand that prints, and the line it says when its output fails
// (with the system's reason after it).
struct printer {
    std::vector<std::string> args;
    std::string says;
};
const printer printers[] = {
    {{"dump", sample_vkc}, "vkctool: standard output: "},
    {{"dump", "--json", sample_vkc}, "vkctool: standard output: "},
    {{"decompile", sample_vkc}, "vkctool: standard output: write error: "},
    {{"check", sample_act}, "vkctool: standard output: "},
    {{"check", "--json", sample_act}, "vkctool: standard output: "},
    // The texts of --help and --version, at the top and per subcommand.
    {{"--help", ""}, "vkctool: standard output: "},
    {{"--version", ""}, "vkctool: standard output: "},
    {{"check", "--help"}, "vkctool: standard output: "},
    {{"dump", "--help"}, "vkctool: standard output: "},
    {{"decompile", "--help"}, "vkctool: standard output: "},
};

TEST(VkcOut, FailedWritesOfStandardOutputAreToldWithStatus2) {
    struct {
        const char* what;
        RunOptions how;
        std::string reason;
    } ways[] = {
        {"a full device", [] { RunOptions h; h.output_file = "/dev/full"; return h; }(), "No space left on device"},
        {"a file-size limit", [] { RunOptions h; h.fsize_limit = 10; return h; }(), "File too large"},
        {"closed", [] { RunOptions h; h.close_stdout = true; return h; }(), "Bad file descriptor"},
    };
    LeftOut left;
    for (const auto& w : ways) {
#ifdef _WIN32
        if (w.how.fsize_limit || w.how.output_file == "/dev/full") {
            left.add(w.what, "Windows has neither a file-size limit for a process nor a device that is always full");
            continue;
        }
#endif
        for (const printer& p : printers) {
            std::vector<std::string> args = p.args;
            std::erase(args, "");
            const RunResult r = run_program(VKCTOOL_BIN, args, w.how);
            const std::string what = std::string(w.what) + ": " + p.args[0] + " " + p.args[1];
            EXPECT_EQ(r.signal, 0) << what;
            EXPECT_EQ(r.status, 2) << what;
            EXPECT_EQ(r.err, p.says + w.reason + "\n") << what;
        }
    }
    SKIP_IF_LEFT_OUT(left);
}

// Standard output closed, and nothing to print there: no failure.
TEST(VkcOut, AClosedStandardOutputIsNoFailureWhenNothingIsPrinted) {
    TempDir dir;
    RunOptions how;
    how.close_stdout = true;
    const RunResult r = run_program(VKCTOOL_BIN, {"decompile", sample_vkc, "-o", dir / "out.act"}, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(file_exists(dir / "out.act"));
}

TEST(VkcOut, AnOutputFilePastAFileSizeLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows sets no file-size limit on a process";
#endif
    TempDir dir;
    RunOptions how;
    how.fsize_limit = 20;
    const RunResult r = run_program(VKCTOOL_BIN, {"decompile", sample_vkc, "-o", dir / "out.act"}, how);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vkctool: " + dir / "out.act" + ": write error: File too large\n");
    EXPECT_EQ(dir.list(), std::vector<std::string>{});  // nothing left behind
}

// Once standard output fails, check stops reading the source: a source with
// a finding in every action is read twice by a whole check (pass 1 then
// pass 2, a block a read); one whose report fails after its first 64 KiB of
// findings (pass 2's first few actions) reads it once, and a block or two.
TEST(VkcOut, CheckStopsAtOnceWhenStandardOutputFails) {
    TempDir dir;
    std::string source = "L\n1\n2\n3\n4\n";
    for (int i = 0; i < 40000; ++i) source += "NOR\nverbtoolong" + std::to_string(i) + "\nr\ns\np\n";
    write_file(dir / "S.ACT", source);
    vkc_check_args args;
    args.sources = {dir / "S.ACT"};
    int reads[2];
    for (int failing = 0; failing < 2; ++failing) {
        FakePlatform fake;
        if (failing) fake.console_errno = EIO;
        EXPECT_EQ(vkc_check_main(args), failing ? 2 : 1);
        EXPECT_EQ(fake.errors, failing ? "vkctool: standard output: Input/output error\n" : "");
        reads[failing] = fake.reads;
    }
    const int blocks = static_cast<int>(source.size() / actline_block_size + 1);
    EXPECT_GE(reads[0], 2 * blocks);
    // Pass 1's blocks and the read that finds the end, pass 2's first block,
    // and the read that fails on the source closed.
    EXPECT_LE(reads[1], blocks + 3);
}

// Through the platform table: the console's writes, a file's writes, opens
// and reads made to fail.
TEST(VkcOut, FailuresThroughThePlatformTable) {
    TempDir dir;
    struct {
        const char* what;
        std::function<void(FakePlatform&)> fault;
        std::function<int()> run;
        int status;
        std::string errors;
    } cases[] = {
        {"dump, the console fails", [](FakePlatform& f) { f.console_errno = EIO; },
         [] { return vkc_dump_main({sample_vkc}, {}); }, 2, "vkctool: standard output: Input/output error\n"},
        {"dump, the open fails", [](FakePlatform& f) { f.fail_open_update = true; },
         [] { return vkc_dump_main({sample_vkc}, {}); }, 2, "vkctool: " + sample_vkc + ": Permission denied\n"},
        {"dump, a read fails", [](FakePlatform& f) { f.fail_read = [](int i) { return i == 2; }; },
         [] { return vkc_dump_main({sample_vkc}, {}); }, 2,
         "vkctool: " + sample_vkc + ": read error: Input/output error\n"},
        {"decompile, the console fails", [](FakePlatform& f) { f.console_errno = ENOSPC; },
         [] {
             vkc_decompile_args a;
             a.file = sample_vkc;
             return vkc_decompile_main(a);
         },
         2, "vkctool: standard output: write error: No space left on device\n"},
        {"decompile, the output file's second write fails",
         [](FakePlatform& f) { f.on_write = fail_write_at(1); },
         [&dir] {
             vkc_decompile_args a;
             a.file = sample_vkc;
             a.output = dir / "out.act";
             return vkc_decompile_main(a);
         },
         2, "vkctool: " + dir / "out.act" + ": write error: Input/output error\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "out.act");
        FakePlatform fake;
        c.fault(fake);
        EXPECT_EQ(c.run(), c.status) << c.what;
        EXPECT_EQ(fake.errors, c.errors) << c.what;
    }
}

}  // namespace
