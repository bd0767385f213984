// vkctool's command line, run as a process: a table of command lines with
// the whole standard output, standard error and exit status each gives. The
// usage errors name what is wrong and show the usage; a name beginning with
// "-" is a file after "--"; check's --severity, --exclude, --quiet and
// --color; dump of several files; the same message for a directory in every
// subcommand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "check/vkc_check_codes.h"
#include "support.h"
#include "test_sources.h"

namespace fs = std::filesystem;

namespace {

const std::string usage_all =
    "usage: vkctool check [OPTION]... SOURCE...\n"
    "       vkctool check --explain CODE\n"
    "       vkctool dump [OPTION]... FILE.VKC...\n"
    "       vkctool decompile [OPTION]... FILE.VKC\n"
    "       vkctool lsp\n"
    "       vkctool --help | --version\n"
    "Run 'vkctool --help' for more.\n";
const std::string usage_check =
    "usage: vkctool check [--format=text|json|sarif] [--json] [-q] [-S error|warning]\n"
    "                     [--select=CODE[,CODE...]] [-e CODE[,CODE...]]\n"
    "                     [--error=CODE[,CODE...]] [--fix | --diff]\n"
    "                     [--stdin-filename=NAME] [--color=auto|always|never]\n"
    "                     [--show-source=auto|always|never] [--] SOURCE...\n"
    "       vkctool check --explain CODE\n"
    "Run 'vkctool check --help' for more.\n";
const std::string usage_dump =
    "usage: vkctool dump [--json] [--full] [--color=auto|always|never] [--] FILE.VKC...\n"
    "Run 'vkctool dump --help' for more.\n";
const std::string usage_decompile =
    "usage: vkctool decompile [--lf] [--allow-large] [-o OUT.ACT [--force]]\n"
    "                         [--color=auto|always|never] [--] FILE.VKC\n"
    "Run 'vkctool decompile --help' for more.\n";

const std::string cfg = config_block();

// A clean source, one with a warning, one with two errors and a warning.
const std::string clean = cfg + "NOR\nv\nr\ns\np\n";
const std::string warned = cfg + "NOR\nverbtoolong1\nr\ns\np\n";
const std::string mixed = cfg + "xyz\nv\nr\ns\np\nNOR\nw\nr\ns\np";

// A finding and the note of its code after it.
std::string with_note(const std::string& place, const std::string& finding, check_code code) {
    return place + " " + finding + "\n" + place + " note: " + check_code_hint(code) + "\n";
}
const std::string w_long_verb = with_note(
    "W.ACT:7:11:", "warning: verb \"verbtoolong1\" is longer than 10 bytes; \"verbtoolon\" is kept [long-verb]",
    check_code::long_verb);
const std::string m_invalid_type = with_note(
    "M.ACT:6:1:",
    "warning: type line \"xyz\" begins with neither NOR nor TAL: action #1 \"v\" gets type 255 [invalid-type]",
    check_code::invalid_type);
// The missing LF, with what it does to the compile as its consequence.
const std::string m_no_lf =
    "M.ACT:15:2: error: the last line has no LF: rirevov cannot read it [no-final-newline]\n"
    "M.ACT:11:1: note: lines 11-15 are not counted as an action: line 15 has no LF at its end [dropped-group]\n"
    "M.ACT:15:2: note: " + check_code_hint(check_code::no_final_newline) + "\n";

std::string summary(const std::string& file, int errors, int warnings, const std::string& tail = "") {
    const int faults = errors + warnings;
    return file + ": 1 action counted, 1 compiled, 0 abandoned; " + std::to_string(faults) +
           (faults == 1 ? " fault (" : " faults (") + std::to_string(errors) +
           (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) +
           (warnings == 1 ? " warning" : " warnings") + "); 0 actions affected; compiled file 80 bytes" + tail +
           "\n";
}

struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

std::string shown(const std::vector<std::string>& args) {
    std::string s = "vkctool";
    for (const std::string& a : args) s += " " + a;
    return s;
}

void run_cases(const std::vector<Case>& cases, const std::string& dir) {
    for (const Case& c : cases) {
        SCOPED_TRACE(shown(c.args));
        const RunResult r = run_vkctool(c.args, dir);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(VkctoolCli, UsageErrorsNameTheArgument) {
    TempDir dir;
    write_file(dir / "C.ACT", clean);
    write_file(dir / "-x.act", clean);
    run_cases(
        {
            // A near miss is named with what was meant.
            {{"chek", "x"}, 2, "", "vkctool: unknown subcommand 'chek' (did you mean 'check'?)\n" + usage_all},
            {{"frob", "x"}, 2, "", "vkctool: unknown subcommand 'frob'\n" + usage_all},
            {{"check", "--sverity=error", "C.ACT"},
             2,
             "",
             "vkctool: check: unknown option '--sverity=error' (did you mean '--severity'?)\n" + usage_check},
            {{"check", "-e", "long-verbs", "C.ACT"},
             2,
             "",
             "vkctool: check: unknown finding code 'long-verbs' (did you mean 'long-verb'?)\n" + usage_check},
            {{"check", "--error=invalid_type", "C.ACT"},
             2,
             "",
             "vkctool: check: unknown finding code 'invalid_type' (did you mean 'invalid-type'?)\n" + usage_check},
            {{"check", "--format=jsno", "C.ACT"},
             2,
             "",
             "vkctool: check: --format is text, json or sarif, not 'jsno' (did you mean 'json'?)\n" + usage_check},
            {{"check", "--json", "--format=sarif", "C.ACT"},
             2,
             "",
             "vkctool: check: --json and --format=sarif ask for two formats\n" + usage_check},
            {{"check", "--fix", "--diff", "C.ACT"}, 2, "", "vkctool: check: --fix and --diff: choose one\n" + usage_check},
            {{"check", "--fix", "-"}, 2, "", "vkctool: check: --fix needs a file, not standard input\n" + usage_check},
            {{"check", "--diff", "--json", "C.ACT"},
             2,
             "",
             "vkctool: check: --diff prints a diff, not a report in another format\n" + usage_check},
            {{"check", "--stdin-filename=C.ACT", "C.ACT"},
             2,
             "",
             "vkctool: check: --stdin-filename names standard input, which is not among the SOURCEs\n" +
                 usage_check},
            {{"-V"}, 2, "", "vkctool: unknown option '-V'\n" + usage_all},
            {{}, 2, "", "vkctool: a subcommand is required\n" + usage_all},
            {{"--json", "check", "C.ACT"}, 2, "", "vkctool: unknown option '--json'\n" + usage_all},
            {{"check", "-x.act"}, 2, "", "vkctool: check: unknown option '-x.act'\n" + usage_check},
            {{"check", "C.ACT", "--jsn"},
             2,
             "",
             "vkctool: check: unknown option '--jsn' (did you mean '--json'?)\n" + usage_check},
            {{"check"}, 2, "", "vkctool: check: no SOURCE given\n" + usage_check},
            {{"check", "-S", "info", "C.ACT"},
             2,
             "",
             "vkctool: check: --severity is error or warning, not 'info'\n" + usage_check},
            {{"check", "-e", "long-verb,nope", "C.ACT"},
             2,
             "",
             "vkctool: check: unknown finding code 'nope' (the codes are listed by 'vkctool check "
             "--help')\n" +
                 usage_check},
            {{"check", "--color=yes", "C.ACT"},
             2,
             "",
             "vkctool: check: --color is auto, always or never, not 'yes'\n" + usage_check},
            {{"dump", "--color", "yes", "X.VKC"},
             2,
             "",
             "vkctool: dump: --color is auto, always or never, not 'yes'\n" + usage_dump},
            {{"dump", "--bogus", "X.VKC"}, 2, "", "vkctool: dump: unknown option '--bogus'\n" + usage_dump},
            {{"decompile", "a.vkc", "b.vkc"},
             2,
             "",
             "vkctool: decompile: unexpected argument 'b.vkc'\n" + usage_decompile},
            {{"decompile"}, 2, "", "vkctool: decompile: no FILE.VKC given\n" + usage_decompile},
            // A value left empty, or missing, is never taken from the next
            // argument, nor taken as "none".
            {{"check", "-S", "C.ACT"},
             2,
             "",
             "vkctool: check: --severity is error or warning, not 'C.ACT'\n" + usage_check},
            {{"check", "-S", "", "C.ACT"},
             2,
             "",
             "vkctool: check: --severity needs a value; it was given an empty one\n" + usage_check},
            {{"check", "C.ACT", "-S"}, 2, "", "vkctool: check: --severity: 1 required SEVERITY missing\n" + usage_check},
            {{"check", "-e", ",", "C.ACT", "D.ACT"},
             2,
             "",
             "vkctool: check: --exclude needs a value for each item; ',' has an empty one\n" + usage_check},
            {{"check", "-e", "long-verb,", "C.ACT"},
             2,
             "",
             "vkctool: check: --exclude needs a value for each item; 'long-verb,' has an empty one\n" + usage_check},
            {{"check", "--exclude=a,,b", "C.ACT"},
             2,
             "",
             "vkctool: check: --exclude needs a value for each item; 'a,,b' has an empty one\n" + usage_check},
            {{"check", "-e", "", "C.ACT"},
             2,
             "",
             "vkctool: check: --exclude needs a value; it was given an empty one\n" + usage_check},
            {{"check", "--color=", "C.ACT"},
             2,
             "",
             "vkctool: check: --color needs a value; it was given an empty one\n" + usage_check},
            {{"dump", "--color", "", "X.VKC"},
             2,
             "",
             "vkctool: dump: --color needs a value; it was given an empty one\n" + usage_dump},
            {{"decompile", "--output=", "X.VKC"},
             2,
             "",
             "vkctool: decompile: --output needs a value; it was given an empty one\n" + usage_decompile},
            {{"decompile", "-o", "", "X.VKC"},
             2,
             "",
             "vkctool: decompile: --output needs a value; it was given an empty one\n" + usage_decompile},
            {{"decompile", "X.VKC", "-o"},
             2,
             "",
             "vkctool: decompile: --output: 1 required OUT.ACT missing\n" + usage_decompile},
            // After "--", a name that begins with "-" is a file.
            {{"check", "--", "-x.act"}, 0, summary("-x.act", 0, 0), ""},
            {{"check", "-S", "error", "--", "-x.act", "C.ACT"},
             0,
             summary("-x.act", 0, 0) + summary("C.ACT", 0, 0),
             ""},
        },
        dir.path);
}

// File names in the text reports and the error lines are escaped as verbs
// are: a line end in a name cannot split a finding's line, nor an escape
// sequence reach the terminal.
TEST(VkctoolCli, FileNamesAreEscapedInTextReports) {
    TempDir dir;
    // Names no file can have on Windows are looked for there all the same.
    LeftOut left;
#ifdef _WIN32
    left.add("files named with a line feed and an escape sequence", "Windows holds no such names");
#else
    write_file(dir / "w\nl.act", warned);
    write_file(dir / "s\x1b[31m.vkc", fixture("vkc/sample.vkc"));
    run_cases(
        {
            {{"check", "w\nl.act"},
             1,
             with_note("w\\x0al.act:7:11:",
                       "warning: verb \"verbtoolong1\" is longer than 10 bytes; \"verbtoolon\" is kept [long-verb]",
                       check_code::long_verb) +
                 "w\\x0al.act: 1 action counted, 1 compiled, 0 abandoned; 1 fault (0 errors, 1 warning); 0 actions "
                 "affected; compiled file 80 bytes\n",
             ""},
        },
        dir.path);
    const RunResult r = run_vkctool({"dump", "s\x1b[31m.vkc"}, dir.path);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "file               s\\x1b[31m.vkc (141 bytes)\n");
#endif
    run_cases(
        {
            {{"check", "gone\n.act"},
             2,
             "",
             "vkctool: gone\\x0a.act: no such file: rirevov gone\n.act looks for GONE\n.ACT in any letter case\n"},
            {{"dump", "gone\x1b[31m.vkc"}, 2, "", "vkctool: gone\\x1b[31m.vkc: No such file or directory\n"},
        },
        dir.path);
    SKIP_IF_LEFT_OUT(left);
}

TEST(VkctoolCli, CheckOptions) {
    auto as_error = [](std::string s) { return s.replace(s.find("warning:"), 8, "error:"); };
    TempDir dir;
    write_file(dir / "C.ACT", clean);
    write_file(dir / "W.ACT", warned);
    write_file(dir / "M.ACT", mixed);
    const std::string bold = "\033[1m", magenta = "\033[1;35m", reset = "\033[0m";
    run_cases(
        {
            {{"check", "M.ACT"}, 1, m_invalid_type + m_no_lf + summary("M.ACT", 1, 1), ""},
            // The least severity reported; what is not reported is not counted.
            {{"check", "-S", "error", "M.ACT"}, 1, m_no_lf + summary("M.ACT", 1, 0), ""},
            {{"check", "--severity=warning", "W.ACT"}, 1, w_long_verb + summary("W.ACT", 0, 1), ""},
            {{"check", "--severity", "error", "W.ACT"}, 0, summary("W.ACT", 0, 0), ""},
            // Codes left out, as a list or one option each; a root's
            // consequences go with it.
            {{"check", "-e", "invalid-type,no-final-newline", "M.ACT"}, 0, summary("M.ACT", 0, 0), ""},
            {{"check", "--exclude=dropped-group", "-e", "no-final-newline", "-S", "error", "M.ACT"},
             0,
             summary("M.ACT", 0, 0),
             ""},
            {{"check", "-e", "long-verb", "W.ACT", "M.ACT"},
             1,
             summary("W.ACT", 0, 0) + m_invalid_type + m_no_lf + summary("M.ACT", 1, 1),
             ""},
            // The codes selected, less those left out; --error and -S apply to
            // what is left, --error=all to every code. The dropped group is the
            // consequence of the missing LF, not selected: it goes with it.
            {{"check", "--select=invalid-type,dropped-group", "M.ACT"},
             1,
             m_invalid_type + summary("M.ACT", 0, 1),
             ""},
            {{"check", "--select=invalid-type", "--select", "dropped-group", "-e", "dropped-group", "M.ACT"},
             1,
             m_invalid_type + summary("M.ACT", 0, 1),
             ""},
            {{"check", "--select=invalid-type", "-S", "error", "M.ACT"}, 0, summary("M.ACT", 0, 0), ""},
            {{"check", "--select=invalid-type", "--error=all", "-S", "error", "M.ACT"},
             1,
             as_error(m_invalid_type) + summary("M.ACT", 1, 0),
             ""},
            {{"check", "--error=all", "W.ACT"}, 1, as_error(w_long_verb) + summary("W.ACT", 1, 0), ""},
            {{"check", "--select=long-verbs", "W.ACT"},
             2,
             "",
             "vkctool: check: unknown finding code 'long-verbs' (did you mean 'long-verb'?)\n" + usage_check},
            {{"check", "--select=all", "W.ACT"},
             2,
             "",
             "vkctool: check: unknown finding code 'all' (the codes are listed by 'vkctool check --help')\n" +
                 usage_check},
            // Quiet: the status alone; a source that cannot be read is still named.
            {{"check", "-q", "M.ACT"}, 1, "", ""},
            {{"check", "--quiet", "--json", "C.ACT"}, 0, "", ""},
            {{"check", "-q", "-e", "long-verb", "W.ACT"}, 0, "", ""},
            {{"check", "-q", "C.ACT", "NONE.ACT"},
             2,
             "",
             "vkctool: NONE.ACT: no such file: rirevov NONE.ACT looks for NONE.ACT in any letter case\n"},
            // Colours: standard output is no terminal here.
            {{"check", "--color=always", "W.ACT"},
             1,
             bold + "W.ACT:7:11:" + reset + " " + magenta + "warning:" + reset +
                 " verb \"verbtoolong1\" is longer than 10 bytes; \"verbtoolon\" is kept [long-verb]\n" + bold +
                 "W.ACT:7:11:" + reset + " \033[1;36mnote:" + reset + " " + check_code_hint(check_code::long_verb) +
                 "\n" + summary("W.ACT", 0, 1),
             ""},
            {{"check", "--color=auto", "W.ACT"}, 1, w_long_verb + summary("W.ACT", 0, 1), ""},
            {{"check", "--color", "never", "W.ACT"}, 1, w_long_verb + summary("W.ACT", 0, 1), ""},
            // The file read, when its name differs from the argument.
            {{"check", "w"}, 1, w_long_verb + summary("W.ACT", 0, 1, " (the file rirevov reads for w)"), ""},
        },
        dir.path);

    // JSON: the findings reported, their counts, the argument beside the path.
    const RunResult r = run_vkctool({"check", "--json", "-S", "error", "w", "M.ACT"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("{\"path\": \"W.ACT\", \"argument\": \"w\",\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"findings\": [],"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"errors\": 0, \"warnings\": 0},"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"path\": \"M.ACT\",\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("invalid-type"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"errors\": 1, \"warnings\": 0}\n"), std::string::npos) << r.out;
}

// A path from the root ("/dir/x.act", on Windows the current drive's root)
// is a path; on Windows the options of vkctool can be written Windows's
// way, and only they.
TEST(VkctoolCli, PathsFromTheRootAndOptionsWindowsWay) {
    TempDir dir;
    write_file(dir / "W.ACT", warned);
    std::string rooted = dir / "W.ACT";
    if (rooted.size() > 2 && rooted[1] == ':') rooted.erase(0, 2);
    for (char& c : rooted)
        if (c == '\\') c = '/';
    // Wine takes a name from "/" for a path of the Unix host (Z:), not of the
    // current drive as Windows does: there the name is made from the host's.
    std::error_code ec;
    const bool same_file = fs::equivalent(fs::absolute(rooted), dir / "W.ACT", ec);
    if (same_file) {
        const RunResult r = run_vkctool({"check", rooted}, dir.path);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.rfind(rooted + ":7:11: warning: verb \"verbtoolong1\"", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
#ifdef _WIN32
    run_cases({{{"check", "/q", "W.ACT"}, 1, "", ""},
               {{"check", "/S:error", "/color:never", "W.ACT"}, 0, summary("W.ACT", 0, 0), ""},
               {{"check", "/nosuch", "W.ACT"}, 2, w_long_verb + summary("W.ACT", 0, 1),
                "vkctool: /nosuch: no such file: rirevov /nosuch looks for /NOSUCH.ACT in any letter case\n"}},
              dir.path);
#endif
    if (!same_file) GTEST_SKIP() << "the other cases ran; a path from \"/\" is the Unix host's under Wine";
}

// On Windows a path is shown as it is written, in the error lines and in the
// findings' locations: one backslash, not two, and not turned into "/".
TEST(VkctoolCli, WindowsPathsShownAsWritten) {
#ifdef _WIN32
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "sub/W.ACT", warned);
    const RunResult r = run_vkctool({"check", "sub\\w"}, dir.path);
    EXPECT_EQ(r.out.rfind("sub\\W.ACT:7:11: warning:", 0), 0u) << r.out;
    run_cases({{{"check", "sub\\none.act"}, 2, "",
                "vkctool: sub\\none.act: no such file: rirevov sub\\none.act looks for SUB\\NONE.ACT in any letter "
                "case\n"},
               {{"dump", "sub\\none.vkc"}, 2, "", "vkctool: sub\\none.vkc: No such file or directory\n"}},
              dir.path);
#else
    GTEST_SKIP() << "Windows alone: a backslash is no separator to Linux";
#endif
}

// The gate the manual pages show passes on the shipped example, whose long
// verb is a deliberate warning.
TEST(VkctoolCli, GateOnTheShippedExample) {
    TempDir dir;
    fs::copy_file(std::string(RIREVOV_EXAMPLES) + "/SAMPLE.ACT", dir / "list.act");
    EXPECT_EQ(run_vkctool({"check", "-q", "list.act"}, dir.path).status, 1);
    EXPECT_EQ(run_vkctool({"check", "-S", "error", "list.act"}, dir.path).status, 0);
}

// A directory gets the same message from every subcommand.
TEST(VkctoolCli, DirectoryInEverySubcommand) {
    TempDir dir;
    fs::create_directory(dir / "adir");
    for (const char* sub : {"check", "dump", "decompile"})
        run_cases({{{sub, "adir"}, 2, "", "vkctool: adir: is a directory\n"}}, dir.path);
}

// dump takes several files: each dumped in turn, the highest status.
TEST(VkctoolCli, DumpSeveralFiles) {
    TempDir dir;
    write_file(dir / "A.VKC", fixture("sample.vkc"));
    write_file(dir / "B.VKC", fixture("demo.vkc"));
    const RunResult a = run_vkctool({"dump", "--color=never", "A.VKC"}, dir.path);
    const RunResult b = run_vkctool({"dump", "B.VKC"}, dir.path);
    ASSERT_EQ(a.status, 0) << a.err;
    const RunResult both = run_vkctool({"dump", "A.VKC", "B.VKC"}, dir.path);
    EXPECT_EQ(both.out, a.out + "\n" + b.out);  // a blank line between files
    EXPECT_EQ(both.status, b.status);
    const RunResult missing = run_vkctool({"dump", "A.VKC", "NONE.VKC", "A.VKC"}, dir.path);
    EXPECT_EQ(missing.out, a.out + "\n" + a.out);
    EXPECT_EQ(missing.err, "vkctool: NONE.VKC: No such file or directory\n");
    EXPECT_EQ(missing.status, 2);
}

}  // namespace

namespace {

// check - reads standard input, from a pipe or a file, as the passes read a
// file; a directory on standard input is refused.
TEST(VkctoolCli, CheckReadsStandardInput) {
    TempDir dir;
    const std::string source = "L\n1\n2\n3\n4\nxyz\nv\nr\ns\np\n";
    write_file(dir / "S.ACT", source);
    const RunResult named = run_vkctool({"check", "S.ACT"}, dir.path);
    // Built by appending: g++ 12 warns wrongly (-Wrestrict) about replace().
    std::string expected;
    for (size_t from = 0, at;; from = at + 5) {
        at = named.out.find("S.ACT", from);
        expected.append(named.out, from, at == std::string::npos ? std::string::npos : at - from);
        if (at == std::string::npos) break;
        expected += '-';
    }
    RunOptions piped;
    piped.dir = dir.path;
    piped.input = &source;
    RunOptions file = piped;
    file.input = nullptr;
    file.input_file = dir / "S.ACT";
    RunOptions directory = file;
    directory.input_file = dir.path;
    for (const RunOptions* how : {&piped, &file}) {
        const RunResult r = run_program(VKCTOOL_BIN, {"check", "-"}, *how);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 1);
    }
    const RunResult r = run_program(VKCTOOL_BIN, {"check", "-"}, directory);
    EXPECT_EQ(r.err, "vkctool: -: is a directory\n");
    EXPECT_EQ(r.status, 2);
    // A failure is named as the findings are: by the name standard input
    // stands for.
    fs::create_directory(dir / "sub.act");
    const RunResult as_dir = run_program(VKCTOOL_BIN, {"check", "--stdin-filename=sub.act", "-"}, piped);
    EXPECT_EQ(as_dir.err, "vkctool: sub.act: is a directory\n");
    EXPECT_EQ(as_dir.status, 2);
}

}  // namespace

namespace {

// The options a subcommand's --help lists, each by all its names ("-S",
// "--severity"), without CLI11's own --help.
std::vector<std::vector<std::string>> help_options(const std::string& help) {
    std::vector<std::vector<std::string>> options;
    const size_t start = help.find("\nOptions:\n");
    if (start == std::string::npos) return options;
    size_t at = start + 10;
    while (at < help.size() && help[at] != '\n') {
        const size_t end = help.find('\n', at);
        const std::string line = help.substr(at, end - at);
        at = end == std::string::npos ? help.size() : end + 1;
        if (line.rfind("  -", 0) != 0) continue;  // a description carried over
        const std::string spec = line.substr(2, line.find(' ', 2) - 2);
        if (spec == "-h,--help") continue;
        std::vector<std::string>& names = options.emplace_back();
        for (size_t from = 0; from <= spec.size();) {
            const size_t comma = std::min(spec.find(',', from), spec.size());
            names.push_back(spec.substr(from, comma - from));
            from = comma + 1;
        }
    }
    return options;
}

// Whether `name` stands in `text` as a word of its own: not part of a longer
// option name.
bool names(const std::string& text, const std::string& name) {
    auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at == 0 || !part(text[at - 1])) && (end == text.size() || !part(text[end]))) return true;
    }
    return false;
}

// The text from the first `open` to the `close` after it.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t from = text.find(open);
    if (from == std::string::npos) return "";
    const size_t to = text.find(close, from + open.size());
    return text.substr(from + open.size(), to == std::string::npos ? std::string::npos : to - from - open.size());
}

// Every option a subcommand takes is in its usage line (by one of its
// names), in both completion scripts and in vkctool(1) (by all of them): an option given to the parser alone would be
// offered nowhere. decompile's help names its one FILE.
TEST(VkctoolCli, EveryOptionIsInTheUsageTheCompletionsAndTheManual) {
    const std::string bash = read_file(RIREVOV_COMPLETIONS "/vkctool.bash");
    const std::string zsh = read_file(RIREVOV_COMPLETIONS "/_vkctool");
    const std::string man = read_file(RIREVOV_MAN "/vkctool.1");
    // The options every subcommand takes, as each script offers them.
    const std::string bash_common = between(bash, "local opts=\"", "\"");
    const std::string zsh_colour = between(zsh, "colour='", "'");
    ASSERT_NE(bash_common, "");
    ASSERT_NE(zsh_colour, "");
    for (const std::string sub : {"check", "dump", "decompile"}) {
        SCOPED_TRACE(sub);
        const RunResult help = run_vkctool({sub, "--help"});
        const RunResult usage = run_vkctool({sub});
        ASSERT_EQ(help.status, 0);
        ASSERT_EQ(usage.status, 2);
        const std::string bash_sub = bash_common + " " + between(bash, sub + ") opts+=\"", "\"");
        std::string zsh_sub = between(zsh, "\n    " + sub + ")\n", ";;");
        ASSERT_NE(zsh_sub, "");
        zsh_sub.replace(zsh_sub.find("$colour"), 7, zsh_colour);
        const std::vector<std::vector<std::string>> options = help_options(help.out);
        ASSERT_FALSE(options.empty());
        for (const std::vector<std::string>& option : options) {
            EXPECT_TRUE(std::any_of(option.begin(), option.end(),
                                    [&](const std::string& o) { return names(usage.err, o); }))
                << option.back() << " is not in the usage:\n"
                << usage.err;
            for (const std::string& o : option) {
                EXPECT_TRUE(names(bash_sub, o)) << o << " is not in the bash completion: " << bash_sub;
                EXPECT_TRUE(names(zsh_sub, o)) << o << " is not in the zsh completion:\n" << zsh_sub;
                EXPECT_TRUE(names(man, "Fl " + o.substr(1))) << o << " is not in vkctool(1)";
            }
        }
    }
    EXPECT_NE(run_vkctool({"decompile", "--help"}).out.find("\nUsage: vkctool decompile [OPTIONS] [FILE]\n"),
              std::string::npos);
}

}  // namespace

namespace {

// The usage vkctool(1) shows under DIAGNOSTICS is the one a usage error
// prints.
TEST(VkctoolCli, TheManualShowsTheUsageAsItIs) {
    const std::string man = read_file(RIREVOV_MAN "/vkctool.1");
    const std::string shown = between(man, "\nvkctool: check: unknown option '-x.act'\n", ".Ed\n");
    ASSERT_NE(shown, "");
    const RunResult r = run_vkctool({"check", "-x.act"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ("vkctool: check: unknown option '-x.act'\n" + shown, r.err);
}

// The manual's jq example runs on what dump --json writes and lists the verbs.
TEST(VkctoolCli, TheManualsJqExampleListsTheVerbs) {
#ifdef _WIN32
    GTEST_SKIP() << "the example is a Linux shell's; jq is not a Windows program here";
#endif
    const std::string jq = "/usr/bin/jq";
    if (!file_exists(jq)) GTEST_SKIP() << "no jq (Debian jq)";
    const std::string man = read_file(RIREVOV_MAN "/vkctool.1");
    const std::string filter = between(man, "jq -r '", "'");
    ASSERT_NE(filter, "");
    const RunResult dump = run_vkctool({"dump", "--json", fixture_path("vkc/sample.vkc")});
    ASSERT_EQ(dump.status, 0);
    RunOptions how;
    how.input = &dump.out;
    const RunResult listed = run_program(jq, {"-r", filter}, how);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "wave\ngreetingal\n");
}

}  // namespace
