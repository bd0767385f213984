// check's certain fixes: applied to bytes, shown as a unified diff (names
// quoted), written over the source by --fix (what a save keeps kept, what it
// cannot refused, an edit saved meanwhile never lost), and what a fixed
// source compiles into; --error's promotion and --stdin-filename's
// name rules, run as a process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/vkc_check_codes.h"
#include "check/vkc_check_fix.h"
#include "plat_override.h"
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

// --fix in-process: the check, its bytes kept, then the replacement.
void fix_in_process(const std::string& path) {
    check_fix_collector fixes;
    check_kept kept;
    check_options opt;
    opt.keep = &kept;
    vkc_check(path, fixes, opt);
    ASSERT_FALSE(fixes.edits().empty());
    check_replace_source(fixes.path(), kept, fixes.edits());
}

// Counts the calls to the platform (the console's aside) and makes an edit
// just before call number `at`, once.
class race {
   public:
    race(int at, std::function<void()> edit) : at_(at), edit_(std::move(edit)) {
        current = this;
        wrap<&plat_ops::open>(o_.ops.open);
        wrap<&plat_ops::pread>(o_.ops.pread);
        wrap<&plat_ops::pwrite>(o_.ops.pwrite);
        wrap<&plat_ops::close>(o_.ops.close);
        wrap<&plat_ops::rename>(o_.ops.rename);
        wrap<&plat_ops::lstat>(o_.ops.lstat);
        wrap<&plat_ops::fstat>(o_.ops.fstat);
        wrap<&plat_ops::list_dir>(o_.ops.list_dir);
        wrap<&plat_ops::unlink>(o_.ops.unlink);
        wrap<&plat_ops::random>(o_.ops.random);
        wrap<&plat_ops::dir_writable>(o_.ops.dir_writable);
        wrap<&plat_ops::fchmod>(o_.ops.fchmod);
        wrap<&plat_ops::fchown>(o_.ops.fchown);
        wrap<&plat_ops::copy_xattrs>(o_.ops.copy_xattrs);
        wrap<&plat_ops::rename_exchange>(o_.ops.rename_exchange);
    }
    ~race() { current = nullptr; }
    race(const race&) = delete;
    race& operator=(const race&) = delete;
    bool edited() const { return calls_ > at_; }

   private:
    static inline race* current = nullptr;
    plat_override o_{plat_native};
    int at_;
    std::function<void()> edit_;
    int calls_ = 0;

    template <auto M, typename R, typename... A>
    static R ticked(A... a) {
        if (current->calls_++ == current->at_) current->edit_();
        return (plat_native.*M)(a...);
    }
    template <auto M, typename R, typename... A>
    static void wrap(R (*&slot)(A...)) {
        slot = &ticked<M, R, A...>;
    }
};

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
    std::string before;
    for (int i = 1; i <= 12; ++i) before += "line " + std::to_string(i) + "\n";
    before += "last";
    const std::vector<check_edit> edits{edit(2, 1, 2, 7, "LINE 2"), edit(13, 5, 13, 5, "\n")};
    EXPECT_EQ(check_unified_diff("S.ACT", before, edits),
              "--- S.ACT\n+++ S.ACT\n"
              "@@ -1,5 +1,5 @@\n line 1\n-line 2\n+LINE 2\n line 3\n line 4\n line 5\n"
              "@@ -10,4 +10,4 @@\n line 10\n line 11\n line 12\n-last\n\\ No newline at end of file\n+last\n");
    // Changes that come within twice the context share a hunk; a fix that
    // changes nothing shows nothing.
    EXPECT_EQ(check_unified_diff("S.ACT", before, {edit(3, 1, 3, 2, "L"), edit(8, 1, 8, 2, "L")}),
              "--- S.ACT\n+++ S.ACT\n"
              "@@ -1,11 +1,11 @@\n line 1\n line 2\n-line 3\n+Line 3\n line 4\n line 5\n line 6\n line 7\n"
              "-line 8\n+Line 8\n line 9\n line 10\n line 11\n");
    EXPECT_EQ(check_unified_diff("S.ACT", before, {edit(1, 1, 1, 2, "l")}), "");
    EXPECT_EQ(check_unified_diff("S.ACT", before, {}), "");
    // A name that a space, tab, newline, quote or control byte would split
    // is quoted as git quotes it; patch -p0 and git apply read it so.
    const std::vector<check_edit> one{edit(1, 1, 1, 2, "L")};
    struct {
        std::string name, header;
    } names[] = {
        {"a b.act", "\"a b.act\""},
        {"t\tab\nnl.act", "\"t\\tab\\nnl.act\""},
        {"q\"b\\s.act", "\"q\\\"b\\\\s.act\""},
        {std::string("c\x01\x7f.act"), "\"c\\001\\177.act\""},
        {"d\xc3\xa9j\xc3\xa0.act", "d\xc3\xa9j\xc3\xa0.act"},
    };
    for (const auto& n : names)
        EXPECT_EQ(check_unified_diff(n.name, before, one).substr(0, 10 + 2 * n.header.size()),
                  "--- " + n.header + "\n+++ " + n.header + "\n")
            << n.name;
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
                  "S.ACT: 2 actions counted, 2 compiled, 0 abandoned; 1 fault (0 errors, 1 warning); 0 actions affected; "
                  "compiled file 111 bytes\n");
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
        EXPECT_THROW(fix_in_process(dir / "d/S.ACT"), vkc_failure);
    }
    EXPECT_EQ(read_file(dir / "d/S.ACT"), fixable);
    EXPECT_EQ(snapshot(dir / "d").size(), 1u);
}

// What an editor's save keeps, --fix keeps: the owner and group, the
// extended attributes, the permissions; and what it cannot keep, it
// refuses, the source left as it was: a second name (hard link), a file
// rirevov cannot open for writing, an owner, attribute or permission the new
// file cannot be given, and a write that fails (with the system's reason).
TEST(VkcCheckFix, FixKeepsWhatASaveKeepsAndRefusesWhatItCannot) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX owners, links and extended attributes";
#else
    const std::string fixed = "List\nten\n10\n1\n2\nNOR\nwave at ev\nYou wave.\n\n\nTAL\nnod\nx\ny\nz\n";
    {
        TempDir dir;
        const std::string path = dir / "S.ACT";
        write_file(path, fixable);
        ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
        const bool root = ::geteuid() == 0;
        if (root) { ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0); }
        const bool xattrs = ::setxattr(path.c_str(), "user.origin", "editor", 6, 0) == 0;
        fix_in_process(path);
        EXPECT_EQ(read_file(path), fixed);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        if (root) { EXPECT_EQ(std::make_pair(st.st_uid, st.st_gid), std::make_pair(uid_t{1234}, gid_t{5678})); }
        if (xattrs) {
            char value[16] = {};
            EXPECT_EQ(::getxattr(path.c_str(), "user.origin", value, sizeof value), 6);
            EXPECT_STREQ(value, "editor");
        }
    }
    struct {
        const char* what;
        std::function<void(plat_override&)> fault;  // null: a second name instead
        std::string message;
    } refusals[] = {
        {"a second name", nullptr, "has 2 names (hard links), which a fixed copy would leave behind; nothing fixed"},
        {"write-protected",
         [](plat_override& o) {
             static const plat_ops* below;
             below = &o.outer();
             o.ops.open = [](const char* p, int flags, unsigned mode) {
                 if ((flags & O_ACCMODE) != O_RDONLY && std::string_view(p).ends_with("S.ACT"))
                     return errno = EACCES, -1;
                 return below->open(p, flags, mode);
             };
         },
         "is write-protected: rirevov cannot open it either; nothing fixed"},
        {"owner",  // a source of another owner (made by root), as an owner not root sees it
         [](plat_override& o) { o.ops.fchown = [](int, uint32_t, uint32_t) { return errno = EPERM, -1; }; },
         "cannot give the fixed file the source's owner and group (Operation not permitted); nothing fixed"},
        {"attributes", [](plat_override& o) { o.ops.copy_xattrs = [](int, int) { return errno = ENOTSUP, -1; }; },
         "cannot give the fixed file the source's extended attributes (Operation not supported); nothing fixed"},
        {"permissions", [](plat_override& o) { o.ops.fchmod = [](int, unsigned) { return errno = EPERM, -1; }; },
         "cannot give the fixed file the source's permissions (Operation not permitted); nothing fixed"},
        {"a write",
         [](plat_override& o) { o.ops.pwrite = [](int, const void*, size_t, uint64_t) -> long { return errno = EFBIG, -1; }; },
         "write error: File too large"},
    };
    for (const auto& r : refusals) {
        const bool owned = ::geteuid() == 0;
        if (std::string_view(r.what) == "owner" && !owned) continue;
        TempDir dir;
        const std::string path = dir / "S.ACT";
        write_file(path, fixable);
        if (owned) { ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0); }
        if (!r.fault) { ASSERT_EQ(::link(path.c_str(), (dir / "T.ACT").c_str()), 0); }
        try {
            plat_override o;
            if (r.fault) r.fault(o);
            fix_in_process(path);
            ADD_FAILURE() << r.what << ": fixed";
        } catch (const vkc_failure& e) {
            EXPECT_EQ(std::string(e.what()), r.message) << r.what;
        }
        EXPECT_EQ(read_file(path), fixable) << r.what;
        EXPECT_EQ(snapshot(dir.path).size(), r.fault ? 1u : 2u) << r.what << ": a temporary file left";
    }
#endif
}

// An editor saving the source while --fix runs, by rename (a new file under
// its name) or by writing it in place, at every call to the platform from
// the check's first look at the name to the last step of the replacement:
// the edit is never lost, nor are the fixes of the old text applied to it.
// The source ends as the edit (refused, or saved after the fix), or as the
// edit fixed when it came before the source was read.
TEST(VkcCheckFix, AnEditSavedWhileFixingIsNeverLostNorMangled) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows swaps no two names in one step: its rename follows the last look at the source";
#endif
    const std::string last = "NOR\nv\nr\ns\np";  // without its LF
    const std::string old_text = cfg + "NOR\nverbtoolong1\nr\ns\np\n" + last;
    const std::string edited = cfg + "NOR\nverbtoolong1\ngreetings and salutations\ns\np\n" + last;
    const std::string edited_fixed = cfg + "NOR\nverbtoolon\ngreetings and salutations\ns\np\n" + last + "\n";
    TempDir dir;
    const std::string path = dir / "S.ACT";
    for (const bool by_rename : {true, false}) {
        int refused = 0, fixed_edit = 0;
        for (int at = 0;; ++at) {
            write_file(path, old_text);
            race r(at, [&] {
                if (by_rename) {
                    write_file(dir / "S.ACT.saving", edited);
                    fs::rename(dir / "S.ACT.saving", path);
                } else {
                    write_file(path, edited);  // truncated and written: the same file
                }
            });
            bool threw = false;
            try {
                fix_in_process(path);
            } catch (const vkc_failure& e) {
                threw = true;
                EXPECT_EQ(std::string(e.what()), vkc_fail_text(vkc_fail::changed_while_checked));
            }
            if (!r.edited()) break;  // past the last call
            const std::string now = read_file(path);
            EXPECT_TRUE(now == edited || (now == edited_fixed && !threw))
                << (by_rename ? "rename" : "in place") << " at call " << at << ": " << now;
            refused += threw;
            fixed_edit += now == edited_fixed;
            EXPECT_EQ(snapshot(dir.path).size(), 1u) << "at call " << at;
        }
        EXPECT_GT(refused, 5) << by_rename;
        EXPECT_GT(fixed_edit, 0) << by_rename;
    }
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
