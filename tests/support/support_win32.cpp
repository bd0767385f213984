// Test support on Windows: the process runner on CreateProcessW (standard
// input from a pipe fed by a thread or from a file; standard output to a
// file, closed, a pipe nobody reads or a pipe read by a thread; standard
// error through a pipe; its time limit kept by a thread that ends it), and
// the temporary directory. A process has no file-size or address-space limit
// on Windows: the tests that need one are skipped there.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;

namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// One argument quoted for the command line as the C runtime splits it:
// backslashes doubled before a quote, quotes escaped.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++slashes;
        if (i == arg.size()) {
            cmd.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            cmd.append(slashes * 2 + 1, L'\\');
            cmd += L'"';
        } else {
            cmd.append(slashes, L'\\');
            cmd += arg[i];
        }
    }
    cmd += L'"';
}

struct handle {
    HANDLE h = nullptr;
    handle() = default;
    explicit handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
    ~handle() { reset(); }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    void reset(HANDLE x = nullptr) {
        if (h) CloseHandle(h);
        h = x == INVALID_HANDLE_VALUE ? nullptr : x;
    }
};

// A file opened for the child to inherit.
HANDLE inheritable_file(const std::string& path, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const std::wstring name = path == "/dev/null" ? L"NUL" : wide(path);
    HANDLE h = CreateFileW(name.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           write ? CREATE_ALWAYS : OPEN_EXISTING,
                           write ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS,  // a folder too, as input
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    return h;
}

// A pipe whose one end (`child_reads`: the read end) the child inherits.
void make_pipe(handle& ours, handle& theirs, bool child_reads) {
    HANDLE r, w;
    if (!CreatePipe(&r, &w, nullptr, 1 << 16)) throw std::runtime_error("CreatePipe failed");
    ours.reset(child_reads ? w : r);
    theirs.reset(child_reads ? r : w);
    SetHandleInformation(theirs.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

std::string make_temp_dir() {
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int i = 0; i < 100; ++i) {
        const fs::path p = fs::temp_directory_path() / ("rirevov-test-" + std::to_string(rng() % 1000000000));
        std::error_code ec;
        if (fs::create_directory(p, ec)) return p.generic_string();  // "/" between names, as the tools join them
    }
    throw std::runtime_error("cannot make a temporary directory");
}

RunResult run_program(const std::string& binary, const std::vector<std::string>& args, const RunOptions& how) {
    // The tests that set these limits are skipped on Windows before they run.
    if (how.fsize_limit) throw std::runtime_error("Windows has no file-size limit for a process");
    if (how.as_limit) throw std::runtime_error("Windows has no address-space limit for a process");
    TempDir io;
    const bool out_to_file = !how.close_stdout && !how.closed_pipe && !how.stream_out;
    const std::string out_path = how.output_file.empty() ? io / "out" : how.output_file;

    handle in_ours, in_theirs, out_ours, out_theirs, err_ours, err_theirs;
    if (how.input)
        make_pipe(in_ours, in_theirs, true);
    else
        in_theirs.reset(inheritable_file(how.input_file.empty() ? "/dev/null" : how.input_file, false));
    make_pipe(err_ours, err_theirs, false);
    if (how.closed_pipe || how.stream_out) {
        make_pipe(out_ours, out_theirs, false);
        // No reader from the start: every write fails.
        if (how.closed_pipe) out_ours.reset();
    } else if (!how.close_stdout) {
        out_theirs.reset(inheritable_file(out_path, true));
    }

    std::wstring cmd;
    append_quoted(cmd, wide(binary));
    for (const std::string& a : args) {
        cmd += L' ';
        append_quoted(cmd, wide(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_theirs.h;
    // Closed: no handle (a null one Wine replaces with its own standard
    // output).
    si.hStdOutput = how.close_stdout ? INVALID_HANDLE_VALUE : out_theirs.h;
    si.hStdError = err_theirs.h;
    PROCESS_INFORMATION pi{};
    const std::wstring dir = wide(how.dir);
    const auto start = std::chrono::steady_clock::now();
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &si, &pi))
        throw std::runtime_error("cannot start " + binary);
    handle process(pi.hProcess), thread(pi.hThread);
    in_theirs.reset();
    out_theirs.reset();
    err_theirs.reset();

    RunResult r;
    // The input fed, and standard output read when streamed, each by a
    // thread of its own while standard error is read here: the program may
    // stop reading early (no error here), or write much before it reads.
    std::thread feeder, out_reader;
    if (how.input) {
        feeder = std::thread([&in_ours, &how] {
            std::string_view rest = *how.input;
            while (!rest.empty()) {
                DWORD put = 0;
                const DWORD n = static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 16));
                if (!WriteFile(in_ours.h, rest.data(), n, &put, nullptr) || put == 0) break;
                rest.remove_prefix(put);
            }
            in_ours.reset();
        });
    }
    if (how.stream_out) {
        out_reader = std::thread([&out_ours, &how, &r] {
            static char buf[1 << 16];
            DWORD got;
            while (ReadFile(out_ours.h, buf, sizeof buf, &got, nullptr) && got > 0) {
                r.out_bytes += got;
                if (r.out.size() < how.keep_out) r.out.append(buf, std::min<size_t>(got, how.keep_out - r.out.size()));
            }
        });
    }
    // The program's end, or its time being up: then it is ended, and its
    // pipes reach their end.
    bool hung = false;
    std::thread timer([&] {
        if (WaitForSingleObject(process.h, how.seconds * 1000) == WAIT_TIMEOUT) {
            hung = true;
            TerminateProcess(process.h, 1);
        }
    });
    char buf[4096];
    DWORD got;
    while (ReadFile(err_ours.h, buf, sizeof buf, &got, nullptr) && got > 0) r.err.append(buf, got);
    timer.join();
    if (feeder.joinable()) feeder.join();
    if (out_reader.joinable()) out_reader.join();
    WaitForSingleObject(process.h, INFINITE);
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    PROCESS_MEMORY_COUNTERS mem{};
    if (K32GetProcessMemoryInfo(process.h, &mem, sizeof mem))
        r.max_rss_kib = static_cast<long>(mem.PeakWorkingSetSize / 1024);
    FILETIME created, ended, kernel, user;
    if (GetProcessTimes(process.h, &created, &ended, &kernel, &user)) {
        auto seconds = [](const FILETIME& t) {
            return static_cast<double>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 1e7;
        };
        r.cpu_s = seconds(kernel) + seconds(user);
    }
    if (out_to_file && how.output_file.empty()) {
        r.out = read_file(out_path);
        r.out_bytes = r.out.size();
    }
    r.hung = hung;
    r.status = hung ? -1 : static_cast<int>(code);
    return r;
}
