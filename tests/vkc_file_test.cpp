// vkctool's input files: standard input read from descriptor 0 (a regular
// file in place, anything else copied, within a bound, into a temporary
// file whose directory is named when it fails), a non-blocking standard
// input waited on, and the names no file can have: a socket, an empty
// argument.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_override.h"
#include "platform.h"
#include "support.h"
#include "vkc_file.h"

namespace {

// Standard input as the platform table shows it, for one test: what fstat(0)
// says, how reads of it go, and how the temporary file's writes go.
struct FakeStdin {
    FakeStdin() {
        current = this;
        plat_ops& ops = over_.ops;
        ops.fstat = [](int fd, plat_stat* st) {
            if (fd != 0) return plat_native.fstat(fd, st);
            *st = current->st;
            return 0;
        };
        ops.input = [](void* buf, size_t n) { return current->input(buf, n); };
        ops.pwrite = [](int fd, const void* buf, size_t n, uint64_t pos) {
            return current->write ? current->write(n) : plat_native.pwrite(fd, buf, n, pos);
        };
        ops.open = [](const char* path, int flags, unsigned mode) {
            ++current->opens;
#ifdef _WIN32
            if (!(flags & O_TMPFILE)) current->opened_by_name = path;
#else
            if (!(flags & O_TMPFILE & ~O_DIRECTORY)) current->opened_by_name = path;
#endif
            return plat_native.open(path, flags, mode);
        };
    }
    ~FakeStdin() { current = nullptr; }
    FakeStdin(const FakeStdin&) = delete;
    FakeStdin& operator=(const FakeStdin&) = delete;

    // The message of the failure of vkc_stdin_open, or "" when it opens.
    std::string open_message(uint64_t* size = nullptr) {
        try {
            plat_stat got{};
            plat_file f = vkc_stdin_open(&got);
            if (size) *size = got.size;
            return "";
        } catch (const vkc_failure& e) {
            return e.what();
        }
    }

    plat_stat st{};  // a pipe: neither regular nor a directory
    std::function<long(void*, size_t)> input = [](void*, size_t) -> long { return 0; };
    std::function<long(size_t)> write;  // null: real writes
    int opens = 0;
    std::string opened_by_name;
    static FakeStdin* current;
    plat_override over_;
};
FakeStdin* FakeStdin::current = nullptr;

// Sets an environment variable for its lifetime.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        set(name, value);
    }
    ~ScopedEnv() { set(name_, had_ ? old_.c_str() : nullptr); }
    static void set(const char* name, const char* value) {
#ifdef _WIN32
        _putenv_s(name, value ? value : "");  // an empty value removes it
#else
        value ? setenv(name, value, 1) : unsetenv(name);
#endif
    }
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(VkcFile, StandardInputThatIsNotARegularFileIsCopiedWithinItsBound) {
    TempDir dir;
    write_file(dir / "a-file", "");
    const uint64_t max = vkc_stdin_max;
    const std::string bound = std::to_string(max);
    struct {
        const char* what;
        const char* tmpdir;      // TMPDIR, or null for unset
        uint64_t bytes;          // standard input's length
        int write_errno;         // of every write to the copy; 0: writes work
        int read_errno;          // of every read of standard input; 0: reads work
        std::string message;     // of the failure, or "" when it opens
    } cases[] = {
        {"exactly the bound", nullptr, max, 0, 0, ""},
        {"one byte past the bound", nullptr, max + 1, 0, 0,
         "standard input holds more than " + bound + " bytes, the most copied from a pipe; name the file instead"},
        {"a TMPDIR that does not exist", "/nonexistent-dir", 10, 0, 0,
         "cannot hold standard input in the temporary directory /nonexistent-dir (TMPDIR): No such file or "
         "directory"},
        {"a TMPDIR that is a file", nullptr, 10, 0, 0, ""},  // set below
        {"a temporary directory that is full", nullptr, 10, ENOSPC, 0,
         "cannot hold standard input in the temporary directory " + vkc_default_temp_dir() +
             ": No space left on device"},
        {"a read of standard input that fails", nullptr, 10, 0, EIO, "read error: Input/output error"},
    };
    cases[3].tmpdir = nullptr;
    const std::string file_dir = dir / "a-file";
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool is_file = std::string(c.what) == "a TMPDIR that is a file";
        if (is_file) c.message = "cannot hold standard input in the temporary directory " + file_dir +
                                 " (TMPDIR): Not a directory";
        ScopedEnv env("TMPDIR", is_file ? file_dir.c_str() : c.tmpdir);
        FakeStdin in;
        uint64_t left = c.bytes;
        const int read_errno = c.read_errno;
        in.input = [&left, read_errno](void*, size_t n) -> long {
            if (read_errno) return errno = read_errno, -1;
            const long k = static_cast<long>(std::min<uint64_t>(n, left));
            left -= static_cast<uint64_t>(k);
            return k;  // the bytes are left as they are: only the count matters
        };
        const int write_errno = c.write_errno;
        in.write = [write_errno](size_t n) -> long { return write_errno ? (errno = write_errno, -1) : long(n); };
        uint64_t size = 0;
        EXPECT_EQ(in.open_message(&size), c.message);
        if (c.message.empty()) {
            EXPECT_EQ(size, c.bytes);
        }
        EXPECT_EQ(in.opened_by_name, "");
    }
}

// A regular file on descriptor 0 is read there, from its first byte, and not
// opened again by name (which a user may not be allowed to do).
TEST(VkcFile, StandardInputThatIsARegularFileIsReadFromDescriptor0) {
    TempDir dir;
    write_file(dir / "in", "0123456789");
    const int fd = ::open((dir / "in").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const int saved0 = ::dup(0);
    ::dup2(fd, 0);
    ::close(fd);
    ASSERT_EQ(::lseek(0, 4, SEEK_SET), 4);  // read from the first byte all the same
    {
        FakeStdin in;
        in.over_.ops.fstat = plat_native.fstat;
        vkc_file_bytes bytes("-");
        char got[10];
        bytes.read(got, 10, 0);
        EXPECT_EQ(std::string(got, 10), "0123456789");
        EXPECT_EQ(in.opens, 0);
    }
    ::dup2(saved0, 0);
    ::close(saved0);
}

#ifdef _WIN32
TEST(VkcFile, ANonBlockingStandardInputIsWaitedOn) {
    GTEST_SKIP() << "a non-blocking pipe (O_NONBLOCK) is POSIX's: an anonymous pipe on Windows always blocks";
}
TEST(VkcFile, ASocketAndAnEmptyArgumentAreNamed) {
    GTEST_SKIP() << "a socket as a name in the file system is POSIX's";
}
#else
// A non-blocking pipe on standard input is waited on, not refused with
// "Resource temporarily unavailable".
TEST(VkcFile, ANonBlockingStandardInputIsWaitedOn) {
    const std::string sample = fixture("vkc/sample.vkc");
    for (const char* sub : {"dump", "check"}) {
        SCOPED_TRACE(sub);
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(p[0], 0);
            ::close(p[0]);
            ::close(p[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::alarm(20);
            ::execl(VKCTOOL_BIN, VKCTOOL_BIN, sub, "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(p[0]);
        ::usleep(200 * 1000);  // the tool meets an empty pipe first
        const std::string input = std::string(sub) == "dump" ? sample : "List\n1\n2\n3\n4\nNOR\nwave\na\nb\nc\n";
        ASSERT_EQ(::write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(p[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Names no file can be read under, in every subcommand: a socket is "not a
// regular file" (not "No such device or address"), an empty argument is
// named as empty.
TEST(VkcFile, ASocketAndAnEmptyArgumentAreNamed) {
    TempDir dir;
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (dir / "sock.act").c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"dump", "sock.act"}, "vkctool: sock.act: not a regular file\n"},
        {{"decompile", "sock.act"}, "vkctool: sock.act: not a regular file\n"},
        {{"check", "sock.act"}, "vkctool: sock.act: not a regular file\n"},
        {{"dump", ""}, "vkctool: \"\": an empty argument names no file\n"},
        {{"decompile", ""}, "vkctool: \"\": an empty argument names no file\n"},
        {{"check", ""}, "vkctool: \"\": an empty argument names no file\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_vkctool(c.args, dir.path);
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
    }
    ::close(s);
}
#endif

}  // namespace
