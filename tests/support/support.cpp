#include "support.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "frontend.h"

namespace fs = std::filesystem;

namespace {

// Names are UTF-8 bytes, as the tools take them on every system (on Windows
// a narrow name would be read in the ANSI code page).
fs::path u8path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }
// The generic form separates names with "/" on every system, so expected names need only one
// spelling.
std::string u8name(const fs::path& p) {
    const std::u8string s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

std::string read_file(const std::string& path) {
    std::ifstream in(u8path(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // An empty file sets the fail bit of s, because nothing was inserted. That is harmless:
    // s.str() is still the right, empty result.
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(u8path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Any error while looking, such as a parent directory that may not be searched, also counts as not
// existing.
bool file_exists(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string fixture_path(const std::string& name) { return std::string(RIREVOV_TEST_DATA) + "/" + name; }
std::string fixture(const std::string& name) { return read_file(fixture_path(name)); }

bool update_golden() {
    // Only the exact value "1" turns this on; "0", "true" or an unset variable leave it off.
    const char* v = std::getenv("UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

#ifdef _WIN32
std::string make_temp_dir();  // support_win32.cpp
TempDir::TempDir() : path(make_temp_dir()) {}
#else
TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, so it needs this writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "rirevov-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}
#endif

// A test may have taken permissions away from the directory, which would stop the removal, so the
// owner's are added back first. Errors go to ec because a destructor must not throw.
TempDir::~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(u8name(e.path().filename()));
    // Directory iteration has no fixed order; sorting lets a test compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// The Windows runner is in support_win32.cpp.
namespace {

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

namespace {
// The peak memory of a running process after its exec, in KiB (0: unknown).
long vm_hwm_kib(pid_t pid, const std::string& binary) {
    // Before its exec, the child's memory is the test's.
    char exe[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t k = ::readlink(link.c_str(), exe, sizeof exe - 1);
    if (k <= 0) return 0;
    std::error_code ec;
    if (fs::path(std::string(exe, static_cast<size_t>(k))) != fs::weakly_canonical(fs::path(binary), ec)) return 0;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    const int fd = ::open(status.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    const char* at = std::strstr(buf, "VmHWM:");
    return at ? std::strtol(at + 6, nullptr, 10) : 0;
}
}  // namespace

RunResult run_program(const std::string& binary, const std::vector<std::string>& args, const RunOptions& how) {
    TempDir io;
    const bool out_to_file = !how.close_stdout && !how.closed_pipe && !how.stream_out;
    const std::string out_path = how.output_file.empty() ? io / "out" : how.output_file;
    // Every descriptor made here is closed in the child by its exec, but for
    // the ones moved to 0, 1 and 2. Standard error goes through a pipe: no
    // file-size limit applies to it.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (((how.input || how.pieces) && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        ((how.closed_pipe || how.stream_out) && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (how.closed_pipe) {
        // No reader from the start: every write fails with EPIPE.
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = how.input || how.pieces ? in_pipe[0]
                           : ::open(how.input_file.empty() ? "/dev/null" : how.input_file.c_str(), O_RDONLY);
        if (in < 0 || (!how.dir.empty() && ::chdir(how.dir.c_str()) != 0)) _exit(127);
        ::dup2(in, 0);
        if (how.close_stdout) {
            ::close(1);
        } else if (out_pipe[1] >= 0) {
            ::dup2(out_pipe[1], 1);
        } else {
            int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0) _exit(127);
            ::dup2(out, 1);
        }
        ::dup2(err_pipe[1], 2);
        if (how.fsize_limit) {
            rlimit lim{how.fsize_limit, how.fsize_limit};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (how.as_limit) {
            rlimit lim{how.as_limit, how.as_limit};
            ::setrlimit(RLIMIT_AS, &lim);
        }
        // As from a shell: a closed pipe ends the program unless it says
        // otherwise (this process ignores SIGPIPE while it feeds input).
        std::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::alarm(how.seconds);
        ::execv(binary.c_str(), argv.data());
        _exit(127);
    }
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
        // The child's ends.
        const int child_end = p == in_pipe ? 0 : 1;
        if (p[child_end] >= 0) ::close(p[child_end]);
        p[child_end] = -1;
    }
    RunResult r;
    // Input, standard output (when streamed) and standard error, all at
    // once: the program may stop reading early (a broken pipe is no error
    // here), or write much before it reads.
    std::string_view rest;
    size_t piece = 0;
    auto next_piece_at = std::chrono::steady_clock::now();
    if (how.pieces) {
        std::signal(SIGPIPE, SIG_IGN);
        ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
        if (how.pieces->empty()) {
            ::close(in_pipe[1]);
            in_pipe[1] = -1;
        }
    } else if (how.input) {
        rest = *how.input;
        std::signal(SIGPIPE, SIG_IGN);
        ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
        if (rest.empty()) {
            ::close(in_pipe[1]);
            in_pipe[1] = -1;
        }
    }
    static char buf[1 << 16];
    while (in_pipe[1] >= 0 || out_pipe[0] >= 0 || err_pipe[0] >= 0) {
        int timeout = -1;
        bool pausing = false;
        if (how.pieces && in_pipe[1] >= 0 && rest.empty()) {
            // Between pieces: the next one when its time comes.
            const auto now = std::chrono::steady_clock::now();
            if (now < next_piece_at) {
                pausing = true;
                timeout = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(next_piece_at - now).count() + 1);
            } else {
                r.piece_times.push_back(std::chrono::duration<double>(now - start).count());
                rest = (*how.pieces)[piece++];
                next_piece_at = now + std::chrono::milliseconds(how.gap_ms);
            }
        }
        pollfd p[3] = {{pausing ? -1 : in_pipe[1], POLLOUT, 0}, {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        r.hwm_kib = std::max(r.hwm_kib, vm_hwm_kib(pid, binary));
        if (::poll(p, 3, timeout < 0 || timeout > 10 ? 10 : timeout) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (p[0].revents) {
            const ssize_t n = ::write(in_pipe[1], rest.data(), std::min<size_t>(rest.size(), sizeof buf));
            if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
            const bool more = how.pieces && piece < how.pieces->size();
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || (rest.empty() && !more)) {
                ::close(in_pipe[1]);
                in_pipe[1] = -1;
            }
        }
        for (int i : {1, 2}) {
            if (!p[i].revents) continue;
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(p[i].fd);
                (i == 1 ? out_pipe[0] : err_pipe[0]) = -1;
                continue;
            }
            const size_t got = static_cast<size_t>(n);
            if (i == 2) {
                r.err.append(buf, got);
            } else {
                r.out_bytes += got;
                if (r.out.size() < how.keep_out) r.out.append(buf, std::min(got, how.keep_out - r.out.size()));
                if (how.pieces)
                    r.out_times.emplace_back(
                        r.out_bytes,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
        }
    }
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu_s = seconds_of(ru.ru_utime) + seconds_of(ru.ru_stime);
    r.max_rss_kib = ru.ru_maxrss;
    if (out_to_file && how.output_file.empty()) {
        r.out = read_file(out_path);
        r.out_bytes = r.out.size();
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.hung = r.signal == SIGALRM;
    return r;
}
#endif

RunResult run_tool(const std::string& dir, const std::vector<std::string>& args, unsigned seconds) {
    RunOptions how;
    how.dir = dir;
    how.seconds = seconds;
    return run_program(RIREVOV_BIN, args, how);
}

RunResult run_vkctool(const std::vector<std::string>& args, const std::string& dir, unsigned seconds) {
    RunOptions how;
    how.dir = dir;
    how.seconds = seconds;
    return run_program(VKCTOOL_BIN, args, how);
}

std::string compile_with_rirevov(const std::string& dir, std::string_view source) {
    const std::string src = dir + "/S.ACT", out = dir + "/S.VKC";
    write_file(src, source);
    // Leftovers of an earlier compile are removed so that the bytes read below can only come from
    // this run. The error code makes a missing file no failure.
    std::error_code ec;
    fs::remove(out, ec);
    fs::remove(dir + "/S.BAK", ec);
    RunOptions how;
    how.dir = dir;
    how.output_file = "/dev/null";
    if (run_program(RIREVOV_BIN, {"S.ACT"}, how).status != 0) throw std::runtime_error("rirevov failed");
    // A run that exits with 0 but leaves no S.VKC yields an empty string, not an exception.
    std::string bytes = file_exists(out) ? read_file(out) : std::string();
    fs::remove(out, ec);
    fs::remove(src, ec);
    return bytes;
}

Snapshot snapshot(const std::string& root) {
    Snapshot s;
    for (const auto& e : fs::recursive_directory_iterator(u8path(root))) {
        std::string rel = u8name(e.path().lexically_relative(u8path(root)));
        switch (fs::symlink_status(e.path()).type()) {
            case fs::file_type::directory:
                s[rel] = "dir";
                break;
            case fs::file_type::regular:
                // The prefix keeps kinds apart: a file holding the text "dir" is recorded as
                // "file:dir" and cannot equal a directory.
                s[rel] = "file:" + read_file(u8name(e.path()));
                break;
            case fs::file_type::symlink:
                s[rel] = "link:" + fs::read_symlink(e.path()).string();
                break;
            // Only the kind is noted, as opening a fifo to read would block until a writer came.
            case fs::file_type::fifo:
                s[rel] = "fifo";
                break;
            default:
                s[rel] = "other";
                break;
        }
    }
    return s;
}

std::string banner() { return "\nRIREVOV - Action Compiler for VESK 2.00.\n\n"; }

std::string sample_compile_console() {
    const std::string whole = fixture("sample.out");
    const std::string opening = "Opening SAMPLE.VKC...";
    return whole.substr(whole.find(opening) + opening.size());
}

std::string sample_compiled() { return fixture("sample.vkc"); }

FakePlatform* FakePlatform::current = nullptr;

FakePlatform::FakePlatform() : over_(plat_native) {
    current = this;
    plat_ops& ops = over_.ops;
    ops.open = [](const char* path, int flags, unsigned mode) -> int {
        FakePlatform* f = current;
        if (f->before_op) f->before_op(path);
        if ((flags & O_CREAT) ? f->fail_create : f->fail_open_update) {
            errno = EACCES;
            return -1;
        }
        return plat_native.open(path, flags, mode);
    };
    ops.identify = [](const char* path, plat_stat* st) -> int {
        FakePlatform* f = current;
        if (f->identify) return f->identify(path, st);
        if (plat_native.identify) return plat_native.identify(path, st);
        if (plat_native.lstat(path, st) == 0) return 0;
        errno = ENOENT;
        return -1;
    };
    ops.pread = [](int fd, void* buf, size_t n, uint64_t pos) -> long {
        FakePlatform* f = current;
        int index = ++f->reads;
        if (f->fail_read && f->fail_read(index)) {
            errno = EIO;
            return -1;
        }
        return plat_native.pread(fd, buf, n, pos);
    };
    ops.pwrite = [](int fd, const void* buf, size_t n, uint64_t pos) -> long {
        FakePlatform* f = current;
        if (f->before_op) f->before_op("write");
        int index = ++f->writes;
        long verdict = f->on_write ? f->on_write(index, pos, n) : 0;
        if (verdict < 0) {
            f->write_log.push_back({pos, n, true});
            errno = EIO;
            return -1;
        }
        if (verdict > 0 && static_cast<size_t>(verdict) < n) n = static_cast<size_t>(verdict);
        f->write_log.push_back({pos, n, false});
        return plat_native.pwrite(fd, buf, n, pos);
    };
    ops.rename = [](const char* from, const char* to) -> int {
        FakePlatform* f = current;
        ++f->renames;
        if (f->fail_rename) {
            errno = EXDEV;
            return -1;
        }
        return plat_native.rename(from, to);
    };
    ops.console = [](const void* buf, size_t n) -> long {
        ++current->console_writes;
        if (current->console_errno) {
            errno = current->console_errno;
            return -1;
        }
        current->console.append(static_cast<const char*>(buf), n);
        return static_cast<long>(n);
    };
    ops.error_out = [](const void* buf, size_t n) -> long {
        current->errors.append(static_cast<const char*>(buf), n);
        return static_cast<long>(n);
    };
    ops.list_dir = [](const char* dir, void (*each)(const char*, void*), void* ctx) -> int {
        if (current->fail_list_dir) {
            errno = EACCES;
            return -1;
        }
        return plat_native.list_dir(dir, each, ctx);
    };
    ops.console_is_tty = []() { return current->tty; };
}

// over_ is the last member and so is destroyed first, while the strings and hooks still exist.
FakePlatform::~FakePlatform() { current = nullptr; }

std::string FakePlatform::run(const std::string& dir, const std::vector<std::string>& args) {
    std::string cwd = fs::current_path().string();
    // The working directory belongs to the whole process, so nothing else may depend on it until
    // it is put back below.
    fs::current_path(dir);
    std::vector<std::string> storage = {"rirevov"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Taken only once storage is complete, as growing it could move the strings these pointers
    // refer to.
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Only the console starts afresh. Call counters, write_log and errors carry on from one run to
    // the next, so call numbers count from the object's construction.
    console.clear();
    rirevov_main(static_cast<int>(storage.size()), argv.data(), options);
    fs::current_path(cwd);
    return console;
}

std::function<long(int, uint64_t, size_t)> fail_write_at(int k, bool from_on) {
    return [k, from_on](int index, uint64_t, size_t) -> long {
        // With k 3, writes 1 and 2 pass and 3 fails; write 4 passes again unless from_on is set.
        return (index == k || (from_on && index > k)) ? -1 : 0;
    };
}

namespace {
const plat_ops* user_inner = nullptr;

bool without_write_bit(const std::string& path) {
    struct stat st;
    // Looks for a write bit of owner, group or others: 0444 has none, 0644 has one. A missing path
    // gives false, leaving the decision to the check on its directory.
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// The directory holding `path`.
std::string dir_of(const char* path) {
    const std::string p = fs::path(path).parent_path().string();
    // A bare name has an empty parent path, which stands for the current directory.
    return p.empty() ? "." : p;
}

int refuse() {
    errno = EACCES;
    return -1;
}

int user_open(const char* path, int flags, unsigned mode) {
    // The access mode is a field to be masked out, not a flag: O_RDONLY has no bit of its own to
    // test.
    if ((flags & O_ACCMODE) != O_RDONLY && without_write_bit(path)) return refuse();
    // The directory matters only when an entry would be added; O_CREAT on an existing file just
    // opens it.
    if ((flags & O_CREAT) && !file_exists(path) && without_write_bit(dir_of(path))) return refuse();
    return user_inner->open(path, flags, mode);
}

int user_rename(const char* from, const char* to) {
    // A rename changes both directories, while the permission bits of the file itself play no
    // part.
    if (without_write_bit(dir_of(from)) || without_write_bit(dir_of(to))) return refuse();
    return user_inner->rename(from, to);
}

int user_dir_writable(const char* dir) {
    if (without_write_bit(dir)) return refuse();
    return user_inner->dir_writable(dir);
}
}  // namespace

UserPermissions::UserPermissions() {
    // Stored before the entries are replaced, since each of them passes permitted calls on through
    // it.
    user_inner = &over_.outer();
    over_.ops.open = user_open;
    over_.ops.rename = user_rename;
    over_.ops.dir_writable = user_dir_writable;
}
