// Positioned writes: short writes carried on, and a call that writes nothing
// counted as a failure; the console and standard error written whole; holds
// of interrupts that nest; a rename that replaces nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "platform.h"
#include "support.h"

namespace {

TEST(Platform, ShortWritesGoOnAndAWriteOfNothingFails) {
    TempDir dir;
    int fd = ::open((dir / "f").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    FakePlatform fake;
    fake.on_write = [](int index, uint64_t, size_t) -> long { return index <= 3 ? 3 : 0; };
    size_t written = 0;
    EXPECT_TRUE(plat_write_at(fd, "abcdefghij", 10, 2, &written));
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(fake.writes, 4);  // 3 + 3 + 3 + 1 bytes
    EXPECT_EQ(read_file(dir / "f"), std::string("\0\0abcdefghij", 12));

    // A call that stores nothing without an error ends the write as failed.
    {
        plat_override over;
        over.ops.pwrite = [](int, const void*, size_t, uint64_t) -> long { return 0; };
        EXPECT_FALSE(plat_write_at(fd, "xy", 2, 0, &written));
        EXPECT_EQ(written, 0u);
    }
    ::close(fd);
}

TEST(Platform, NameResolutionRefusesANameItCannotHold) {
    char out[plat_path_max + 1];
    const std::string fits(plat_path_max, 'a');
    EXPECT_TRUE(plat_resolve(fits.c_str(), out));
    EXPECT_EQ(std::string(out), fits);
    const std::string too_long(plat_path_max + 1, 'a');
    EXPECT_FALSE(plat_resolve(too_long.c_str(), out));
}

#ifndef _WIN32
// A hold inside a hold (a commit that clears the pending name) leaves the
// interrupts held until the outer one ends, and one the caller had blocked
// already stays blocked.
TEST(Platform, HeldInterruptsNestAndKeepWhatTheCallerBlocked) {
    auto blocked = [](int sig) {
        sigset_t now;
        sigprocmask(SIG_BLOCK, nullptr, &now);
        return sigismember(&now, sig) == 1;
    };
    sigset_t hup, saved;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hup, &saved);
    {
        const plat_interrupts_held outer;
        {
            const plat_interrupts_held inner;
            EXPECT_TRUE(blocked(SIGINT) && blocked(SIGTERM));
        }
        EXPECT_TRUE(blocked(SIGINT) && blocked(SIGTERM));
    }
    EXPECT_FALSE(blocked(SIGINT) || blocked(SIGTERM));
    EXPECT_TRUE(blocked(SIGHUP));
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}
#endif

// A rename that must not replace: the file moves to a free name, and a
// name that exists (a file, or a dangling link) is left as it was, EEXIST.
TEST(Platform, RenameNoReplaceMovesOnlyToAFreeName) {
    TempDir dir;
    write_file(dir / "a", "one");
    write_file(dir / "b", "two");
    std::vector<const char*> taken_names = {"b"};
#ifndef _WIN32
    // Windows makes a link only for a user allowed to.
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    taken_names.push_back("dangling");
#endif
    for (const char* taken : taken_names) {
        SCOPED_TRACE(taken);
        errno = 0;
        EXPECT_EQ(plat_native.rename_noreplace((dir / "a").c_str(), (dir / taken).c_str()), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_file(dir / "a"), "one");
    }
    EXPECT_EQ(read_file(dir / "b"), "two");
    EXPECT_EQ(plat_native.rename_noreplace((dir / "a").c_str(), (dir / "c").c_str()), 0);
    EXPECT_EQ(read_file(dir / "c"), "one");
    plat_stat st;
    EXPECT_FALSE(plat_exists((dir / "a").c_str(), &st));
}

}  // namespace
