// An output replaced whole or not at all: `vkctool decompile -o` of a 20 MB
// compiled file killed at random moments leaves the old file byte for byte
// or the whole new source, never a file cut short; SIGINT, SIGTERM and
// SIGHUP remove the temporary file; leftovers of SIGKILL never block a later
// run; two runs at once leave the whole source of one of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "vkc_replace.h"

namespace {

#ifndef _WIN32
// Starts vkctool with `args` in `dir`, its output thrown away.
pid_t start_vkctool(const std::string& dir, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(VKCTOOL_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::alarm(60);
        ::execv(VKCTOOL_BIN, argv.data());
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

#endif

// A source of `actions` groups, its texts numbered, so that any two cuts of
// its decompile differ.
std::string big_source(int actions) {
    std::string s = "Big list\r\n1\r\n2\r\n3\r\n4\r\n";
    for (int i = 0; i < actions; ++i) {
        const std::string n = std::to_string(i);
        s += std::string(i % 2 ? "NOR" : "TAL") + "\r\nv" + n + "\r\nYou do thing number " + n +
             " with some text.\r\ndoes thing " + n + ".\r\n" + (i % 3 ? "they do thing " + n + " together." : "N/A") +
             "\r\n";
    }
    return s;
}

// The temporary files left in `dir`.
std::vector<std::string> temporaries(const TempDir& dir) {
    std::vector<std::string> t;
    for (const std::string& name : dir.list())
        if (name.find(".vkctool-") != std::string::npos) t.push_back(name);
    return t;
}

#ifdef _WIN32
TEST(VkcReplace, AKilledDecompileLeavesTheOldFileOrTheWholeSource) {
    GTEST_SKIP() << "ends runs by POSIX signals at random moments; Windows has none (its counterpart, the console "
                    "control handler, needs a console the runs do not have)";
}
#else
TEST(VkcReplace, AKilledDecompileLeavesTheOldFileOrTheWholeSource) {
    TempDir dir;
    const std::string source = big_source(150000);  // a compiled file of some 15 MB
    write_file(dir / "BIG.ACT", source);
    ASSERT_EQ(run_tool(dir.path, {"BIG.ACT"}).status, 0);
    std::filesystem::remove(dir / "BIG.ACT");
    const std::string old = "the old file\n";
    // How long a whole run takes, to kill the others anywhere within it.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_vkctool(dir.path, {"decompile", "BIG.VKC", "-o", "whole.act"})), 0);
    const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - t0)
                              .count();
    ASSERT_EQ(read_file(dir / "whole.act"), source);

    std::mt19937 random(20261214);
    const int signals[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
    int killed_midway = 0;
    for (int run = 0; run < 12; ++run) {
        const int sig = signals[run % 4];
        const bool force = run % 3 != 0;
        SCOPED_TRACE("run " + std::to_string(run) + ", signal " + std::to_string(sig) + (force ? ", --force" : ""));
        std::filesystem::remove(dir / "out.act");
        if (force) write_file(dir / "out.act", old);
        const std::vector<std::string> left_before = temporaries(dir);  // by SIGKILL
        std::vector<std::string> args{"decompile", "BIG.VKC", "-o", "out.act"};
        if (force) args.push_back("--force");
        const pid_t pid = start_vkctool(dir.path, args);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % (whole_ms + 20)));
        ::kill(pid, sig);
        const int status = wait_for(pid);
        if (WIFSIGNALED(status)) ++killed_midway;
        // The target is the old file (or absent) or the whole source.
        if (file_exists(dir / "out.act")) {
            const std::string got = read_file(dir / "out.act");
            EXPECT_TRUE(got == source || (force && got == old)) << "a file of " << got.size() << " bytes";
        } else {
            EXPECT_FALSE(force);
        }
        if (sig != SIGKILL) {
            EXPECT_EQ(temporaries(dir), left_before);
        }
    }
    EXPECT_GT(killed_midway, 0);  // the kills did not all come too late
    // What SIGKILL left behind does not stand in the way of a later run.
    ASSERT_EQ(wait_for(start_vkctool(dir.path, {"decompile", "BIG.VKC", "-o", "out.act", "--force"})), 0);
    EXPECT_EQ(read_file(dir / "out.act"), source);
}
#endif

TEST(VkcReplace, TwoRunsAtOnceLeaveTheWholeSourceOfOne) {
    TempDir dir;
    std::string sources[2] = {big_source(8000), big_source(8001)};
    write_file(dir / "A.ACT", sources[0]);
    write_file(dir / "B.ACT", sources[1]);
    ASSERT_EQ(run_tool(dir.path, {"A.ACT"}).status, 0);
    ASSERT_EQ(run_tool(dir.path, {"B.ACT"}).status, 0);
    for (int pair = 0; pair < 20; ++pair) {
        SCOPED_TRACE(pair);
#ifdef _WIN32
        // Each run waited on by a thread of its own.
        int status[2] = {-1, -1};
        std::string errs[2];
        std::thread a([&] {
            const RunResult r = run_vkctool({"decompile", "A.VKC", "-o", "out.act", "--force"}, dir.path);
            status[0] = r.status;
            errs[0] = r.err;
        });
        std::thread b([&] {
            const RunResult r = run_vkctool({"decompile", "B.VKC", "-o", "out.act", "--force"}, dir.path);
            status[1] = r.status;
            errs[1] = r.err;
        });
        a.join();
        b.join();
        EXPECT_EQ(status[0], 0) << errs[0];
        EXPECT_EQ(status[1], 0) << errs[1];
#else
        const pid_t a = start_vkctool(dir.path, {"decompile", "A.VKC", "-o", "out.act", "--force"});
        const pid_t b = start_vkctool(dir.path, {"decompile", "B.VKC", "-o", "out.act", "--force"});
        EXPECT_EQ(wait_for(a), 0);
        EXPECT_EQ(wait_for(b), 0);
#endif
        const std::string got = read_file(dir / "out.act");
        EXPECT_TRUE(got == sources[0] || got == sources[1]) << "a file of " << got.size() << " bytes";
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// In-process: a replacement not committed leaves the target as it was and
// no temporary file; one committed puts the content in place.
TEST(VkcReplace, OnlyACommittedReplacementReachesTheTarget) {
    TempDir dir;
    write_file(dir / "t", "old");
    {
        vkc_replacement r(dir / "t");
        ASSERT_EQ(::write(r.fd(), "new", 3), 3);
        EXPECT_EQ(dir.list().size(), 2u);  // the target and the temporary file
    }
    EXPECT_EQ(read_file(dir / "t"), "old");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"t"});
    {
        vkc_replacement r(dir / "t");
        ASSERT_EQ(::write(r.fd(), "new", 3), 3);
        EXPECT_TRUE(r.commit());
    }
    EXPECT_EQ(read_file(dir / "t"), "new");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"t"});
}

// The temporary name fits beside a target whose name has the 255 bytes a
// name may have: the target's part of it is cut, never inside a UTF-8
// sequence.
TEST(VkcReplace, TheTemporaryNameFitsBesideTheLongestNames) {
    std::string two_byte;
    for (int i = 0; i < 127; ++i) two_byte += "\xc3\xa9";  // 254 bytes of é
    for (const std::string& name : {std::string(237, 'n'), std::string(238, 'n'), std::string(255, 'n'),
                                    two_byte + "x", "x" + two_byte}) {
        TempDir dir;
        vkc_replacement r(dir / name);
        const std::vector<std::string> during = dir.list();
        ASSERT_EQ(during.size(), 1u) << name.size();
        const std::string& temp = during[0];
        EXPECT_LE(temp.size(), 255u);
        // The cut leaves whole characters: what follows the kept part is the
        // temporary's own ASCII suffix.
        const size_t suffix = temp.rfind(".vkctool-");
        ASSERT_NE(suffix, std::string::npos);
        EXPECT_EQ(name.compare(0, suffix - 1, temp, 1, suffix - 1), 0);
        EXPECT_NE(static_cast<unsigned char>(name[suffix - 1]) & 0xC0, 0x80u) << "cut inside a sequence";
        ASSERT_EQ(::write(r.fd(), "new", 3), 3);
        EXPECT_TRUE(r.commit());
        EXPECT_EQ(read_file(dir / name), "new");
        EXPECT_EQ(dir.list(), std::vector<std::string>{name});
    }
}

// A replacement that may not replace (decompile -o without --force) leaves
// a file that appeared under the name while it was written: of two runs
// that both found no file, the second fails instead of replacing the first.
TEST(VkcReplace, AReplacementThatMayNotReplaceLeavesAFileMadeMeanwhile) {
    TempDir dir;
    vkc_replacement first(dir / "t"), second(dir / "t");
    ASSERT_EQ(::write(first.fd(), "one", 3), 3);
    ASSERT_EQ(::write(second.fd(), "two", 3), 3);
    EXPECT_TRUE(first.commit(false));
    errno = 0;
    EXPECT_FALSE(second.commit(false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(dir / "t"), "one");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"t"});
}

}  // namespace
