// Test support: temporary directories, files and fixtures, running the
// built rirevov and vkctool as processes, and a swapped platform table that
// captures the console and injects failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "plat_override.h"
#include "platform.h"

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
// True when an entry of any kind (a dangling link too) exists.
bool file_exists(const std::string& path);
// The bytes of a fixture in tests/data ("vkc/sample.vkc": in tests/data/vkc),
// and its path.
std::string fixture(const std::string& name);
std::string fixture_path(const std::string& name);
// With UPDATE_GOLDEN=1 in the environment, golden files are written anew
// instead of compared.
bool update_golden();

// A fresh temporary directory, removed with everything in it at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // The names in the directory, sorted.
    std::vector<std::string> list() const;
};

struct RunResult {
    std::string out;         // standard output (streamed: its first keep_out bytes)
    uint64_t out_bytes = 0;  // bytes written on standard output
    std::string err;         // standard error
    int status = -1;         // exit status, or -1 when not exited normally
    int signal = 0;          // the signal that ended it, or 0
    bool hung = false;       // ended by the alarm
    long max_rss_kib = 0;    // its peak memory (from its fork on: the test's own pages count)
    // Its peak memory after its exec (VmHWM, sampled every 10 ms while it
    // runs; 0 where not known): the program's own.
    long hwm_kib = 0;
    double cpu_s = 0;        // its CPU time, user and system
    double wall_s = 0;       // from its start to its end
    // With pieces and stream_out: (output bytes so far, seconds since the
    // first piece) after each chunk read, and when each piece was written.
    std::vector<std::pair<uint64_t, double>> out_times;
    std::vector<double> piece_times;
};

// How a built program is run: in `dir` (empty: this directory), standard
// input from `input` (bytes through a pipe) or from the file `input_file`
// (else /dev/null); standard output to a file read back, or to
// `output_file` (then `out` stays empty), or closed, or a pipe nobody reads
// (closed_pipe: a write fails with EPIPE or raises SIGPIPE), or streamed
// through a pipe and counted, keeping only its first `keep_out` bytes (a
// program may write more than a test should hold); a file-size limit and a
// limit of its address space (to make it run out of memory). The
// program ends itself with SIGALRM after `seconds` (the alarm survives the
// exec), so a hang fails the test instead of blocking it. On Windows
// (support_win32.cpp) a thread ends it when its time is up, and there are no
// file-size or address-space limits: a test that needs one is skipped there.
struct RunOptions {
    std::string dir;
    unsigned seconds = 60;
    const std::string* input = nullptr;
    std::string input_file;
    std::string output_file;
    bool close_stdout = false;
    bool closed_pipe = false;
    bool stream_out = false;
    size_t keep_out = SIZE_MAX;
    uint64_t fsize_limit = 0;  // 0: none
    uint64_t as_limit = 0;     // address space of the child (RLIMIT_AS); 0: none
    // Standard input through a pipe in these pieces, `gap_ms` apart (each
    // written whole before the pause), instead of `input`; with
    // stream_out, when each chunk of the output came is in out_times.
    const std::vector<std::string>* pieces = nullptr;
    unsigned gap_ms = 0;
};

// The cases of a table that cannot apply on this system (on Windows: POSIX
// permissions, symbolic links, names Windows cannot hold), each with why.
// A test whose table left some out ends skipped, naming them, once the
// other cases ran and were checked: SKIP_IF_LEFT_OUT at its end.
struct LeftOut {
    std::vector<std::string> cases;
    void add(const std::string& what, const std::string& why) { cases.push_back(what + " (" + why + ")"); }
    std::string said() const {
        std::string s = std::to_string(cases.size()) + " case(s) left out on this system:";
        for (const std::string& c : cases) s += " " + c + ";";
        return s;
    }
};
#define SKIP_IF_LEFT_OUT(left) \
    if (!(left).cases.empty()) GTEST_SKIP() << (left).said()

// Runs `binary` with `args` (program name not included).
RunResult run_program(const std::string& binary, const std::vector<std::string>& args, const RunOptions& how = {});

// The built rirevov, in `dir`.
RunResult run_tool(const std::string& dir, const std::vector<std::string>& args, unsigned seconds = 60);
// The built vkctool, in `dir` (empty: this directory).
RunResult run_vkctool(const std::vector<std::string>& args, const std::string& dir = "", unsigned seconds = 60);

// Compiles `source` with the built rirevov: writes it as S.ACT in `dir`, runs
// "rirevov S.ACT" there with its console thrown away and returns the bytes
// of S.VKC, which is then removed (so is the source).
std::string compile_with_rirevov(const std::string& dir, std::string_view source);

// Every entry under a directory (not following links), by relative path: the
// kind and, for files and links, the contents or the target.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& root);

// The banner every run prints first.
std::string banner();

// The compile of examples/SAMPLE.ACT (fixtures sample.out and sample.vkc):
// the console from the completion of the output's "Opening" line on, and
// the compiled file.
std::string sample_compile_console();
std::string sample_compiled();

// Swaps the platform table for the lifetime of the object: the console goes
// to `console`, and every file operation can be made to fail. Read and write
// calls are counted from 1. Runs rirevov in-process in a directory.
struct FakePlatform {
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // Decides each write call: -1 fails it, 0 lets it through, k > 0 lets
    // at most k bytes through. Receives the 1-based call number.
    std::function<long(int index, uint64_t pos, size_t n)> on_write;
    // Decides each read call: true fails it.
    std::function<bool(int index)> fail_read;
    bool fail_rename = false;
    bool fail_open_update = false;
    bool fail_create = false;
    bool tty = false;
    // Fails every list_dir call (name resolution then finds no other case).
    bool fail_list_dir = false;
    // Stands in for the system's identify when set: the file a rename or a
    // create reaches under a name, as Windows matches names.
    std::function<int(const char* path, plat_stat* st)> identify;
    // errno of a failing console write, or 0 when console writes work.
    int console_errno = 0;
    // The options run() compiles with.
    compile_options options;

    std::string console;
    std::string errors;  // standard error
    int console_writes = 0;
    // Called before each open (with its path) and each write, when set.
    std::function<void(const char* what)> before_op;
    int reads = 0;
    int writes = 0;
    int renames = 0;
    struct Write {
        uint64_t pos;
        size_t n;
        bool failed;
    };
    std::vector<Write> write_log;

    // Runs the tool in-process in `dir` with `args`; returns the console.
    std::string run(const std::string& dir, const std::vector<std::string>& args);

    static FakePlatform* current;

   private:
    plat_override over_;
};

// Fails write number k once (on == false) or from k on (on == true).
std::function<long(int, uint64_t, size_t)> fail_write_at(int k, bool from_on = false);

// For its lifetime, an open for writing fails on a file without a write
// permission bit, and creating, renaming or asking to write in a directory
// without one fails too, as for an ordinary user (the tests may run as root);
// every other call goes to the table in use before.
struct UserPermissions {
    UserPermissions();

   private:
    plat_override over_;
};
