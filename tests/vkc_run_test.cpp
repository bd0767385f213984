// Both tools run whole on the in-memory directory: the same console, status
// and files as the programs; and an output held in memory that cannot grow
// ends in "out of memory" and status 2, after which the next run is whole.
#include "vkc_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

TEST(VkcRun, ToolsInMemoryGiveWhatTheProgramsGive) {
    const std::string sample = read_file(std::string(RIREVOV_EXAMPLES) + "/SAMPLE.ACT");
    TempDir native_dir;
    write_file(native_dir / "SAMPLE.ACT", sample);
    write_file(native_dir / "SAMPLE.VKC", "old");
    const RunResult native = run_tool(native_dir.path, {"sample"});
    vkc_runner r;
    r.put("SAMPLE.ACT", sample);
    r.put("SAMPLE.VKC", "old");  // backed up
    EXPECT_EQ(r.run(vkc_run_tool::rirevov, {"sample"}), 0);
    EXPECT_EQ(r.out(), native.out);
    EXPECT_EQ(r.err(), "");
    EXPECT_EQ(r.names(), (std::vector<std::string>{"SAMPLE.ACT", "SAMPLE.BAK", "SAMPLE.VKC"}));
    EXPECT_EQ(r.file("SAMPLE.VKC"), fixture("sample.vkc"));
    EXPECT_EQ(r.file("SAMPLE.BAK"), "old");

    const struct {
        std::vector<std::string> args;
        const char* name;  // the file put
        std::string bytes;
    } cases[] = {
        {{"check", "--json", "S.ACT"}, "S.ACT", fixture("check/damaged.act")},
        {{"dump", "--json", "S.VKC"}, "S.VKC", fixture("vkc/abandoned.vkc")},
        {{"decompile", "S.VKC"}, "S.VKC", fixture("vkc/abandoned.vkc")},
        {{"dump", "S.VKC", "MISSING.VKC"}, "S.VKC", fixture("vkc/sample.vkc")},
        {{"--help"}, "S.ACT", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        TempDir dir;
        write_file(dir / c.name, c.bytes);
        const RunResult native = run_vkctool(c.args, dir.path);
        r.put(c.name, c.bytes);
        EXPECT_EQ(r.run(vkc_run_tool::vkctool, c.args), native.status);
        EXPECT_EQ(r.out(), native.out);
        EXPECT_EQ(r.err(), native.err);
        EXPECT_EQ(r.names(), std::vector<std::string>{c.name});  // a new run starts with its own files alone
    }
}

TEST(VkcRun, AnOutputThatCannotGrowIsOutOfMemory) {
    const std::string damaged = fixture("check/damaged.act");
    const std::string vkc = fixture("vkc/abandoned.vkc");
    const struct {
        std::vector<std::string> args;
        const char* name;
        const std::string& bytes;
        const char* said;
    } cases[] = {
        {{"check", "S.ACT"}, "S.ACT", damaged, "vkctool: standard output: out of memory\n"},
        {{"check", "--format=sarif", "S.ACT"}, "S.ACT", damaged, "vkctool: standard output: out of memory\n"},
        {{"dump", "--json", "S.VKC"}, "S.VKC", vkc, "vkctool: standard output: out of memory\n"},
        {{"decompile", "S.VKC"}, "S.VKC", vkc, "vkctool: standard output: write error: out of memory\n"},
        {{"--help"}, "S.VKC", vkc, "vkctool: standard output: out of memory\n"},
    };
    vkc_runner r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
        r.limit_streams(100);
        r.put(c.name, c.bytes);
        EXPECT_EQ(r.run(vkc_run_tool::vkctool, c.args), 2);
        EXPECT_EQ(r.err(), c.said);
        EXPECT_LE(r.out().size(), 100u);
        // The same run with room is whole.
        r.limit_streams(SIZE_MAX);
        r.put(c.name, c.bytes);
        EXPECT_NE(r.run(vkc_run_tool::vkctool, c.args), 2);
        EXPECT_EQ(r.err(), "");
        EXPECT_GT(r.out().size(), 100u);
    }
}

}  // namespace
