// Positioned writes: short writes carried on, and a call that writes nothing
// counted as a failure; the console and standard error written whole; holds
// of interrupts that nest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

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

}  // namespace
