// The in-memory directory: an overlay serves its names from memory and
// hands every other name on to the real directory, which it never writes;
// an isolated one knows its own names only; a stop refuses reads; handles
// are counted, and a call on a closed one is a misuse; an overlay nests over
// an isolated directory; a file is known to be as it was put until it is
// written, truncated or renamed.
#include "memdir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support.h"

namespace {

// The bytes of `path` read through the table in use; "" when it cannot be
// opened or read.
std::string read_through(const std::string& path) {
    plat_file f(plat_open(path.c_str(), O_RDONLY, 0));
    if (!f.is_open()) return "";
    std::string bytes;
    char buf[7];  // short reads, so that positions count
    long got;
    while ((got = plat_read_at(f.fd(), buf, sizeof buf, bytes.size())) > 0)
        bytes.append(buf, static_cast<size_t>(got));
    return got == 0 ? bytes : "";
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    auto each = [](const char* name, void* ctx) {
        if (name[0] != '.') static_cast<std::vector<std::string>*>(ctx)->push_back(name);
    };
    if (plat->list_dir(dir.c_str(), each, &names) != 0) return {"(cannot list)"};
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Memdir, OverlayServesItsNamesAndLeavesTheRealDirectoryAsItWas) {
    TempDir dir;
    write_file(dir / "shadowed", "on disk");
    write_file(dir / "real", "real bytes");
    {
        memdir m(memdir::mode::overlay);
        m.install();
        m.put(dir / "shadowed", "in memory");
        const std::string text = "lent text";
        m.lend(dir / "lent", text);

        EXPECT_EQ(read_through(dir / "shadowed"), "in memory");
        EXPECT_EQ(read_through(dir / "lent"), "lent text");
        EXPECT_EQ(read_through(dir / "real"), "real bytes");
        EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"lent", "real", "shadowed"}));
        // The name resolver's letter-case search sees the names held.
        char resolved[plat_path_max + 1];
        ASSERT_TRUE(plat_resolve((dir / "LENT").c_str(), resolved));
        EXPECT_EQ(resolved, dir / "lent");

        // A lent file is read only; a new name is created on disk; a held
        // file renamed over a real one shadows it, in memory; a real file
        // renamed over a held name is seen there.
        errno = 0;
        EXPECT_LT(plat_open((dir / "lent").c_str(), O_RDWR, 0), 0);
        EXPECT_EQ(errno, EACCES);
        plat_file made(plat_create_new((dir / "made").c_str()));
        ASSERT_TRUE(made.is_open());
        ASSERT_TRUE(plat_write_at(made.fd(), "made", 4, 0, nullptr));
        made.close();
        ASSERT_TRUE(plat_rename((dir / "shadowed").c_str(), (dir / "real").c_str()));
        EXPECT_EQ(read_through(dir / "real"), "in memory");
        EXPECT_EQ(read_through(dir / "shadowed"), "on disk");
        ASSERT_TRUE(plat_rename((dir / "made").c_str(), (dir / "lent").c_str()));
        EXPECT_EQ(read_through(dir / "lent"), "made");
        EXPECT_EQ(m.open_handles(), 0u);
        EXPECT_EQ(m.fault(), nullptr);
    }
    EXPECT_EQ(plat, &plat_native);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"lent", "real", "shadowed"}));
    EXPECT_EQ(read_file(dir / "lent"), "made");
    EXPECT_EQ(read_file(dir / "real"), "real bytes");
    EXPECT_EQ(read_file(dir / "shadowed"), "on disk");
}

TEST(Memdir, IsolatedKnowsOnlyTheNamesOfItsOneDirectory) {
    TempDir dir;
    write_file(dir / "real", "real bytes");
    memdir m(memdir::mode::isolated);
    m.install();
    m.put("S.ACT", "source");
    m.lend("L.ACT", "lent");
    const struct {
        std::string path;
        int flags;
        int err;  // 0: opens
    } cases[] = {
        {"S.ACT", O_RDONLY, 0},
        {"s.act", O_RDONLY, ENOENT},  // names match byte for byte
        {"T.ACT", O_RDONLY, ENOENT},
        {"S.ACT", O_RDWR | O_CREAT | O_EXCL, EEXIST},
        {"L.ACT", O_RDWR, EACCES},
        {"d/T.ACT", O_RDWR | O_CREAT, ENOENT},
        {dir / "real", O_RDONLY, ENOENT},
        {dir / "new", O_RDWR | O_CREAT, ENOENT},
        {"N.VKC", O_RDWR | O_CREAT | O_EXCL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        plat_file f(plat_open(c.path.c_str(), c.flags, 0666));
        EXPECT_EQ(f.is_open(), c.err == 0);
        if (c.err) {
            EXPECT_EQ(errno, c.err);
        }
    }
    plat_stat st;
    EXPECT_FALSE(plat_exists((dir / "real").c_str(), &st));
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"(cannot list)"}));
    EXPECT_EQ(listing("."), (std::vector<std::string>{"L.ACT", "N.VKC", "S.ACT"}));
    EXPECT_NE(plat_dir_writable(dir.path.c_str()), 0);
    ASSERT_TRUE(plat_write_all(plat_stream::out, "printed", 7));
    EXPECT_EQ(m.console(), "printed");
    m.uninstall();
    EXPECT_EQ(m.file("N.VKC"), std::string_view());
    EXPECT_EQ(dir.list(), std::vector<std::string>{"real"});
    // A new install starts empty.
    m.install();
    EXPECT_FALSE(m.file("S.ACT"));
    EXPECT_EQ(m.console(), "");
}

TEST(Memdir, AReadAfterStopSaidYesIsRefusedAndStaysRefused) {
    TempDir dir;
    write_file(dir / "real", "real bytes");
    memdir m(memdir::mode::overlay);
    m.install();
    const std::string text = "0123456789";
    m.lend("text", text);
    int asked = 0;
    bool stop = false;
    m.stop_reads_when([&] {
        ++asked;
        return stop;
    });
    plat_file f(plat_open("text", O_RDONLY, 0));
    char buf[4];
    EXPECT_EQ(plat_read_at(f.fd(), buf, 4, 0), 4);
    EXPECT_FALSE(m.stopped());
    stop = true;
    errno = 0;
    EXPECT_EQ(plat_read_at(f.fd(), buf, 4, 4), -1);
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_TRUE(m.stopped());
    stop = false;
    EXPECT_EQ(plat_read_at(f.fd(), buf, 4, 4), -1);  // not asked again
    EXPECT_EQ(asked, 2);
    // Files it does not hold are read as ever.
    EXPECT_EQ(read_through(dir / "real"), "real bytes");
    EXPECT_EQ(asked, 2);
}

TEST(Memdir, HandlesAreCountedAndACallOnAClosedOneIsAMisuse) {
    for (const memdir::mode mode : {memdir::mode::isolated, memdir::mode::overlay}) {
        SCOPED_TRACE(mode == memdir::mode::overlay ? "overlay" : "isolated");
        memdir m(mode);
        m.install();
        m.put("a", "abc");
        const int fd = plat_open("a", O_RDWR, 0);
        const int second = plat_dup(fd);
        ASSERT_GE(second, 0);
        EXPECT_NE(second, fd);
        EXPECT_EQ(m.open_handles(), 2u);
        // Unlinked while open: the name goes, the bytes stay for the handles.
        ASSERT_TRUE(plat_unlink("a"));
        EXPECT_FALSE(m.file("a"));
        m.put("b", "new file");
        char buf[8];
        EXPECT_EQ(plat_read_at(second, buf, sizeof buf, 0), 3);
        plat_close(fd);
        EXPECT_TRUE(plat->fd_is_open(second));
        EXPECT_FALSE(plat->fd_is_open(fd));
        EXPECT_EQ(m.open_handles(), 1u);
        EXPECT_EQ(m.fault(), nullptr);

        errno = 0;
        EXPECT_EQ(plat_read_at(fd, buf, 1, 0), -1);
        EXPECT_EQ(errno, EBADF);
        ASSERT_NE(m.fault(), nullptr);
        EXPECT_STREQ(m.fault(), "read of a handle that is not open");
        plat_close(second);
        EXPECT_EQ(m.open_handles(), 0u);
        EXPECT_EQ(m.file("b"), "new file");
    }
}

// Read, or open for writing with nothing written, a file stays as put;
// written (even with its own bytes), truncated, renamed or made anew it does
// not; a name put again after its file went is as put.
TEST(Memdir, AFileIsAsPutUntilWrittenTruncatedOrRenamed) {
    memdir m(memdir::mode::isolated);
    m.install();
    for (const char* name : {"read", "opened", "written", "cut", "emptied", "renamed", "over", "gone"})
        m.put(name, "bytes");
    m.lend("lent", "lent bytes");
    EXPECT_EQ(read_through("read"), "bytes");
    EXPECT_EQ(read_through("lent"), "lent bytes");
    plat_close(plat_open("opened", O_RDWR, 0));
    {
        plat_file w(plat_open("written", O_RDWR, 0));
        size_t n = 0;
        ASSERT_TRUE(plat_write_at(w.fd(), "b", 1, 0, &n));
        plat_file t(plat_open("cut", O_RDWR, 0));
        ASSERT_TRUE(plat_truncate(t.fd(), 5));
    }
    plat_close(plat_open("emptied", O_WRONLY | O_TRUNC, 0));
    ASSERT_TRUE(plat_rename("renamed", "moved"));
    ASSERT_TRUE(plat_rename("over", "read2"));
    m.put("over", "again");  // put anew after its file went
    ASSERT_TRUE(plat_unlink("gone"));
    plat_close(plat_open("gone", O_RDWR | O_CREAT, 0644));
    const struct {
        const char* name;
        bool as_put;
    } cases[] = {{"read", true},     {"lent", true},     {"opened", true},   {"written", false},
                 {"cut", false},     {"emptied", false}, {"moved", false},   {"renamed", false},
                 {"read2", false},   {"over", true},     {"gone", false},    {"missing", false}};
    for (const auto& c : cases) EXPECT_EQ(m.as_put(c.name), c.as_put) << c.name;
    m.uninstall();
    m.install();
    EXPECT_FALSE(m.as_put("read"));  // a new install holds nothing
}

TEST(Memdir, AnOverlayNestsOverAnIsolatedDirectory) {
    memdir base(memdir::mode::isolated);
    base.install();
    base.put("below", "below bytes");
    const int below_fd = plat_open("below", O_RDONLY, 0);
    {
        memdir top(memdir::mode::overlay);
        top.install();
        top.put("above", "above bytes");
        EXPECT_EQ(read_through("above"), "above bytes");
        EXPECT_EQ(read_through("below"), "below bytes");
        char buf[5];
        EXPECT_EQ(plat_read_at(below_fd, buf, 5, 0), 5);  // a handle of the one below
        plat_file made(plat_create_new("made"));          // created below
        ASSERT_TRUE(plat_write_all(plat_stream::out, "x", 1));
        EXPECT_EQ(listing("."), (std::vector<std::string>{"above", "below", "made"}));
        EXPECT_EQ(top.open_handles(), 0u);
        EXPECT_EQ(base.open_handles(), 2u);
    }
    EXPECT_FALSE(base.file("above"));
    EXPECT_EQ(base.file("made"), std::string_view());
    EXPECT_EQ(base.console(), "x");
    plat_close(below_fd);
    EXPECT_EQ(base.open_handles(), 0u);
    EXPECT_EQ(base.fault(), nullptr);
}

}  // namespace
