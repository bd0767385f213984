// `vkctool decompile`: the source it writes for compiled files, which
// rirevov compiles back into the same bytes; the nearest source and the
// differences told for files no source gives; the output file options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "records.h"
#include "vkc_scan.h"
#include "support.h"
#include "test_bytes.h"

namespace {

const char sample_source[] =
    "Sample list\r\n10\r\n65535\r\n1\r\n4000999999\r\n"
    "NOR\r\nwave\r\nYou wave.\r\nN/A\r\nN/A\r\n"
    "TAL\r\ngreetingal\r\nHello.\r\nOne greeting.\r\nTwo greetings.\r\n";

std::string lf(std::string s) {
    for (size_t p; (p = s.find("\r\n")) != std::string::npos;) s.erase(p, 1);
    return s;
}

TEST(VkcDecompile, TheExampleWithCrLfOrLf) {
    RunResult r = run_vkctool({"decompile", fixture_path("vkc/sample.vkc")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, sample_source);
    r = run_vkctool({"decompile", "--lf", fixture_path("vkc/sample.vkc")});
    EXPECT_EQ(r.out, lf(sample_source));
}

// Abandoned actions come back as groups whose fifth line holds a NUL: the
// first carries the texts its action left in the pool, the second the texts
// behind the last record; then one group pass 2 never reaches for each.
TEST(VkcDecompile, AbandonedActionsAreWrittenSoThatTheyAreAbandonedAgain) {
    const RunResult r = run_vkctool({"decompile", "--lf", fixture_path("vkc/abandoned.vkc")});
    EXPECT_EQ(r.status, 0);
    const char want[] =
        "Abandoned\n1\n2\n3\n4\n"
        "NOR\nwave\nYou wave.\nwaves.\nwave.\n"
        "NOR\nabandoned\nYou nod.nods.\nN/A\n\0\n"
        "NOR\nbow\nYou bow.\nbows.\nbow.\n"
        "NOR\nabandoned\nYou kneel.\nN/A\n\0\n"
        "NOR\nunreached\nN/A\nN/A\nN/A\n"
        "NOR\nunreached\nN/A\nN/A\nN/A\n";
    EXPECT_EQ(r.out, std::string(want, sizeof want - 1));
}

TEST(VkcDecompile, CompiledFixturesComeBackByteForByte) {
    TempDir dir;
    for (const char* name : {"sample.vkc", "type255.vkc", "abandoned.vkc", "unwritten.vkc"}) {
        for (const char* ends : {"", "--lf"}) {
            std::vector<std::string> args{"decompile", fixture_path(std::string("vkc/") + name)};
            if (*ends) args.push_back(ends);
            const RunResult r = run_vkctool(args);
            EXPECT_EQ(r.status, 0) << name;
            EXPECT_EQ(r.err, "") << name;
            EXPECT_EQ(compile_with_rirevov(dir.path, r.out), fixture(std::string("vkc/") + name)) << name << " " << ends;
        }
    }
}

TEST(VkcDecompile, TheEmptyFileOfAFailedConfigurationIsTheEmptySource) {
    TempDir dir;
    write_file(dir / "empty.vkc", "");
    const RunResult r = run_vkctool({"decompile", dir / "empty.vkc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(file_exists(dir / "empty.vkc"));
}

std::string header(uint32_t count) { return header_bytes("L", 0, 0, 0, 0, count); }
std::string slot(const char* verb, uint32_t offset, uint16_t length) { return record_bytes(0, verb, offset, length, 0, 0); }

// The problems no source can reproduce: each is told on standard error,
// the exit status is 1, and what is written is a source rirevov compiles
// without any such problem.
TEST(VkcDecompile, FilesNoSourceGivesGetTheNearestSource) {
    TempDir dir;
    struct {
        const char* what;
        std::string file;
        std::vector<std::string> told;
    } cases[] = {
        {"a file no compile writes", fixture("vkc/invalid.vkc"),
         {"Name has bytes after its first NUL", "slot 0: Type 7 is not 0, 1 or 255",
          "slot 1: texts at pool offset 2 overlap", "slot 2: ResponseLength 600 is over 510"}},
        {"a file cut short", fixture("vkc/truncated.vkc"), {"slot 1: texts run to file byte 141"}},
        {"pool bytes holding NUL, as a failed write leaves them",
         header(3) + slot("a", 0, 1) + slot("b", 3, 1) + std::string(22, '\0') + std::string("a\0Xb", 4),
         {"pool bytes 1-2 (no record's texts) hold the byte 0x00, which no source line can carry; left out"}},
        {"more pool bytes than the slots never written can carry",
         header(2) + slot("a", 0, 1) + std::string(22, '\0') + "a" + std::string(1100, 'x'),
         {"pool bytes 1-1100 (no record's texts) would take 2 more abandoned actions than the 1 slots never "
          "written allow; left out"}},
        {"a header cut short", fixture("vkc/sample.vkc").substr(0, 40), {"the file has 40 bytes, fewer than the 55"}},
    };
    for (const auto& c : cases) {
        write_file(dir / "in.vkc", c.file);
        const RunResult r = run_vkctool({"decompile", dir / "in.vkc"});
        EXPECT_EQ(r.status, 1) << c.what;
        for (const std::string& t : c.told)
            EXPECT_NE(r.err.find("vkctool: " + dir / "in.vkc" + ": not reproduced: " + t), std::string::npos)
                << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("the source written does not compile into the same bytes"), std::string::npos);

        const std::string again = compile_with_rirevov(dir.path, r.out);
        struct : vkc_visitor {
            void end(const vkc_summary& s) override { invalid = s.invalid; }
            uint64_t invalid = 1;
        } check;
        vkc_memory_bytes bytes(again);
        vkc_scan(bytes, check);
        EXPECT_EQ(check.invalid, 0u) << c.what;
    }
}

TEST(VkcDecompile, TheNearestSourceKeepsWhatThereIs) {
    const RunResult r = run_vkctool({"decompile", "--lf", fixture_path("vkc/truncated.vkc")});
    EXPECT_EQ(r.out, lf(std::string(sample_source).replace(std::string(sample_source).find("Two greetings."), 14, "Two")));
}

TEST(VkcDecompile, OutputFileIsNotReplacedWithoutForce) {
    TempDir dir;
    const std::string in = fixture_path("vkc/sample.vkc"), out = dir / "out.act";
    RunResult r = run_vkctool({"decompile", in, "-o", out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(out), sample_source);

    write_file(out, "mine");
    r = run_vkctool({"decompile", in, "-o", out});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vkctool: " + out + ": already exists (--force replaces it)\n");
    EXPECT_EQ(read_file(out), "mine");

    r = run_vkctool({"decompile", in, "--output", out, "--force", "--lf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(out), lf(sample_source));

    // Not even --force writes over the file being read.
    write_file(dir / "in.vkc", fixture("vkc/sample.vkc"));
    r = run_vkctool({"decompile", dir / "in.vkc", "-o", dir / "in.vkc", "--force"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vkctool: " + dir / "in.vkc" + ": is the file being decompiled\n");
    EXPECT_EQ(read_file(dir / "in.vkc"), fixture("vkc/sample.vkc"));
    // A link is replaced, not the file it leads to (here the input).
    std::filesystem::create_symlink("in.vkc", dir / "link.act");
    r = run_vkctool({"decompile", dir / "in.vkc", "-o", dir / "link.act", "--force"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.act"));
    EXPECT_EQ(read_file(dir / "link.act"), sample_source);
    EXPECT_EQ(read_file(dir / "in.vkc"), fixture("vkc/sample.vkc"));

    r = run_vkctool({"decompile", in, "-o", dir / "no/such/dir.act"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vkctool: " + dir / "no/such/dir.act" + ": No such file or directory\n");
}

}  // namespace
