// The compile setup end to end: opening the source, the backup of an existing
// output, creating the output, the protection of the source, name resolution
// on a case-sensitive file system, and the failure paths (through the swapped
// platform table where the file system cannot be made to fail on its own).
// Then the plan alone: what it says, that it changes nothing, and that what
// it predicts is what the compile then prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages.h"
#include "setup.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// The console of a successful compile of examples/SAMPLE.ACT, from the
// completion of the output's "Opening" line on.
const std::string kSampleCompile = sample_compile_console();

// The bytes stored as the source in nearly all rows below. They are read during static
// initialisation, so they are ready before a test body builds its table.
const std::string kSource = read_file(std::string(RIREVOV_EXAMPLES) + "/SAMPLE.ACT");

// One expected image serves the rows that compile successfully, whatever the source and output are
// called: the names of the files leave no trace in the output's bytes.
const std::string kCompiled = sample_compiled();

// Console pieces of the setup, in the order they are printed.
std::string open_source(const std::string& src) { return "--- BEGIN COMPILE ---\nOpening " + src + "..."; }
// Starts with the end of the line before it, so the pieces join without a separator:
// open_source("LIST.ACT") + open_output("LIST.VKC") gives "Opening LIST.ACT...Done!" and then
// "Opening LIST.VKC..." with no newline yet.
std::string open_output(const std::string& out) { return "Done!\nOpening " + out + "..."; }
// Continues the unfinished "Opening" line of open_output. The warning interrupts that line, so
// once the old file is renamed the opening is announced a second time, and the output's name
// appears twice on the console.
std::string backup(const std::string& bak, const std::string& out) {
    return "WARNING!\nFile already exists!  Making backup...Done!\nBacked up to " + bak + ".\nOpening " +
           out + "...";
}
// Follows directly on the dots of an "Opening" line. As nothing is printed after it, a row that
// uses it ends there.
std::string cant_open(const std::string& name) { return "ERROR!\nCan't open " + name + "!\n"; }
std::string is_source(const std::string& name) { return "ERROR!\n" + name + " is the source file!\n"; }
// The first half of what backup() returns, for rows that stop before its "Done!": the backup name
// turns out to be the source, or the rename fails.
const std::string kMakingBackup = "WARNING!\nFile already exists!  Making backup...";

// A snapshot tags its entries: "file:" and the bytes, "dir", or "link:" and the target. The files
// a row starts from are given as bare bytes, so expected states need this prefix and starting
// states must not have it.
std::string file(const std::string& bytes) { return "file:" + bytes; }

// Creates the regular files of a snapshot-like list (directories on the way).
void make_files(const TempDir& dir, const Snapshot& files) {
    for (const auto& [name, bytes] : files) {
        // Needed for names such as "work.old/list". For a name without a directory the parent is
        // the temporary directory itself, which exists, and the call does nothing.
        fs::create_directories(fs::path(dir / name).parent_path());
        write_file(dir / name, bytes);
    }
}

// The file's identity on its file system (its inode, or its file index on
// Windows); 0 when there is no entry.
uint64_t inode(const std::string& path) {
    plat_stat st;
    // lstat does not follow a symbolic link, so a link would give its own number and not its
    // target's. That is why the rows with links name the real file as their source.
    return plat_native.lstat(path.c_str(), &st) == 0 ? st.ino : 0;
}

// A row of the tables run by run_cases. Rows are filled by position, so a new field must go at the
// end or be added to each table.
struct SetupCase {
    const char* what;
    Snapshot files;                            // regular files before the run
    // Runs after the regular files exist, because a hard link needs its target. An empty {} makes
    // an empty std::function, which is tested before the call.
    std::function<void(const TempDir&)> more;  // links and the like, may be empty
    std::vector<std::string> args;
    std::string console;  // after the banner
    // Compared with the whole directory, so a leftover or unexpected entry fails the row just as a
    // missing one does.
    Snapshot after;       // every entry afterwards
    std::string source;   // the source's entry, whose inode must not change ("" when missing)
};

// Runs the tool as a process in a fresh directory for each row, so rows cannot influence one
// another. The rows hold what follows the banner, which is put in front here.
void run_cases(const std::vector<SetupCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_files(dir, c.files);
        if (c.more) c.more(dir);
        // Taken after the links are made and before the run. The bytes alone would not show that
        // the source had been replaced by an identical copy; a changed inode does.
        uint64_t src_ino = c.source.empty() ? 0 : inode(dir / c.source);
        RunResult r = run_tool(dir.path, c.args);
        EXPECT_EQ(r.out, banner() + c.console);
        EXPECT_EQ(r.err, "");
        // Refusals are reported on the console alone: rows ending in "ERROR!" expect status 0 and
        // an empty error stream too.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(snapshot(dir.path), c.after);
        if (!c.source.empty()) {
            EXPECT_EQ(inode(dir / c.source), src_ino);
            EXPECT_EQ(read_file(dir / c.source), kSource);
        }
    }
}

// Console names are in upper case, while an entry already on disk keeps its spelling: with
// list.vkc present the console says LIST.VKC, the backup goes to list.bak and the new output is
// list.vkc again. For "work.old/list" the dot of the directory counts as the start of the
// extension, so no .VKC is added and the backup name is cut to WORK.BAK, which lands beside
// LIST.ACT and not in work.old.
TEST(Setup, OpeningAndBackup) {
    run_cases({
        {"no output yet",
         {{"LIST.ACT", kSource}},
         {},
         {"list"},
         open_source("LIST.ACT") + open_output("LIST.VKC") + kSampleCompile,
         {{"LIST.ACT", file(kSource)}, {"LIST.VKC", file(kCompiled)}},
         "LIST.ACT"},
        {"missing source: the existing output is left alone",
         {{"LIST.VKC", "old output"}},
         {},
         {"list"},
         open_source("LIST.ACT") + cant_open("LIST.ACT"),
         {{"LIST.VKC", file("old output")}},
         ""},
        {"missing output directory",
         {{"LIST.ACT", kSource}},
         {},
         {"list", "nodir/out"},
         open_source("LIST.ACT") + open_output("NODIR/OUT.VKC") + cant_open("NODIR/OUT.VKC"),
         {{"LIST.ACT", file(kSource)}},
         "LIST.ACT"},
        {"existing output, no old backup",
         {{"LIST.ACT", kSource}, {"LIST.VKC", "old output"}},
         {},
         {"list"},
         open_source("LIST.ACT") + open_output("LIST.VKC") + backup("LIST.BAK", "LIST.VKC") + kSampleCompile,
         {{"LIST.ACT", file(kSource)}, {"LIST.BAK", file("old output")}, {"LIST.VKC", file(kCompiled)}},
         "LIST.ACT"},
        {"existing output and old backup: the old backup is replaced",
         {{"LIST.ACT", kSource}, {"LIST.VKC", "old output"}, {"LIST.BAK", "older backup"}},
         {},
         {"list"},
         open_source("LIST.ACT") + open_output("LIST.VKC") + backup("LIST.BAK", "LIST.VKC") + kSampleCompile,
         {{"LIST.ACT", file(kSource)}, {"LIST.BAK", file("old output")}, {"LIST.VKC", file(kCompiled)}},
         "LIST.ACT"},
        {"old output and old backup in lower case: the backup replaces its case variant",
         {{"list.act", kSource}, {"list.vkc", "old output"}, {"list.bak", "older backup"}},
         {},
         {"list"},
         open_source("LIST.ACT") + open_output("LIST.VKC") + backup("LIST.BAK", "LIST.VKC") + kSampleCompile,
         {{"list.act", file(kSource)}, {"list.bak", file("old output")}, {"list.vkc", file(kCompiled)}},
         "list.act"},
        {"an older output, much longer than the new one, leaves nothing behind",
         {{"LIST.ACT", kSource}, {"LIST.VKC", std::string(5000, 'x')}},
         {},
         {"list"},
         open_source("LIST.ACT") + open_output("LIST.VKC") + backup("LIST.BAK", "LIST.VKC") + kSampleCompile,
         {{"LIST.ACT", file(kSource)},
          {"LIST.BAK", file(std::string(5000, 'x'))},
          {"LIST.VKC", file(kCompiled)}},
         "LIST.ACT"},
        {"output name with a dot in its directory part: the backup is WORK.BAK",
         {{"LIST.ACT", kSource}, {"work.old/list", "old output"}},
         {},
         {"list", "work.old/list"},
         open_source("LIST.ACT") + open_output("WORK.OLD/LIST") + backup("WORK.BAK", "WORK.OLD/LIST") +
             kSampleCompile,
         {{"LIST.ACT", file(kSource)},
          {"WORK.BAK", file("old output")},
          {"work.old", "dir"},
          {"work.old/list", file(kCompiled)}},
         "LIST.ACT"},
    });
}

// Parts of a path that exist take their spelling from the disk, and a new file takes the
// upper-case name: "sub/dir/list" gives sub/dir/LIST.VKC, and "out/new" goes into the existing
// Out. When neither variant matches SAMPLE.ACT exactly, Sample.Act wins over sample.act because
// 'S' is 0x53 and 's' is 0x73. Only a to z are raised, so the bytes C3 A9 pass through unchanged.
TEST(Setup, NamesResolvedWhateverTheLetterCase) {
    run_cases({
        {"sample.act found by SAMPLE",
         {{"sample.act", kSource}},
         {},
         {"SAMPLE"},
         open_source("SAMPLE.ACT") + open_output("SAMPLE.VKC") + kSampleCompile,
         {{"sample.act", file(kSource)}, {"SAMPLE.VKC", file(kCompiled)}},
         "sample.act"},
#ifndef _WIN32
        {"Sample.Act found by sample; of two variants the bytewise smallest",
         {{"Sample.Act", kSource}, {"sample.act", "not a source"}},
         {},
         {"sample"},
         open_source("SAMPLE.ACT") + open_output("SAMPLE.VKC") + kSampleCompile,
         {{"Sample.Act", file(kSource)},
          {"sample.act", file("not a source")},
          {"SAMPLE.VKC", file(kCompiled)}},
         "Sample.Act"},
#endif
        {"lower-case directories; the new output keeps them",
         {{"sub/dir/list.act", kSource}},
         {},
         {"sub/dir/list"},
         open_source("SUB/DIR/LIST.ACT") + open_output("SUB/DIR/LIST.VKC") + kSampleCompile,
         {{"sub", "dir"},
          {"sub/dir", "dir"},
          {"sub/dir/list.act", file(kSource)},
          {"sub/dir/LIST.VKC", file(kCompiled)}},
         "sub/dir/list.act"},
        {"backslashes separate too",
         {{"Sub/dir/list.act", kSource}},
         {},
         {"sub\\dir\\list"},
         open_source("SUB\\DIR\\LIST.ACT") + open_output("SUB\\DIR\\LIST.VKC") + kSampleCompile,
         {{"Sub", "dir"},
          {"Sub/dir", "dir"},
          {"Sub/dir/list.act", file(kSource)},
          {"Sub/dir/LIST.VKC", file(kCompiled)}},
         "Sub/dir/list.act"},
        {"a name in UTF-8: its bytes beyond a-z stay as they are",
         {{"caf\xC3\xA9.act", kSource}},
         {},
         {"caf\xC3\xA9"},
         open_source("CAF\xC3\xA9.ACT") + open_output("CAF\xC3\xA9.VKC") + kSampleCompile,
         {{"caf\xC3\xA9.act", file(kSource)}, {"CAF\xC3\xA9.VKC", file(kCompiled)}},
         "caf\xC3\xA9.act"},
        {"an output directory in another case",
         {{"LIST.ACT", kSource}, {"Out/keep", "kept"}},
         {},
         {"list", "out/new"},
         open_source("LIST.ACT") + open_output("OUT/NEW.VKC") + kSampleCompile,
         {{"LIST.ACT", file(kSource)},
          {"Out", "dir"},
          {"Out/keep", file("kept")},
          {"Out/NEW.VKC", file(kCompiled)}},
         "LIST.ACT"},
    });
#ifdef _WIN32
    // Placed after run_cases, so the remaining rows have already been checked. A failure among
    // them still counts, since googletest reports a test with failures as failed even when it is
    // also marked as skipped.
    GTEST_SKIP() << "the other cases ran; left out on Windows, whose file systems cannot hold two names that "
                    "differ only in case: the choice between Sample.Act and sample.act";
#endif
}

TEST(Setup, TheSourceIsNeverTheOutputOrTheBackup) {
    run_cases({
        {"output name equal to the source",
         {{"list.act", kSource}},
         {},
         {"list.act", "list.act"},
         open_source("LIST.ACT") + open_output("LIST.ACT") + is_source("LIST.ACT"),
         {{"list.act", file(kSource)}},
         "list.act"},
        {"one argument with the output's extension",
         {{"list.vkc", kSource}},
         {},
         {"list.vkc"},
         open_source("LIST.VKC") + open_output("LIST.VKC") + is_source("LIST.VKC"),
         {{"list.vkc", file(kSource)}},
         "list.vkc"},
        {"backup name equal to the source",
         {{"list.bak", kSource}, {"LIST.VKC", "old output"}},
         {},
         {"list.bak"},
         open_source("LIST.BAK") + open_output("LIST.VKC") + kMakingBackup + is_source("LIST.BAK"),
         {{"list.bak", file(kSource)}, {"LIST.VKC", file("old output")}},
         "list.bak"},
        {"a hard link of the source as output",
         {{"list.act", kSource}},
         [](const TempDir& d) { fs::create_hard_link(d / "list.act", d / "out.vkc"); },
         {"list", "out"},
         open_source("LIST.ACT") + open_output("OUT.VKC") + is_source("OUT.VKC"),
         {{"list.act", file(kSource)}, {"out.vkc", file(kSource)}},
         "list.act"},
#ifndef _WIN32
        {"the source reached through a link, the output naming the file itself",
         {{"real.act", kSource}},
         [](const TempDir& d) { fs::create_symlink("real.act", d / "list.act"); },
         {"list", "real.act"},
         open_source("LIST.ACT") + open_output("REAL.ACT") + is_source("REAL.ACT"),
         {{"list.act", "link:real.act"}, {"real.act", file(kSource)}},
         "real.act"},
        {"a link named as both the source and the output",
         {{"real.act", kSource}},
         [](const TempDir& d) { fs::create_symlink("real.act", d / "lnk.act"); },
         {"lnk.act", "lnk.act"},
         open_source("LNK.ACT") + open_output("LNK.ACT") + is_source("LNK.ACT"),
         {{"lnk.act", "link:real.act"}, {"real.act", file(kSource)}},
         "real.act"},
        {"a link named as the source is the backup name",
         {{"real.act", kSource}, {"x.vkc", "old output"}},
         [](const TempDir& d) { fs::create_symlink("real.act", d / "x.bak"); },
         {"x.bak", "x.vkc"},
         open_source("X.BAK") + open_output("X.VKC") + kMakingBackup + is_source("X.BAK"),
         {{"x.bak", "link:real.act"}, {"real.act", file(kSource)}, {"x.vkc", file("old output")}},
         "real.act"},
#endif
#ifdef _WIN32
        // The file system finds the source under the backup name, which
        // differs from it in the case of a national letter alone.
        {"the backup name the source in another case of a national letter",
         {{"\xC3\x9C" "bung.bak", kSource}, {"\xC3\xBC" "bung.vkc", "old output"}},
         {},
         {"\xC3\x9C" "bung.bak", "\xC3\xBC" "bung.vkc"},
         open_source("\xC3\x9C" "BUNG.BAK") + open_output("\xC3\xBC" "BUNG.VKC") + kMakingBackup +
             is_source("\xC3\xBC" "BUNG.BAK"),
         {{"\xC3\x9C" "bung.bak", file(kSource)}, {"\xC3\xBC" "bung.vkc", file("old output")}},
         "\xC3\x9C" "bung.bak"},
#endif
        {"a hard link of the source as backup name",
         {{"list.act", kSource}, {"OUT.VKC", "old output"}},
         [](const TempDir& d) { fs::create_hard_link(d / "list.act", d / "out.bak"); },
         {"list", "out"},
         open_source("LIST.ACT") + open_output("OUT.VKC") + kMakingBackup + is_source("OUT.BAK"),
         {{"list.act", file(kSource)}, {"out.bak", file(kSource)}, {"OUT.VKC", file("old output")}},
         "list.act"},
    });
#ifdef _WIN32
    GTEST_SKIP() << "the other cases ran; left out on Windows: symbolic links";
#endif
}

// The tool opens its source for reading and writing, so mode 0444 is enough for a refusal even
// though the file could be read. The refusal comes before the output is touched: LIST.VKC keeps
// its name and no LIST.BAK appears.
TEST(Setup, ReadOnlySourceIsRefused) {
    TempDir dir;
    write_file(dir / "LIST.ACT", kSource);
    write_file(dir / "LIST.VKC", "old output");
    fs::permissions(dir / "LIST.ACT", fs::perms(0444));
    // Taken after the mode is changed, so that it describes the state both runs start from.
    Snapshot before = snapshot(dir.path);
    const std::string expected = banner() + open_source("LIST.ACT") + cant_open("LIST.ACT");
#ifdef _WIN32
    // A read-only file is refused to every user, but Wine runs a program
    // with the rights of its Unix user, here perhaps root.
    const bool root = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    // Permission bits do not stop root from opening a file for writing, so as root the real
    // process would compile the source instead of refusing it.
    const bool root = geteuid() == 0;
#endif
    if (!root) {
        RunResult r = run_tool(dir.path, {"list"});
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 0);
    }
    // In-process, with the permission check of an ordinary user (the only
    // way when the tests run as root).
    {
        FakePlatform fake;
        // Declared after the fake and therefore destroyed before it, so the two changes are undone
        // in the reverse order of their making.
        UserPermissions user;
        EXPECT_EQ(fake.run(dir.path, {"list"}), expected);
    }
    // One comparison covers both runs, as neither may change anything.
    EXPECT_EQ(snapshot(dir.path), before);
}

// Descriptors open in this process.
int open_fds() {
    // Good for comparing two counts and not as an exact number: on Linux the entries "." and ".."
    // and the descriptor of the listing itself are counted as well, which adds the same three each
    // time.
    int n = 0;
#ifdef _WIN32
    // The C library's descriptors, which hold the files the tool opens.
    for (int fd = 0; fd < 2048; ++fd)
        if (_get_osfhandle(fd) != -1) ++n;
#else
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
#endif
    return n;
}

// A row of PlatformFailures. The arguments are the same for each of them, {"list"}, so the names
// are LIST.ACT, LIST.VKC and LIST.BAK throughout.
struct FailCase {
    const char* what;
    Snapshot files;
    // Sets the failure flag on the fake before the run; the other operations go on working on the
    // real temporary directory.
    std::function<void(FakePlatform&)> arrange;
    std::string console;  // after the banner
    Snapshot after;
    // Counts attempts, including one that fails: the rows with fail_rename expect 1. A 0 shows
    // that the run stopped before the backup, or had nothing to back up.
    int renames;
};

// Each row makes one platform call fail and checks what is left on disk. The old output must
// survive under its own name or as LIST.BAK, and an old backup must survive a rename that fails.
TEST(Setup, PlatformFailures) {
    const FailCase cases[] = {
        {"rename fails: old output and old backup stay",
         {{"LIST.ACT", kSource}, {"LIST.VKC", "old output"}, {"LIST.BAK", "older backup"}},
         [](FakePlatform& f) { f.fail_rename = true; },
         open_source("LIST.ACT") + open_output("LIST.VKC") + kMakingBackup +
             "ERROR!\nCan't back up to LIST.BAK!\n",
         {{"LIST.ACT", file(kSource)}, {"LIST.VKC", file("old output")}, {"LIST.BAK", file("older backup")}},
         1},
        {"rename fails without an old backup",
         {{"LIST.ACT", kSource}, {"LIST.VKC", "old output"}},
         [](FakePlatform& f) { f.fail_rename = true; },
         open_source("LIST.ACT") + open_output("LIST.VKC") + kMakingBackup +
             "ERROR!\nCan't back up to LIST.BAK!\n",
         {{"LIST.ACT", file(kSource)}, {"LIST.VKC", file("old output")}},
         1},
        {"source cannot be opened: the output is not even looked at",
         {{"LIST.ACT", kSource}, {"LIST.VKC", "old output"}},
         [](FakePlatform& f) { f.fail_open_update = true; },
         open_source("LIST.ACT") + cant_open("LIST.ACT"),
         {{"LIST.ACT", file(kSource)}, {"LIST.VKC", file("old output")}},
         0},
#ifndef _WIN32
        // (On Windows the file system itself finds the name in another case.)
        {"the directory cannot be listed: a name in another case is not found",
         {{"list.act", kSource}},
         [](FakePlatform& f) { f.fail_list_dir = true; },
         open_source("LIST.ACT") + cant_open("LIST.ACT"),
         {{"list.act", file(kSource)}},
         0},
#endif
        {"output cannot be created",
         {{"LIST.ACT", kSource}},
         [](FakePlatform& f) { f.fail_create = true; },
         open_source("LIST.ACT") + open_output("LIST.VKC") + cant_open("LIST.VKC"),
         {{"LIST.ACT", file(kSource)}},
         0},
        {"output cannot be created after the backup: the backup stays",
         {{"LIST.ACT", kSource}, {"LIST.VKC", "old output"}},
         [](FakePlatform& f) { f.fail_create = true; },
         open_source("LIST.ACT") + open_output("LIST.VKC") + backup("LIST.BAK", "LIST.VKC") +
             cant_open("LIST.VKC"),
         {{"LIST.ACT", file(kSource)}, {"LIST.BAK", file("old output")}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_files(dir, c.files);
        // Counted before the fake exists and again while it is still alive, so the two counts
        // differ only by what the run left open.
        int fds = open_fds();
        FakePlatform fake;
        c.arrange(fake);
        EXPECT_EQ(fake.run(dir.path, {"list"}), banner() + c.console);
        EXPECT_EQ(fake.renames, c.renames);
        // Every row fails during the setup, and the compile neither reads the source nor writes
        // the output until both files are open.
        EXPECT_EQ(fake.reads, 0);
        EXPECT_EQ(fake.writes, 0);
        EXPECT_EQ(open_fds(), fds);  // the source is closed on every path
        EXPECT_EQ(snapshot(dir.path), c.after);
    }
}

// Where the system reaches a file by a name the exact lookup misses (Windows:
// the case of a national letter, an 8.3 alias), the source is judged by the
// file the name reaches, for the output and the backup name, before any
// rename; a name whose file cannot be told counts as the source.
TEST(Setup, TheSourceIsJudgedByTheFileANameReaches) {
    struct Case {
        const char* what;
        Snapshot files;
        std::map<std::string, std::string> aliases;  // a name the system matches -> the entry it reaches
        std::vector<std::string> args;
        std::string console;  // after the banner
        Snapshot after;
        int renames;
    };
    const std::string kUbung = "\xC3\x9C" "bung.bak", kUbungOut = "\xC3\xBC" "bung.vkc";
    const Case cases[] = {
        {"the backup name in another case of a national letter",
         {{kUbung, kSource}, {kUbungOut, "old output"}},
         {{"\xC3\xBC" "BUNG.BAK", kUbung}},
         {kUbung, kUbungOut},
         open_source("\xC3\x9C" "BUNG.BAK") + open_output("\xC3\xBC" "BUNG.VKC") + kMakingBackup +
             is_source("\xC3\xBC" "BUNG.BAK"),
         {{kUbung, file(kSource)}, {kUbungOut, file("old output")}},
         0},
        {"the output name an 8.3 alias of the source",
         {{"sourcefile.act", kSource}},
         {{"SOUR~1.VKC", "sourcefile.act"}},
         {"sourcefile", "sour~1"},
         open_source("SOURCEFILE.ACT") + open_output("SOUR~1.VKC") + is_source("SOUR~1.VKC"),
         {{"sourcefile.act", file(kSource)}},
         0},
        {"the file the backup name reaches cannot be told",
         {{"list.act", kSource}, {"LIST.VKC", "old output"}},
         {{"LIST.BAK", ""}},
         {"list"},
         open_source("LIST.ACT") + open_output("LIST.VKC") + kMakingBackup + is_source("LIST.BAK"),
         {{"list.act", file(kSource)}, {"LIST.VKC", file("old output")}},
         0},
        {"an alias of another file is no refusal",
         {{"list.act", kSource}, {"LIST.VKC", "old output"}, {"other", "other"}},
         {{"LIST.BAK", "other"}},
         {"list"},
         open_source("LIST.ACT") + open_output("LIST.VKC") + backup("LIST.BAK", "LIST.VKC") + kSampleCompile,
         {{"list.act", file(kSource)}, {"LIST.BAK", file("old output")}, {"LIST.VKC", file(kCompiled)},
          {"other", file("other")}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_files(dir, c.files);
        FakePlatform fake;
        const std::string root = dir.path;
        fake.identify = [&c, root](const char* path, plat_stat* st) -> int {
            const auto alias = c.aliases.find(path);
            if (alias == c.aliases.end()) return plat_native.lstat(path, st) == 0 ? 0 : (errno = ENOENT, -1);
            if (alias->second.empty()) return errno = EACCES, -1;
            return plat_native.lstat((root + "/" + alias->second).c_str(), st);
        };
        EXPECT_EQ(fake.run(dir.path, c.args), banner() + c.console);
        EXPECT_EQ(fake.renames, c.renames);
        EXPECT_EQ(snapshot(dir.path), c.after);
    }
}

// Records every open the tool makes, then hands it to the table in use.
struct OpenCall {
    // A copy of the name, since the caller's characters need not outlive the call that is
    // recorded.
    std::string path;
    int flags;
    unsigned mode;
};
// recording_open is a plain function with no argument for its own state, so the list and the table
// it forwards to have to live outside it.
std::vector<OpenCall> open_calls;
// Must be set before recording_open is first called.
const plat_ops* inner_ops;

int recording_open(const char* path, int flags, unsigned mode) {
    // Recorded before the call is passed on, so an open that fails would be listed too.
    open_calls.push_back({path, flags, mode});
    return inner_ops->open(path, flags, mode);
}

TEST(Setup, SourceOpenedForUpdateOutputCreatedExclusively) {
    TempDir dir;
    write_file(dir / "list.act", kSource);
    FakePlatform fake;
    std::string console;
    {
        // Installed on top of the fake, so an open goes first to the recorder and then to the
        // table that was in use before. The enclosing block takes the recorder out again before
        // the fake is destroyed.
        plat_override recording;
        inner_ops = &recording.outer();
        recording.ops.open = recording_open;
        // The list is global, so calls of an earlier run in the same process, as with
        // --gtest_repeat, would otherwise be counted here.
        open_calls.clear();
        // Makes the mode check below independent of the environment: with a usual mask of 022 a
        // file created with 0666 would end up as 0644. The mask belongs to the whole process, so
        // it is put back right after the run.
        mode_t old_mask = ::umask(0);
        console = fake.run(dir.path, {"list"});
        ::umask(old_mask);
    }

    EXPECT_EQ(console, banner() + open_source("LIST.ACT") + open_output("LIST.VKC") + kSampleCompile);
    // An assertion that ends the test, because the lines below index both entries.
    ASSERT_EQ(open_calls.size(), 2u);
    // The source: read and write requested, nothing created.
    EXPECT_EQ(open_calls[0].path, "list.act");
    // The access mode is a small number and not a set of flags, O_RDONLY being 0, so it has to be
    // cut out with O_ACCMODE and compared as a whole.
    EXPECT_EQ(open_calls[0].flags & O_ACCMODE, O_RDWR);
    EXPECT_EQ(open_calls[0].flags & (O_CREAT | O_TRUNC), 0);
    // The output: created anew, never an entry that appeared in between.
    EXPECT_EQ(open_calls[1].path, "LIST.VKC");
    EXPECT_EQ(open_calls[1].flags & O_ACCMODE, O_RDWR);
    // With O_CREAT and O_EXCL together the open fails when the name exists, even as a dangling
    // link. O_TRUNC is in the mask to show that no existing contents are emptied.
    EXPECT_EQ(open_calls[1].flags & (O_CREAT | O_EXCL | O_TRUNC), O_CREAT | O_EXCL);
    struct stat st;
    ASSERT_EQ(::stat((dir / "LIST.VKC").c_str(), &st), 0);
    // The mask 07777 drops the file type, which st_mode holds in its upper bits.
    EXPECT_EQ(st.st_mode & 07777, 0666u);  // an ordinary readable and writable file
    EXPECT_EQ(read_file(dir / "LIST.VKC"), kCompiled);
}

// The sentence of a message with one argument ("X.VKC is the source file!").
std::string sentence(msg id, const char* arg) {
    std::string s;
    const msg_arg a(arg);
    // The text is handed to the callback, which appends, so it may arrive in several pieces. The
    // lambda captures nothing and gets the string through the pointer passed as the last argument.
    msg_put(
        id, &a, 1, true, [](void* out, const char* p, size_t k) { static_cast<std::string*>(out)->append(p, k); },
        &s);
    return s;
}

// A row for the plan and for the compile that follows it. Both get the same names, already in
// upper case and with their extensions, so the front end has nothing left to derive.
struct PlanCase {
    const char* what;
    Snapshot files;                            // regular files before the plan
    std::function<void(const TempDir&)> more;  // directories, links, may be empty
    const char* in;                            // the directory the names are relative to
    const char* iname;                         // as the front end derives them
    const char* oname;
    // The step at which the compile is expected to stop, or none when it goes through.
    setup_step refused;
    const char* arg;  // the refusal's argument
    // Given for a refused rename or create. The other refusals leave it at none, as the step
    // itself says what is wrong.
    setup_why why;
    // The backup name as soon as there is an old output to move, even when the backup is then
    // refused; empty when the setup stops earlier or finds no old output.
    const char* previous_line;
    bool user;  // with an ordinary user's permissions (the tests may run as root)
};

// The plan's answer for each case, the file system unchanged by it, and the
// compile of the same names printing the refusal the plan foresaw (or none).
TEST(SetupPlan, SaysWhatTheCompileDoesAndChangesNothing) {
    auto dir_with = [](const char* name, const char* entry) {
        return [=](const TempDir& d) {
            fs::create_directory(d / name);
            if (entry) write_file(d / name + "/" + entry, "kept");
        };
    };
    const PlanCase cases[] = {
        {"no output yet", {{"LIST.ACT", kSource}}, {}, "", "LIST.ACT", "LIST.VKC", setup_step::none, "",
         setup_why::none, "", false},
        {"an old output is backed up; the line buffer holds the backup name",
         {{"LIST.ACT", kSource}, {"LIST.VKC", "old"}, {"LIST.BAK", "older"}}, {}, "", "LIST.ACT", "LIST.VKC",
         setup_step::none, "", setup_why::none, "LIST.BAK", false},
        {"no source", {{"LIST.VKC", "old"}}, {}, "", "LIST.ACT", "LIST.VKC", setup_step::open_source,
         "LIST.ACT", setup_why::none, "", false},
        {"a source named as its output", {{"list.vkc", kSource}}, {}, "", "LIST.VKC", "LIST.VKC",
         setup_step::output_is_source, "LIST.VKC", setup_why::none, "", false},
        {"the backup name is the source", {{"list.bak", kSource}, {"LIST.VKC", "old"}}, {}, "", "LIST.BAK",
         "LIST.VKC", setup_step::backup_is_source, "LIST.BAK", setup_why::none, "LIST.BAK", false},
        {"the backup name is a directory holding a file", {{"SAMPLE.ACT", kSource}, {"SAMPLE.VKC", "old"}},
         dir_with("SAMPLE.BAK", "keep"), "", "SAMPLE.ACT", "SAMPLE.VKC", setup_step::rename, "SAMPLE.BAK",
         setup_why::onto_directory, "SAMPLE.BAK", false},
        {"the backup name is an empty directory", {{"SAMPLE.ACT", kSource}, {"SAMPLE.VKC", "old"}},
         dir_with("SAMPLE.BAK", nullptr), "", "SAMPLE.ACT", "SAMPLE.VKC", setup_step::rename, "SAMPLE.BAK",
         setup_why::onto_directory, "SAMPLE.BAK", false},
        {"an output directory onto a directory that is not empty", {{"D.ACT", kSource}},
         [&](const TempDir& d) {
             dir_with("D.VKC", nullptr)(d);
             dir_with("D.BAK", "keep")(d);
         },
         "", "D.ACT", "D.VKC", setup_step::rename, "D.BAK", setup_why::onto_non_empty, "D.BAK", false},
        {"an output directory onto an empty directory: replaced", {{"D.ACT", kSource}},
         [&](const TempDir& d) {
             dir_with("D.VKC", "inside")(d);
             dir_with("D.BAK", nullptr)(d);
         },
         "", "D.ACT", "D.VKC", setup_step::none, "", setup_why::none, "D.BAK", false},
        {"an output directory onto a file", {{"D.ACT", kSource}, {"D.BAK", "old"}}, dir_with("D.VKC", nullptr),
         "", "D.ACT", "D.VKC", setup_step::rename, "D.BAK", setup_why::onto_file, "D.BAK", false},
        {"the backup name is another name of the output: it stays, and cannot be created",
         {{"LIST.ACT", kSource}, {"LIST.VKC", "old"}},
         [](const TempDir& d) { fs::create_hard_link(d / "LIST.VKC", d / "LIST.BAK"); }, "", "LIST.ACT",
         "LIST.VKC", setup_step::create, "LIST.VKC", setup_why::output_stays, "LIST.BAK", false},
        {"a backslash separates directories: no directory A", {{"A\\B.ACT", kSource}}, {}, "", "A\\B.ACT",
         "A\\B.VKC", setup_step::create, "A\\B.VKC", setup_why::no_directory, "", false},
        {"a directory the user cannot write", {{"ro/SAMPLE.ACT", kSource}},
         [](const TempDir& d) { fs::permissions(d / "ro", fs::perms(0555)); }, "ro", "SAMPLE.ACT",
         "SAMPLE.VKC", setup_step::create, "SAMPLE.VKC", setup_why::unwritable_dir, "", true},
        {"an old output in a directory the user cannot write", {{"ro/LIST.ACT", kSource}, {"ro/LIST.VKC", "old"}},
         [](const TempDir& d) { fs::permissions(d / "ro", fs::perms(0555)); }, "ro", "LIST.ACT", "LIST.VKC",
         setup_step::rename, "LIST.BAK", setup_why::unwritable_dir, "LIST.BAK", true},
    };
    LeftOut left;
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        if (c.user || std::string_view(c.iname).find('\\') != std::string_view::npos) {
            left.add(c.what, c.user ? "POSIX permissions" : "a backslash separates folders on Windows");
            continue;
        }
#endif
        TempDir dir;
        make_files(dir, c.files);
        if (c.more) c.more(dir);
        const std::string in = *c.in ? dir / c.in : dir.path;
        const Snapshot before = snapshot(dir.path);
        const std::string cwd = fs::current_path().string();
        fs::current_path(in);
        {
            std::optional<UserPermissions> user;
            if (c.user) user.emplace();
            auto plan = std::make_unique<setup_plan>();
            setup_plan_make(*plan, c.iname, c.oname);
            EXPECT_EQ(plan->refused, c.refused);
            EXPECT_STREQ(plan->refusal_arg, c.arg);
            EXPECT_EQ(plan->why, c.why);
            EXPECT_STREQ(plan->previous_line, c.previous_line);
            EXPECT_EQ(plan->source_file.is_open(), c.refused != setup_step::open_source);
        }
        fs::current_path(cwd);
        EXPECT_EQ(snapshot(dir.path), before);

        // The compile of the same names: in-process under the user's
        // permissions, and as a process when they are the real ones.
        const std::vector<std::string> args{c.iname, c.oname};
        std::string console;
        {
            FakePlatform fake;
            std::optional<UserPermissions> user;
            if (c.user) user.emplace();
            console = fake.run(in, args);
        }
        // An ordinary user's own permissions: the real process too. (Not on
        // Windows: a folder's read-only attribute does not keep files from
        // being made in it.)
#ifdef _WIN32
        const bool ordinary_user = false;
#else
        const bool ordinary_user = geteuid() != 0;
#endif
        if (c.user && ordinary_user) {
            EXPECT_EQ(run_tool(in, args).out, console);
        }
        if (c.refused == setup_step::none) {
            EXPECT_EQ(console.find("ERROR!"), std::string::npos) << console;
        } else {
            const msg id = c.refused == setup_step::output_is_source || c.refused == setup_step::backup_is_source
                               ? msg::is_source
                           : c.refused == setup_step::rename || c.refused == setup_step::name_backup
                               ? msg::cant_back_up
                               : msg::cant_open;
            const std::string said = "ERROR!\n" + sentence(id, c.arg) + "\n";
            ASSERT_GE(console.size(), said.size()) << console;
            EXPECT_EQ(console.substr(console.size() - said.size()), said);
        }
        fs::permissions(in, fs::perms(0755));
    }
    SKIP_IF_LEFT_OUT(left);
}

}  // namespace
