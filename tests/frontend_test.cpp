// The front end end to end: banner and usage text, name derivation, names too
// long for the 255-byte buffers, and hostile names that must neither hang the
// tool nor touch anything but the files they name.
#include "frontend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// Most tests here run the tool in a fresh temporary directory and compare its console output, exit
// status and the entries left in the directory with exact expected values. Expected console text
// is pieced together from banner(), begin() and the constants below, so one changed word in the
// tool's dialogue shows up in several tests. The two tests that call derive_names directly check
// the name rules without touching the disk. The expected exit status is 0 for refused and failed
// runs too, so only the console text and the directory tell success from failure.
const std::string kUsage =
    "Command line error!  Syntax:\n\n"
    "RIREVOV <infile> [<outfile>]\n\n"
    "<infile> is the file to compile.  If an extension is not specified, .ACT will\n"
    "         be used.\n"
    "<outfile> is the file to output the compiled information to.  If an extension\n"
    "          is not specified, .VKC be used.  If <outfile> is not specified, the\n"
    "          base name of <infile> will be used with the extension of .VKC.\n";

// The same text is expected whether the source name or the output name is the one that does not
// fit.
const std::string kTooLong = "Command line error!  File name too long (at most 255 characters).\n";

// The console of a successful compile of examples/SAMPLE.ACT, from the
// completion of the output's "Opening" line on.
const std::string kSampleCompile = sample_compile_console();

std::string sample_source() { return read_file(std::string(RIREVOV_EXAMPLES) + "/SAMPLE.ACT"); }

// "--- BEGIN COMPILE ---" and the announcement of the source.
std::string begin(const std::string& src) { return "--- BEGIN COMPILE ---\nOpening " + src + "..."; }


// One and two are the accepted argument counts, so the table takes none and the counts just above
// two. Even a wrong count must exit with status 0 and keep standard error empty, because the usage
// text goes to standard output.
TEST(Frontend, WrongArgumentCountGivesTheUsageText) {
    const std::vector<std::vector<std::string>> arg_lists = {
        {},
        {"list", "out", "extra"},
        {"a", "b", "c", "d"},
    };
    for (const auto& args : arg_lists) {
        SCOPED_TRACE(args.size());
        // A new directory for each case keeps files left by one run from being seen by the next.
        TempDir dir;
        RunResult r = run_tool(dir.path, args);
        EXPECT_EQ(r.out, banner() + kUsage);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(dir.list().empty());
    }
}

// --help and --version only as the one argument: the banner and the usage
// text without "Command line error!", or the version line alone. Every other
// command line names files, whatever it looks like.
TEST(Frontend, HelpAndVersionOnlyAlone) {
    // Cuts the 21 characters of the error prefix, so the help text starts at "Syntax:" and cannot
    // drift from the usage text.
    const std::string usage = kUsage.substr(std::string("Command line error!  ").size());
    // With a second argument --help is a source name: it is folded to upper case and, having no
    // dot, gets .ACT.
    const std::string cant_open_help = begin("--HELP.ACT") + "ERROR!\nCan't open --HELP.ACT!\n";
    // The match is exact in case and spelling: --HELP, -h and -V are file names. Three arguments
    // fail the count check first, so x --help --version ends in the usage text with its error
    // prefix.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, banner() + usage},
        {{"--version"}, std::string("rirevov ") + RIREVOV_VERSION + "\n"},
        {{"-h"}, banner() + begin("-H.ACT") + "ERROR!\nCan't open -H.ACT!\n"},
        {{"-V"}, banner() + begin("-V.ACT") + "ERROR!\nCan't open -V.ACT!\n"},
        {{"--HELP"}, banner() + begin("--HELP.ACT") + "ERROR!\nCan't open --HELP.ACT!\n"},
        {{"--help", "x"}, banner() + cant_open_help},
        {{"--version", "--help"}, banner() + begin("--VERSION.ACT") + "ERROR!\nCan't open --VERSION.ACT!\n"},
        {{"x", "--help", "--version"}, banner() + kUsage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        TempDir dir;
        const RunResult r = run_tool(dir.path, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(dir.list().empty());
    }
    // A source named like an option is compiled as any other.
    TempDir dir;
    // The file makes the name --HELP.ACT openable, so this run gets past the "Can't open" that the
    // same first argument gave in the table.
    write_file(dir / "--HELP.ACT", sample_source());
    const RunResult r = run_tool(dir.path, {"--help", "out"});
    // Only the start of the console is compared; 6 is the length of "Done!\n", which shows that
    // the source was opened. The compiled file checked next covers the rest of the run.
    EXPECT_EQ(r.out.substr(0, banner().size() + begin("--HELP.ACT").size() + 6),
              banner() + begin("--HELP.ACT") + "Done!\n");
    EXPECT_EQ(read_file(dir / "OUT.VKC"), sample_compiled());
}

// Both names are folded to upper case, and an extension is added only when the name holds no dot
// at all. Without a second argument the output is the source name cut at its first dot plus .VKC:
// a.b.c gives A.VKC. Directories get no special treatment, so work.old/list gives WORK.VKC, and
// ../list, whose first character is a dot, gives just .VKC. A second argument is not cut:
// work.old\out stays WORK.OLD\OUT.
TEST(Frontend, NameDerivation) {
    const struct {
        const char* input;
        const char* output;  // null: one argument
        const char* iname;
        const char* oname;
    } cases[] = {
        {"list", nullptr, "LIST.ACT", "LIST.VKC"},
        {"List.Txt", nullptr, "LIST.TXT", "LIST.VKC"},
        {"list.", nullptr, "LIST.", "LIST.VKC"},
        {"a.b.c", nullptr, "A.B.C", "A.VKC"},
        {"work.old\\list", nullptr, "WORK.OLD\\LIST", "WORK.VKC"},
        {"work.old/list", nullptr, "WORK.OLD/LIST", "WORK.VKC"},
        {"..\\list", nullptr, "..\\LIST", ".VKC"},
        {"../list", nullptr, "../LIST", ".VKC"},
        {"/home/me/lists/sample", nullptr, "/HOME/ME/LISTS/SAMPLE.ACT", "/HOME/ME/LISTS/SAMPLE.VKC"},
        {"c:\\acts\\list", nullptr, "C:\\ACTS\\LIST.ACT", "C:\\ACTS\\LIST.VKC"},
        {"list", "out", "LIST.ACT", "OUT.VKC"},
        {"list", "out.bin", "LIST.ACT", "OUT.BIN"},
        {"list", "Out.", "LIST.ACT", "OUT."},
        {"list", "work.old\\out", "LIST.ACT", "WORK.OLD\\OUT"},
        {"a.b", "c.d.e", "A.B", "C.D.E"},
        // Only a-z fold: digits, punctuation and bytes of national code pages stay.
        {"az_09-@[`{~", nullptr, "AZ_09-@[`{~.ACT", "AZ_09-@[`{~.VKC"},
        {"caf\xE9", nullptr, "CAF\xE9.ACT", "CAF\xE9.VKC"},
        {"\xE9t\xE9", "\xC9t\xE9.x", "\xE9T\xE9.ACT", "\xC9T\xE9.X"},
        {"ZZ", "YY", "ZZ.ACT", "YY.VKC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + (c.output ? c.output : "-"));
        file_names names;
        // An assertion rather than an expectation, since the names must not be compared when
        // derivation has failed.
        ASSERT_TRUE(derive_names(c.input, c.output, names));
        EXPECT_STREQ(names.iname, c.iname);
        EXPECT_STREQ(names.oname, c.oname);
    }
}

// The limit of 255 applies to each finished name, after any extension is added. An extension takes
// 4 characters, so 251 is the longest name without a dot that passes.
TEST(Frontend, NameLengthLimits) {
    const std::string a251(251, 'a'), a252(252, 'a');
    // The source and the output can fail separately. 252 letters and a dot make a source of 253,
    // which fits, but an output of 252 + 4 = 256, which does not. In the case cut short, a source
    // of 10 + 1 + 244 = 255 leaves an output of only 14.
    const struct {
        const char* what;
        std::string input;
        // An empty optional stands for the one-argument form and is passed on as a null pointer.
        std::optional<std::string> output;
        bool ok;
    } cases[] = {
        {"251 + .ACT = 255", a251, {}, true},
        {"252 + .ACT = 256", a252, {}, false},
        {"255 with its own dot", std::string(250, 'a') + ".acts", {}, true},
        {"256 with its own dot", std::string(250, 'a') + ".actsx", {}, false},
        {"one-argument output 251 + .VKC", a251 + ".", {}, true},
        {"one-argument output 252 + .VKC", a252 + ".", {}, false},
        {"one-argument output cut short", std::string(10, 'a') + "." + std::string(244, 'b'), {}, true},
        {"second argument 251 + .VKC", "list", a251, true},
        {"second argument 252 + .VKC", "list", a252, false},
        {"second argument 256 with its own dot", "list", std::string(250, 'b') + ".vkcxy", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file_names names;
        EXPECT_EQ(derive_names(c.input.c_str(), c.output ? c.output->c_str() : nullptr, names), c.ok);
    }
    // A true result alone would not reveal a lost last character, so the longest accepted names
    // are also compared in full.
    file_names names;
    ASSERT_TRUE(derive_names(a251.c_str(), nullptr, names));
    EXPECT_EQ(std::string(names.iname), std::string(251, 'A') + ".ACT");
    EXPECT_EQ(std::string(names.oname), std::string(251, 'A') + ".VKC");
    ASSERT_TRUE(derive_names("list", a251.c_str(), names));
    EXPECT_EQ(std::string(names.oname), std::string(251, 'A') + ".VKC");
}

// The length check has to come before any file is touched. Where a source exists, a tool that
// opened it first would print "--- BEGIN COMPILE ---" and fail the exact console comparison.
TEST(Frontend, NamesTooLongAreRefusedBeforeAnythingIsOpened) {
    const std::string a252(252, 'a');
    const struct {
        const char* what;
        std::vector<std::string> args;
        // With this file in place the refusal can only come from the length, not from a missing
        // source.
        std::string existing;  // a source file the refused names would reach, or ""
    } cases[] = {
        {"source without a dot", {a252}, ""},
        {"one-argument output", {a252 + "."}, a252 + "."},
        {"second argument", {"list", a252}, "list.act"},
        {"both", {a252, a252}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (!c.existing.empty()) write_file(dir / c.existing, sample_source());
        // Taken after the source is written and before the run, so an entry that is created, moved
        // or changed makes the comparison fail.
        Snapshot before = snapshot(dir.path);
        RunResult r = run_tool(dir.path, c.args);
        EXPECT_EQ(r.out, banner() + kTooLong);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

// The counterpart of the refusals above: at the limit a name must work through the whole run, not
// only in derive_names. 251 + 4 gives 255 bytes, which is also the longest single file name on
// common Linux file systems.
TEST(Frontend, NamesOfExactly255BytesCompile) {
    TempDir dir;
    const std::string base(251, 'a');
    // The source is stored in lower case while the tool announces it in upper case, so the run
    // also depends on the existing file being found whatever its case.
    write_file(dir / (base + ".act"), sample_source());
    RunResult r = run_tool(dir.path, {base});
    const std::string up(251, 'A');
    EXPECT_EQ(r.out, banner() + begin(up + ".ACT") + "Done!\nOpening " + up + ".VKC..." + kSampleCompile);
    EXPECT_EQ(r.status, 0);
    // The comparison depends on order: the upper-case output comes before the lower-case source,
    // as in byte order. The output is new, so it takes the folded name.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{up + ".VKC", base + ".act"}));
    EXPECT_EQ(read_file(dir / (up + ".VKC")), sample_compiled());
    EXPECT_EQ(read_file(dir / (base + ".act")), sample_source());
}

TEST(Frontend, HostileNames) {
    // The setup lambdas capture these two strings by reference and run later in the loop, so both
    // must outlive the table.
    const std::string sample = sample_source();
    const std::string compiled = sample_compiled();
    const struct {
        const char* what;
        // Prepares the directory before the snapshot is taken, so what it creates belongs to the
        // starting state and not to the changes.
        std::function<void(const TempDir&)> setup;
        std::vector<std::string> args;
        std::string console;  // after the banner
        // Lists differences only; an entry that is not named here must stay exactly as setup left
        // it. An empty list therefore means that the run may not create, move or alter anything. A
        // replaced output keeps the case of the old entry, as in out.vkc, while its backup gets
        // the folded name OUT.BAK.
        Snapshot changes;     // entries that differ afterwards ("" for removed)
    } cases[] = {
#ifndef _WIN32
        {"newline in a missing name",
         [](const TempDir&) {},
         {"li\nst"},
         begin("LI\nST.ACT") + "ERROR!\nCan't open LI\nST.ACT!\n",
         {}},
        {"newline in an existing name",
         [&](const TempDir& d) { write_file(d / "li\nst.act", sample); },
         {"li\nst"},
         begin("LI\nST.ACT") + "Done!\nOpening LI\nST.VKC..." + kSampleCompile,
         {{"LI\nST.VKC", "file:" + compiled}}},
        {"control characters",
         [](const TempDir&) {},
         {"\x01\t\x1b[2J\x7f"},
         begin("\x01\t\x1b[2J\x7f.ACT") + "ERROR!\nCan't open \x01\t\x1b[2J\x7f.ACT!\n",
         {}},
#endif
        {"empty name", [](const TempDir&) {}, {""}, begin(".ACT") + "ERROR!\nCan't open .ACT!\n", {}},
        {"source is a directory",
         [](const TempDir& d) { fs::create_directory(d / "d.act"); },
         {"d"},
         begin("D.ACT") + "ERROR!\nCan't open D.ACT!\n",
         {}},
        {"source is the working directory",
         [](const TempDir&) {},
         {".", "out"},
         begin(".") + "ERROR!\nCan't open .!\n",
         {}},
        {"output is a directory: moved aside like any entry",
         [&](const TempDir& d) {
             write_file(d / "list.act", sample);
             fs::create_directory(d / "out.vkc");
             // A file inside the directory shows that the directory is moved with its contents:
             // keep must vanish from out.vkc and turn up in OUT.BAK.
             write_file(d / "out.vkc/keep", "kept");
         },
         {"list", "out"},
         begin("LIST.ACT") +
             "Done!\nOpening OUT.VKC...WARNING!\nFile already exists!  Making backup...Done!\n"
             "Backed up to OUT.BAK.\nOpening OUT.VKC..." +
             kSampleCompile,
         {{"out.vkc", "file:" + compiled},
          {"out.vkc/keep", ""},
          {"OUT.BAK", "dir"},
          {"OUT.BAK/keep", "file:kept"}}},
        {"output is a directory and the backup name a file",
         [&](const TempDir& d) {
             write_file(d / "list.act", sample);
             fs::create_directory(d / "OUT.VKC");
             // A directory cannot take the place of a regular file, so the backup fails. The run
             // must stop there, with the old directory and the old backup both intact and no
             // output written.
             write_file(d / "OUT.BAK", "old backup");
         },
         {"list", "out"},
         begin("LIST.ACT") +
             "Done!\nOpening OUT.VKC...WARNING!\nFile already exists!  Making backup...ERROR!\n"
             "Can't back up to OUT.BAK!\n",
         {}},
#ifndef _WIN32
        {"FIFO as source: refused, nothing created",
         [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "fifo.act").c_str(), 0644), 0); },
         {"fifo"},
         begin("FIFO.ACT") + "ERROR!\nCan't open FIFO.ACT!\n",
         {}},
        {"FIFO as output: moved aside, never opened",
         [&](const TempDir& d) {
             write_file(d / "list.act", sample);
             // Opening a FIFO that has no reader for writing normally blocks, so the tool must
             // recognise the entry and move it aside first. An ASSERT in a lambda leaves only the
             // lambda; the loop would still run the case.
             ASSERT_EQ(::mkfifo((d / "pipe.vkc").c_str(), 0644), 0);
         },
         {"list", "pipe"},
         begin("LIST.ACT") +
             "Done!\nOpening PIPE.VKC...WARNING!\nFile already exists!  Making backup...Done!\n"
             "Backed up to PIPE.BAK.\nOpening PIPE.VKC..." +
             kSampleCompile,
         {{"pipe.vkc", "file:" + compiled}, {"PIPE.BAK", "fifo"}}},
        {"dangling symlink as output: the link moves, its target is never created",
         [&](const TempDir& d) {
             write_file(d / "list.act", sample);
             // Writing through the link would create victim. That name is absent from the changes,
             // so its appearance would fail the case.
             fs::create_symlink("victim", d / "dang.vkc");
         },
         {"list", "dang"},
         begin("LIST.ACT") +
             "Done!\nOpening DANG.VKC...WARNING!\nFile already exists!  Making backup...Done!\n"
             "Backed up to DANG.BAK.\nOpening DANG.VKC..." +
             kSampleCompile,
         {{"dang.vkc", "file:" + compiled}, {"DANG.BAK", "link:victim"}}},
        {"symlink to the source as output: the source stays",
         [&](const TempDir& d) {
             write_file(d / "list.act", sample);
             // Writing through this link would overwrite the source being compiled. list.act is
             // not among the changes, so its content must survive; only the link moves to OUT.BAK.
             fs::create_symlink("list.act", d / "OUT.VKC");
         },
         {"list", "out"},
         begin("LIST.ACT") +
             "Done!\nOpening OUT.VKC...WARNING!\nFile already exists!  Making backup...Done!\n"
             "Backed up to OUT.BAK.\nOpening OUT.VKC..." +
             kSampleCompile,
         {{"OUT.VKC", "file:" + compiled}, {"OUT.BAK", "link:list.act"}}},
#endif
        {"source path through a regular file",
         [](const TempDir& d) { write_file(d / "plain", "not a directory"); },
         {"plain/list"},
         begin("PLAIN/LIST.ACT") + "ERROR!\nCan't open PLAIN/LIST.ACT!\n",
         {}},
        {"output path through a regular file",
         [&](const TempDir& d) {
             write_file(d / "list.act", sample);
             // The expected error relies on the backslash separating directories on every
             // platform. If it were an ordinary character, a file called PLAIN\OUT.VKC could be
             // created beside plain.
             write_file(d / "plain", "not a directory");
         },
         {"list", "plain\\out"},
         begin("LIST.ACT") + "Done!\nOpening PLAIN\\OUT.VKC...ERROR!\nCan't open PLAIN\\OUT.VKC!\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.setup(dir);
        // The expected state starts as the state after setup and is then patched with the listed
        // changes, which makes the final comparison cover the whole directory.
        Snapshot expected = snapshot(dir.path);
        for (const auto& [name, entry] : c.changes) {
            // An empty entry stands for a removal, as out.vkc/keep when its directory moves; other
            // entries are added or replace what was there.
            if (entry.empty())
                expected.erase(name);
            else
                expected[name] = entry;
        }
        // The limited run turns a tool stuck on a FIFO into a failed expectation instead of a
        // stalled test program.
        RunResult r = run_tool(dir.path, c.args, 10);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, banner() + c.console);
        EXPECT_EQ(snapshot(dir.path), expected);
    }
#ifdef _WIN32
    // Reached only after the loop, so the remaining cases have already been checked. GoogleTest
    // still reports a test as failed when an expectation failed before the skip.
    GTEST_SKIP() << "the other cases ran; left out on Windows: a newline or a control character in a name, "
                    "FIFOs and symbolic links";
#endif
}

}  // namespace
