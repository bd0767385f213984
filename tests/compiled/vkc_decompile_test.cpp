// `vkctool decompile`: the source it writes for compiled files, which
// rirevov compiles back into the same bytes; the nearest source and the
// differences told for files no source gives; the output file options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "compiled/vkc_decompile.h"
#include "compiled/vkc_scan.h"
#include "records.h"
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
        {"empty texts placed past the end of a file cut short", header(3) + slot("a", 900, 0) + std::string(22, '\0'),
         {"slot 0: empty texts placed at file byte 1021, past the end of the file (99 bytes)"}},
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

    // Not even --force writes over the file being read, and without it the
    // message does not offer it.
    write_file(dir / "in.vkc", fixture("vkc/sample.vkc"));
    for (const bool force : {true, false}) {
        std::vector<std::string> args = {"decompile", dir / "in.vkc", "-o", dir / "in.vkc"};
        if (force) args.push_back("--force");
        r = run_vkctool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vkctool: " + dir / "in.vkc" + ": is the file being decompiled\n");
        EXPECT_EQ(read_file(dir / "in.vkc"), fixture("vkc/sample.vkc"));
    }
#ifdef _WIN32
    // Nor over the input named in another case, which Windows finds.
    r = run_vkctool({"decompile", dir / "in.vkc", "-o", dir / "IN.VKC", "--force"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vkctool: " + dir / "IN.VKC" + ": is the file being decompiled\n");
    EXPECT_EQ(read_file(dir / "in.vkc"), fixture("vkc/sample.vkc"));
#endif
    // A link is replaced, not the file it leads to (here the input).
    LeftOut left;
#ifdef _WIN32
    left.add("a link as the output", "symbolic links");
#else
    std::filesystem::create_symlink("in.vkc", dir / "link.act");
    r = run_vkctool({"decompile", dir / "in.vkc", "-o", dir / "link.act", "--force"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.act"));
    EXPECT_EQ(read_file(dir / "link.act"), sample_source);
    EXPECT_EQ(read_file(dir / "in.vkc"), fixture("vkc/sample.vkc"));
#endif

    r = run_vkctool({"decompile", in, "-o", dir / "no/such/dir.act"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vkctool: " + dir / "no/such/dir.act" + ": No such file or directory\n");
    SKIP_IF_LEFT_OUT(left);
}

}  // namespace

namespace {

// A header whose ActionCount promises far more slots than the file holds:
// each slot never written would take two groups of the source. Above the
// bound nothing is written (no output file is created either) unless
// --allow-large; the message says how large the source would be.
TEST(VkcDecompile, ASourceFarLargerThanTheFileIsRefused) {
    TempDir dir;
    const std::string huge = header_bytes("N", 1, 2, 3, 4, 195225783);  // 55 bytes: 11.7 GB of source
    const std::string big = header_bytes("N", 1, 2, 3, 4, 400000);      // 20 MB of source
    write_file(dir / "huge.vkc", huge);
    write_file(dir / "big.vkc", big);
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"decompile", "huge.vkc"}, 1,
         "vkctool: huge.vkc: the source would take up to 11713546995 bytes, more than a file of 55 bytes warrants "
         "(4 times its size and 16 MiB more); --allow-large writes it\n"},
        {{"decompile", "--lf", "big.vkc", "-o", "big.act"}, 1,
         "vkctool: big.vkc: the source would take up to 20000010 bytes, more than a file of 55 bytes warrants "
         "(4 times its size and 16 MiB more); --allow-large writes it\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_vkctool(c.args, dir.path, 20);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
    EXPECT_FALSE(file_exists(dir / "big.act"));

    // Asked for, the source is written whole, and it is no larger than said.
    const RunResult r = run_vkctool({"decompile", "--lf", "--allow-large", "big.vkc", "-o", "big.act"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::file_size(dir / "big.act"), 20000010u);
    // The source of a compile that wrote its file in full is well within the
    // bound: the fixtures, and one compile of many abandoned actions.
    std::string source = "L\n1\n2\n3\n4\n";
    for (int g = 0; g < 20000; ++g) source += "NOR\nv\nr\ns\n" + std::string(g % 2 ? "p" : std::string(1, '\0')) + "\n";
    write_file(dir / "abandoned.vkc", compile_with_rirevov(dir.path, source));
    const RunResult a = run_vkctool({"decompile", "abandoned.vkc"}, dir.path);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_LE(a.out.size(), vkc_decompile_bound(read_file(dir / "abandoned.vkc").size()));
}

// -o writes to standard output (-) or a regular file; a FIFO, a device or
// a directory is refused (without waiting on the FIFO), with or without
// --force, and never with a message that offers --force; a link is replaced
// by a file of its own, also a dangling one.
TEST(VkcDecompile, OutputOnlyToARegularFileOrStandardOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs and symbolic links as POSIX has them";
#else
    TempDir dir;
    const std::string in = fixture_path("vkc/sample.vkc");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("nowhere/x.act", dir / "dangling.act");
    const std::string refused = ": not a regular file; decompile writes to a regular file or to standard output\n";
    struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"decompile", in, "-o", "-"}, 0, sample_source, ""},
        {{"decompile", in, "-o", "-", "--force"}, 0, sample_source, ""},
        {{"decompile", in, "-o", "fifo", "--force"}, 2, "", "vkctool: fifo" + refused},
        {{"decompile", in, "-o", "fifo"}, 2, "", "vkctool: fifo" + refused},
        {{"decompile", in, "-o", "/dev/null", "--force"}, 2, "", "vkctool: /dev/null" + refused},
        {{"decompile", in, "-o", "/dev/null"}, 2, "", "vkctool: /dev/null" + refused},
        {{"decompile", in, "-o", dir.path, "--force"}, 2, "", "vkctool: " + dir.path + ": is a directory\n"},
        {{"decompile", in, "-o", dir.path}, 2, "", "vkctool: " + dir.path + ": is a directory\n"},
        {{"decompile", in, "-o", "dangling.act", "--force"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        const RunResult r = run_vkctool(c.args, dir.path, 10);
        EXPECT_EQ(r.status, c.status) << c.args[3];
        EXPECT_EQ(r.out, c.out) << c.args[3];
        EXPECT_EQ(r.err, c.err) << c.args[3];
    }
    EXPECT_EQ(read_file(dir / "dangling.act"), sample_source);
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "dangling.act"));
    EXPECT_FALSE(file_exists(dir / "nowhere"));
    // Nothing is left beside the outputs: no temporary file.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"dangling.act", "fifo"}));
#endif
}

}  // namespace
