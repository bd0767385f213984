// check's certain fixes: applied to bytes, shown as a unified diff, written
// over the source by --fix (its permissions kept, a link refused), and what
// a fixed source compiles into; --error's promotion and --stdin-filename's
// name rules, run as a process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/vkc_check_codes.h"
#include "check/vkc_check_fix.h"
#include "support.h"
#include "test_sources.h"
#include "vkc_file.h"

namespace fs = std::filesystem;

namespace {

const std::string cfg = config_block();

check_edit edit(uint64_t line, uint64_t column, uint64_t end_line, uint64_t end_column, std::string text) {
    check_edit e;
    e.fix = {line, column, end_line, end_column, std::move(text)};
    e.code = check_code::long_verb;
    return e;
}

// A source with both certain fixes: a verb of 16 bytes and a last line
// without its LF; and a finding that has none (MinSec is no number).
const std::string fixable = "List\nten\n10\n1\n2\nNOR\nwave at everyone\nYou wave.\n\n\nTAL\nnod\nx\ny\nz";

TEST(VkcCheckFix, AppliesEditsByLineAndColumn) {
    const std::string src = "ab\ncdefgh\r\nij";
    struct {
        const char* what;
        std::vector<check_edit> edits;
        std::string want;
    } cases[] = {
        {"a cut inside a line", {edit(2, 3, 2, 7, "")}, "ab\ncd\r\nij"},
        {"an insertion at the end", {edit(3, 3, 3, 3, "\n")}, "ab\ncdefgh\r\nij\n"},
        {"two edits, given out of order", {edit(3, 1, 3, 2, "I"), edit(1, 1, 1, 1, ">")}, ">ab\ncdefgh\r\nIj"},
        {"none", {}, src},
    };
    for (const auto& c : cases) EXPECT_EQ(check_apply(src, c.edits), c.want) << c.what;
    // A range past its line, a line past the end, and overlapping edits are
    // refused whole.
    for (const auto& bad : std::vector<std::vector<check_edit>>{
             {edit(1, 4, 1, 4, "x")}, {edit(4, 1, 4, 1, "x")}, {edit(2, 1, 2, 4, ""), edit(2, 3, 2, 5, "")}})
        EXPECT_THROW(check_apply(src, bad), vkc_failure);
}

TEST(VkcCheckFix, UnifiedDiffWithContextAndTheMissingLineBreak) {
    std::string before, after;
    for (int i = 1; i <= 12; ++i) {
        before += "line " + std::to_string(i) + "\n";
        after += (i == 2 ? "LINE 2" : "line " + std::to_string(i)) + "\n";
    }
    before += "last";
    after += "last\n";
    EXPECT_EQ(check_unified_diff("S.ACT", before, after),
              "--- S.ACT\n+++ S.ACT\n"
              "@@ -1,5 +1,5 @@\n line 1\n-line 2\n+LINE 2\n line 3\n line 4\n line 5\n"
              "@@ -10,4 +10,4 @@\n line 10\n line 11\n line 12\n-last\n\\ No newline at end of file\n+last\n");
    EXPECT_EQ(check_unified_diff("S.ACT", before, before), "");
}

TEST(VkcCheckFix, DiffShowsTheFixesAndWritesNothing) {
    TempDir dir;
    write_file(dir / "S.ACT", fixable);
    const RunResult r = run_vkctool({"check", "--diff", "S.ACT"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "--- S.ACT\n+++ S.ACT\n"
              "@@ -4,7 +4,7 @@\n 1\n 2\n NOR\n-wave at everyone\n+wave at ev\n You wave.\n \n \n"
              "@@ -12,4 +12,4 @@\n nod\n x\n y\n-z\n\\ No newline at end of file\n+z\n");
    EXPECT_EQ(read_file(dir / "S.ACT"), fixable);
    EXPECT_EQ(snapshot(dir.path).size(), 1u);
    // Only the fixes of the findings reported.
    const RunResult some = run_vkctool({"check", "--diff", "-e", "long-verb", "S.ACT"}, dir.path);
    EXPECT_EQ(some.out.find("wave at ev"), std::string::npos);
    EXPECT_NE(some.out.find("+z\n"), std::string::npos);
    write_file(dir / "C.ACT", cfg + "NOR\nv\nr\ns\np\n");
    EXPECT_EQ(run_vkctool({"check", "--diff", "C.ACT"}, dir.path).status, 0);
}

TEST(VkcCheckFix, FixRewritesTheSourceAndCompilesAsBefore) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permissions (the fixed file keeps mode 0640)";
#endif
    TempDir dir, scratch;
    write_file(dir / "S.ACT", fixable);
    fs::permissions(dir / "S.ACT", fs::perms(0640));
    // What the original compiles into, given the LF its last line lacks.
    const std::string compiled_before = compile_with_rirevov(scratch.path, fixable + "\n");
    const RunResult r = run_vkctool({"check", "--fix", "S.ACT"}, dir.path);
    EXPECT_EQ(r.status, 1);  // the finding that has no fix is reported
    EXPECT_EQ(r.out,
              "S.ACT:7:11: fixed: verb \"wave at everyone\" is longer than 10 bytes; \"wave at ev\" is kept "
              "[long-verb]\n"
              "S.ACT:15:2: fixed: the last line has no LF: rirevov cannot read it [no-final-newline]\n"
              "S.ACT:2:1: warning: MinSec \"ten\" is neither a number nor a range keyword; 0 is stored "
              "[not-a-number]\n"
              "S.ACT:2:1: note: " +
                  check_code_hint(check_code::not_a_number) +
                  "\n"
                  "S.ACT: 2 actions counted, 2 compiled, 0 abandoned; 0 errors, 1 warning; compiled file 111 bytes\n");
    EXPECT_EQ(read_file(dir / "S.ACT"), "List\nten\n10\n1\n2\nNOR\nwave at ev\nYou wave.\n\n\nTAL\nnod\nx\ny\nz\n");
    EXPECT_EQ(fs::status(dir / "S.ACT").permissions(), fs::perms(0640));
    EXPECT_EQ(snapshot(dir.path).size(), 1u);  // no temporary file left
    // The verb cut compiles into the same bytes.
    EXPECT_EQ(compile_with_rirevov(scratch.path, read_file(dir / "S.ACT")), compiled_before);
    // Nothing is left to fix.
    EXPECT_EQ(run_vkctool({"check", "--diff", "S.ACT"}, dir.path).status, 0);
}

// Beside a JSON or SARIF document, what --fix changed goes to standard
// error: standard output holds the document alone.
TEST(VkcCheckFix, FixBesideADocumentSaysWhatItChangedOnStandardError) {
    for (const char* format : {"--format=json", "--format=sarif"}) {
        TempDir dir;
        write_file(dir / "S.ACT", fixable);
        const RunResult r = run_vkctool({"check", "--fix", format, "S.ACT"}, dir.path);
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_TRUE(nlohmann::json::accept(r.out)) << format << "\n" << r.out;
        EXPECT_EQ(r.err,
                  "S.ACT:7:11: fixed: verb \"wave at everyone\" is longer than 10 bytes; \"wave at ev\" is kept "
                  "[long-verb]\n"
                  "S.ACT:15:2: fixed: the last line has no LF: rirevov cannot read it [no-final-newline]\n")
            << format;
    }
}

// A fix keeps the line ends of the file: the LF the last line lacks comes
// as CR LF after lines that end so.
TEST(VkcCheckFix, FixKeepsTheLineEndOfTheFile) {
    const struct {
        std::string source, fixed;
    } cases[] = {
        {"List\r\n0\r\n10\r\n1\r\n2\r\nNOR\r\nwave at everyone\r\nr\r\ns\r\np\r\nTAL\r\nnod\r\nx\r\ny\r\nz",
         "List\r\n0\r\n10\r\n1\r\n2\r\nNOR\r\nwave at ev\r\nr\r\ns\r\np\r\nTAL\r\nnod\r\nx\r\ny\r\nz\r\n"},
        {"List\n0\n10\n1\n2\nNOR\nwave\nr\ns\np", "List\n0\n10\n1\n2\nNOR\nwave\nr\ns\np\n"},
        // Regular groups that pass 2 takes at once, CR LF before the last line.
        {cfg + "NOR\r\nv\r\nr\r\ns\r\np\r\nNOR\r\nw\r\nr\r\ns\r\np\r\nx",
         cfg + "NOR\r\nv\r\nr\r\ns\r\np\r\nNOR\r\nw\r\nr\r\ns\r\np\r\nx\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "S.ACT", c.source);
        run_vkctool({"check", "-q", "--fix", "S.ACT"}, dir.path);
        EXPECT_EQ(read_file(dir / "S.ACT"), c.fixed);
    }
}

TEST(VkcCheckFix, FixLeavesTheSourceAloneWhenItCannotReplaceIt) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links";
#endif
    TempDir dir;
    fs::create_directory(dir / "d");
    write_file(dir / "d/S.ACT", fixable);
    fs::create_symlink("d/S.ACT", dir / "L.ACT");
    const RunResult link = run_vkctool({"check", "--fix", "L.ACT"}, dir.path);
    EXPECT_EQ(link.status, 2);
    EXPECT_EQ(link.err, "vkctool: L.ACT: is a symbolic link; fix the file it points to\n");
    EXPECT_EQ(read_file(dir / "d/S.ACT"), fixable);
    // A temporary file that cannot be made beside it: nothing changes.
    {
        FakePlatform fake;
        fake.fail_create = true;
        EXPECT_THROW(check_replace_source(dir / "d/S.ACT", fixable, "new"), vkc_failure);
    }
    EXPECT_EQ(read_file(dir / "d/S.ACT"), fixable);
    // A source that changed since it was checked is left as it is now.
    write_file(dir / "d/S.ACT", "edited");
    EXPECT_THROW(check_replace_source(dir / "d/S.ACT", fixable, "new"), vkc_failure);
    EXPECT_EQ(read_file(dir / "d/S.ACT"), "edited");
    EXPECT_EQ(snapshot(dir / "d").size(), 1u);
}

// --error makes a warning code an error before --severity picks the errors;
// --stdin-filename names standard input and judges its name as the
// compiler would.
TEST(VkcCheckFix, PromotedCodesAndTheNameOfStandardInput) {
    TempDir dir;
    const std::string warned = cfg + "NOR\nverbtoolong1\nr\ns\np\n";
    write_file(dir / "W.ACT", warned);
    const RunResult promoted = run_vkctool({"check", "-q", "-S", "error", "--error=long-verb", "W.ACT"}, dir.path);
    EXPECT_EQ(promoted.status, 1);
    EXPECT_EQ(run_vkctool({"check", "-q", "-S", "error", "--error=invalid-type", "W.ACT"}, dir.path).status, 0);
    const RunResult shown = run_vkctool({"check", "--error=long-verb", "W.ACT"}, dir.path);
    EXPECT_EQ(shown.out.rfind("W.ACT:7:11: error: verb", 0), 0u) << shown.out;

    write_file(dir / "X.VKC", warned);
    RunOptions how;
    how.dir = dir.path;
    how.input = &warned;
    const RunResult named = run_program(VKCTOOL_BIN, {"check", "-S", "error", "--stdin-filename=X.VKC", "-"}, how);
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out.rfind("X.VKC: error: the output name X.VKC names this file", 0), 0u) << named.out;
    // A name that no file has yet: a new source, compiled beside itself.
    const RunResult fresh = run_program(VKCTOOL_BIN, {"check", "--stdin-filename=new.act", "-"}, how);
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(fresh.out.rfind("new.act:7:11: warning: verb", 0), 0u) << fresh.out;
}

}  // namespace
