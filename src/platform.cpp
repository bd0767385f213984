// The platform layer: the POSIX table, and what both systems share (the name
// resolver, the checked reads and writes, the console's writes); the Win32
// table is in platform_win32.cpp.
#include "platform.h"

#include <fcntl.h>

#ifndef _WIN32
#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ascii.h"

#ifndef _WIN32
namespace {

// Opens with close-on-exec, so a program started later does not inherit the file, and with
// O_NOCTTY, so that opening a terminal cannot make it the controlling one. A call interrupted by a
// signal is made again.
int posix_open(const char* path, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The position is passed with each call, so the descriptor's own offset is neither used nor moved.
// A short count is handed back as it is; only EINTR is retried.
long posix_pread(int fd, void* buf, size_t n, uint64_t pos) {
    ssize_t r;
    do {
        r = ::pread(fd, buf, n, static_cast<off_t>(pos));
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

long posix_pwrite(int fd, const void* buf, size_t n, uint64_t pos) {
    ssize_t r;
    do {
        r = ::pwrite(fd, buf, n, static_cast<off_t>(pos));
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

// Not retried on EINTR, unlike the calls above: Linux has released the descriptor by then, and a
// second close could hit a file that has since been given the same number.
int posix_close(int fd) { return ::close(fd); }

int posix_rename(const char* from, const char* to) { return ::rename(from, to); }

void fill_stat(const struct stat& s, plat_stat* st) {
    st->dev = static_cast<uint64_t>(s.st_dev);
    st->ino = static_cast<uint64_t>(s.st_ino);
    st->size = static_cast<uint64_t>(s.st_size);
    st->regular = S_ISREG(s.st_mode);
    st->dir = S_ISDIR(s.st_mode);
    st->link = S_ISLNK(s.st_mode);
    st->mode = s.st_mode & 07777;
    st->uid = static_cast<uint32_t>(s.st_uid);
    st->gid = static_cast<uint32_t>(s.st_gid);
    st->nlink = static_cast<uint64_t>(s.st_nlink);
}

int posix_lstat(const char* path, plat_stat* st) {
    struct stat s;
    if (::lstat(path, &s) != 0) return -1;
    fill_stat(s, st);
    return 0;
}

int posix_fstat(int fd, plat_stat* st) {
    struct stat s;
    if (::fstat(fd, &s) != 0) return -1;
    fill_stat(s, st);
    return 0;
}

int posix_ftruncate(int fd, uint64_t size) {
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r < 0 && errno == EINTR);
    return r;
}

long posix_console(const void* buf, size_t n) {
    ssize_t r;
    do {
        r = ::write(STDOUT_FILENO, buf, n);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

bool posix_console_is_tty() { return ::isatty(STDOUT_FILENO) == 1; }

long posix_error_out(const void* buf, size_t n) {
    ssize_t r;
    do {
        r = ::write(STDERR_FILENO, buf, n);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

// Only EBADF means closed; a failure for another reason counts as open, so plat_start leaves that
// descriptor alone.
bool posix_fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// The entries "." and ".." are passed on too; callers that do not want them filter them out, as
// plat_dir_entries does. The name belongs to readdir and may be overwritten by the next entry, so
// `each` must copy what it keeps.
int posix_list_dir(const char* dir, void (*each)(const char* name, void* ctx), void* ctx) {
    DIR* d = ::opendir(dir);
    if (!d) return -1;
    while (const dirent* e = ::readdir(d)) each(e->d_name, ctx);
    ::closedir(d);
    return 0;
}

long posix_input(void* buf, size_t n) {
    for (;;) {
        const ssize_t r = ::read(STDIN_FILENO, buf, n);
        // errno means something only after a failed read, so r is tested first; a count of 0, the
        // end of input, is returned like any other.
        if (r >= 0 || errno == EINTR) {
            if (r >= 0) return static_cast<long>(r);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // Non-blocking: wait until there is something to read, or the end.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // Waits without a time limit. A signal during the wait is no failure: the loop goes back
        // to the read, which decides again.
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

int posix_unlink(const char* path) { return ::unlink(path); }

// getentropy draws from the kernel's generator (getrandom(2) on Linux) and
// waits only until that is seeded, once after boot.
int posix_random(void* buf, size_t n) {
    int r;
    do {
        r = ::getentropy(buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

// With the effective IDs, the ones an open or a rename is checked with.
int posix_dir_writable(const char* dir) { return ::faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS); }

// The 3 is the lowest number the copy may get, so it never lands on a standard descriptor, even
// when one of them is closed.
int posix_dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

int posix_fchmod(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }

int posix_rename_noreplace(const char* from, const char* to) {
    // renameat2 is Linux's alone (a WebAssembly build has none).
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // A file system or a system without it: a second name made only where
    // none exists, then the first removed.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

int posix_cwd(char* buf, size_t n) { return ::getcwd(buf, n) ? 0 : -1; }

bool posix_input_waiting() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};

// What on_interrupt was given: a signal handler carries no context.
void (*interrupt_cleanup)() = nullptr;

extern "C" void on_interrupt_signal(int sig) {
    if (interrupt_cleanup) interrupt_cleanup();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void posix_on_interrupt(void (*cleanup)()) {
    interrupt_cleanup = cleanup;
    for (int s : interrupt_signals) {
        struct sigaction old {};
        ::sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = on_interrupt_signal;
        sigemptyset(&act.sa_mask);
        ::sigaction(s, &act, nullptr);
    }
}

// The token: a bit for each of interrupt_signals that was blocked already,
// and stays so.
unsigned posix_hold_interrupts() {
    sigset_t set, old;
    sigemptyset(&set);
    for (int s : interrupt_signals) sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &old);
    unsigned token = 0;
    for (size_t i = 0; i < std::size(interrupt_signals); ++i)
        if (sigismember(&old, interrupt_signals[i]) == 1) token |= 1u << i;
    return token;
}

void posix_release_interrupts(unsigned token) {
    sigset_t set;
    sigemptyset(&set);
    for (size_t i = 0; i < std::size(interrupt_signals); ++i)
        if (!(token & 1u << i)) sigaddset(&set, interrupt_signals[i]);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

const char* posix_env(const char* name) { return std::getenv(name); }

int64_t posix_clock_ns(plat_clock clock) {
    timespec ts{};
    ::clock_gettime(clock == plat_clock::monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int posix_fchown(int fd, uint32_t uid, uint32_t gid) {
    return ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

// The names come NUL-separated from flistxattr; a name or value that grows
// between asking its size and reading it is asked for again. Linux's calls
// alone: a WebAssembly build has no extended attributes, and copies none.
int posix_copy_xattrs(int from, int to) {
#ifndef __linux__
    (void)from;
    (void)to;
    return 0;
#else
    std::vector<char> names, value;
    for (;;) {
        const ssize_t n = ::flistxattr(from, nullptr, 0);
        if (n < 0) return errno == ENOTSUP ? 0 : -1;
        if (n == 0) return 0;
        names.resize(static_cast<size_t>(n));
        const ssize_t got = ::flistxattr(from, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return -1;
    }
    for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t got;
        do {
            const ssize_t n = ::fgetxattr(from, name, nullptr, 0);
            if (n < 0) return errno == ENODATA ? 0 : -1;
            value.resize(static_cast<size_t>(n));
            got = ::fgetxattr(from, name, value.data(), value.size());
        } while (got < 0 && errno == ERANGE);
        if (got < 0) {
            if (errno == ENODATA) continue;  // removed in the meantime
            return -1;
        }
        if (::fsetxattr(to, name, value.data(), static_cast<size_t>(got), 0) != 0) return -1;
    }
    return 0;
#endif
}

int posix_rename_exchange(const char* from, const char* to) {
    // renameat2 is Linux's alone (a WebAssembly build has none).
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
#else
    (void)from;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

const plat_ops plat_posix = {
    .open = posix_open,
    .pread = posix_pread,
    .pwrite = posix_pwrite,
    .close = posix_close,
    .rename = posix_rename,
    .lstat = posix_lstat,
    .fstat = posix_fstat,
    .ftruncate = posix_ftruncate,
    .console = posix_console,
    .console_is_tty = posix_console_is_tty,
    .error_out = posix_error_out,
    .fd_is_open = posix_fd_is_open,
    .list_dir = posix_list_dir,
    .input = posix_input,
    .unlink = posix_unlink,
    .random = posix_random,
    .dir_writable = posix_dir_writable,
    .dup = posix_dup,
    .fchmod = posix_fchmod,
    .rename_noreplace = posix_rename_noreplace,
    .cwd = posix_cwd,
    .input_waiting = posix_input_waiting,
    .on_interrupt = posix_on_interrupt,
    .hold_interrupts = posix_hold_interrupts,
    .release_interrupts = posix_release_interrupts,
    .env = posix_env,
    .clock_ns = posix_clock_ns,
    .fchown = posix_fchown,
    .copy_xattrs = posix_copy_xattrs,
    .rename_exchange = posix_rename_exchange,
    .identify = nullptr,  // lstat: its exact names are the system's
};
const plat_ops& plat_native = plat_posix;

void plat_start(bool closed_stdout_fails) {
    std::signal(SIGXFSZ, SIG_IGN);
    // Goes upwards, so that everything below fd is already open and the next open gets fd itself.
    // With 0 and 2 closed, the first open returns 0 and the second returns 2.
    for (int fd = 0; fd <= 2; ++fd)
        if (!plat->fd_is_open(fd)) {
            const int flags = fd == 1 && closed_stdout_fails ? O_RDONLY : O_RDWR;
            const int opened = plat->open("/dev/null", flags, 0);  // takes the lowest free descriptor: fd
            if (opened > 2) plat->close(opened);
        }
}

void plat_keep_running_on_closed_pipe() { std::signal(SIGPIPE, SIG_IGN); }

bool plat_console_colours() { return true; }

bool plat_names_device(const char*) { return false; }
#endif

// The wrappers below read this pointer at each call, so a swapped table counts from the next call
// on. Descriptors opened through one table must be closed through the same one.
const plat_ops* plat = &plat_native;

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The separator the resolved name takes for the one written: "/" on POSIX,
// where a backslash is no separator to the system; on Windows the one
// written, so that the name keeps its spelling in what the tools show.
const char* resolved_sep(const char* written) {
#ifdef _WIN32
    return *written == '\\' ? "\\" : "/";
#else
    (void)written;
    return "/";
#endif
}

// Reads n bytes of both strings without looking for a NUL, so the caller compares the lengths
// first.
bool equal_folded(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (fold_letter(a[i]) != fold_letter(b[i])) return false;
    return true;
}

// Appends `len` bytes to out at *used; false when the result would not fit.
bool append(char* out, size_t* used, const char* s, size_t len) {
    // The limit leaves out the NUL, hence the buffer of plat_path_max + 1 bytes. On failure, out
    // and *used stay as they were.
    if (*used + len > plat_path_max) return false;
    std::memcpy(out + *used, s, len);
    *used += len;
    out[*used] = '\0';
    return true;
}

// Looks in directory `dir` ("" for the working directory) for the entry whose
// name equals comp[0..len) with a-z/A-Z folded; copies the bytewise smallest
// such name into `match` (at least len + 1 bytes). False when there is none.
bool find_folded(const char* dir, const char* comp, size_t len, char* match) {
    // The callback is a plain function pointer and its lambda can capture nothing, so the search
    // state travels through ctx.
    struct search {
        const char* comp;
        size_t len;
        char* match;
        bool found;
    } s{comp, len, match, false};
    auto each = [](const char* name, void* ctx) {
        auto& s = *static_cast<search*>(ctx);
        if (std::strlen(name) != s.len || !equal_folded(name, s.comp, s.len)) return;
        // The smallest name wins so that the result does not depend on the order of the listing:
        // for "FOO", with "foo" and "Foo" present, "Foo" is taken, as 'F' (70) sorts before 'f'
        // (102).
        if (!s.found || std::strcmp(name, s.match) < 0) {
            std::memcpy(s.match, name, s.len + 1);
            s.found = true;
        }
    };
    // A listing that fails counts as no match, even if a name was found before the failure.
    return plat->list_dir(dir[0] ? dir : ".", each, &s) == 0 && s.found;
}

}  // namespace

std::string plat_cwd() {
    char buf[plat_path_max + 1];
    return plat->cwd(buf, sizeof buf) == 0 ? std::string(buf) : std::string();
}

bool plat_input_waiting() { return plat->input_waiting(); }

const char* plat_env(const char* name) { return plat->env(name); }

int64_t plat_clock_ns(plat_clock clock) { return plat->clock_ns(clock); }

bool plat_random(void* buf, size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        // 256 bytes is the most plat_ops::random takes in a call: 600 bytes are drawn as 256, 256
        // and 88. After a failure the buffer may be partly filled.
        const size_t part = n < 256 ? n : 256;
        if (plat->random(p, part) != 0) return false;
        p += part;
        n -= part;
    }
    return true;
}

bool plat_write_all(plat_stream s, const void* buf, size_t n) {
    long (*const op)(const void*, size_t) = s == plat_stream::out ? plat->console : plat->error_out;
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        const long r = op(p, n);
        if (r <= 0) {
            // A write of 0 bytes sets no errno, and trying again could loop for ever, so it is
            // reported as a full device.
            if (r == 0) errno = ENOSPC;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void plat_error_line(std::initializer_list<std::string_view> parts) {
    // Gathered into one write where it fits, so that lines of processes
    // that share standard error do not interleave.
    char line[1024];
    size_t used = 0;
    auto put = [&](std::string_view s) {
        while (!s.empty()) {
            // Flushes only when another byte has to go in, so a text of 1023 bytes plus its LF
            // fills the buffer exactly and still goes out in one write.
            if (used == sizeof line) {
                plat_write_all(plat_stream::err, line, used);
                used = 0;
            }
            const size_t k = std::min(s.size(), sizeof line - used);
            std::memcpy(line + used, s.data(), k);
            used += k;
            s.remove_prefix(k);
        }
    };
    for (std::string_view s : parts) put(s);
    put("\n");
    plat_write_all(plat_stream::err, line, used);
}

bool plat_console_is_tty() { return plat->console_is_tty(); }

bool plat_resolve(const char* name, char* out) {
    plat_stat st;
    size_t name_len = std::strlen(name);
    if (name_len > plat_path_max) return false;
    if (plat_exists(name, &st)) {
        std::memcpy(out, name, name_len + 1);
        return true;
    }
    size_t used = 0;
    out[0] = '\0';
    const char* p = name;
    if (is_sep(*p)) {
        append(out, &used, resolved_sep(p), 1);
        ++p;
    }
    bool walking = true;
    char match[256];
    for (;;) {
        const char* end = p;
        while (*end && !is_sep(*end)) ++end;
        size_t len = static_cast<size_t>(end - p);
        size_t dir_len = used;
        bool ok = true;
        if (walking && len > 0 && !(len == 1 && p[0] == '.') && !(len == 2 && p[0] == '.' && p[1] == '.')) {
            ok = append(out, &used, p, len);
            if (ok && !plat_exists(out, &st)) {
                // Not there as written: look for a case variant in its directory.
                out[dir_len] = '\0';
                if (len < sizeof match && find_folded(out, p, len, match)) {
                    used = dir_len;
                    ok = append(out, &used, match, len);
                } else {
                    used = dir_len;
                    ok = append(out, &used, p, len);
                    walking = false;
                }
            }
        } else {
            ok = append(out, &used, p, len);
        }
        if (!ok) return false;
        if (!*end) return true;
        if (!append(out, &used, resolved_sep(end), 1)) return false;
        p = end + 1;
    }
}

bool plat_exists(const char* path, plat_stat* st) { return plat->lstat(path, st) == 0; }

plat_entry plat_identify(const char* path, plat_stat* st) {
    if (!plat->identify) return plat->lstat(path, st) == 0 ? plat_entry::found : plat_entry::none;
    if (plat->identify(path, st) == 0) return plat_entry::found;
    return errno == ENOENT || errno == ENOTDIR ? plat_entry::none : plat_entry::unknown;
}

int plat_open_update(const char* path, plat_stat* st) {
    int fd = plat->open(path, O_RDWR, 0);
    // Asks about the descriptor, not the path, so the answer holds for the file really opened even
    // if the name has meanwhile come to mean another.
    if (fd >= 0 && (plat->fstat(fd, st) != 0 || !st->regular)) {
        plat->close(fd);
        return -1;
    }
    return fd;
}

int plat_create_new(const char* path) { return plat->open(path, O_RDWR | O_CREAT | O_EXCL, 0666); }

int plat_open(const char* path, int flags, unsigned mode) { return plat->open(path, flags, mode); }

bool plat_fstat(int fd, plat_stat* st) { return plat->fstat(fd, st) == 0; }

// dup, fchmod and rename_noreplace are the last members of plat_ops, and a table that leaves them
// out has null there; these three wrappers then fail with ENOSYS. The other entries are called
// without a check and must be set.
int plat_dup(int fd) { return plat->dup ? plat->dup(fd) : (errno = ENOSYS, -1); }

bool plat_rename_noreplace(const char* from, const char* to) {
    if (!plat->rename_noreplace) return errno = ENOSYS, false;
    return plat->rename_noreplace(from, to) == 0;
}

bool plat_fchmod(int fd, unsigned mode) {
    if (!plat->fchmod) return errno = ENOSYS, false;
    return plat->fchmod(fd, mode) == 0;
}

bool plat_fchown(int fd, uint32_t uid, uint32_t gid) {
    if (!plat->fchown) return errno = ENOSYS, false;
    return plat->fchown(fd, uid, gid) == 0;
}

bool plat_rename_exchange(const char* from, const char* to) {
    if (!plat->rename_exchange) return errno = ENOSYS, false;
    return plat->rename_exchange(from, to) == 0;
}

bool plat_copy_xattrs(int from, int to) {
    if (!plat->copy_xattrs) return errno = ENOSYS, false;
    return plat->copy_xattrs(from, to) == 0;
}

long plat_input(void* buf, size_t n) { return plat->input(buf, n); }

bool plat_unlink(const char* path) { return plat->unlink(path) == 0; }

bool plat_rename(const char* from, const char* to) { return plat->rename(from, to) == 0; }

int plat_dir_writable(const char* dir) {
    // Cleared so that an old value is not returned as the reason. If the call fails without
    // setting errno, EACCES is returned, because 0 would mean writable.
    errno = 0;
    if (plat->dir_writable(dir) == 0) return 0;
    return errno ? errno : EACCES;
}

long plat_dir_entries(const char* dir, long most) {
    struct tally {
        long n;
        long most;
    } t{0, most};
    auto each = [](const char* name, void* ctx) {
        auto& t = *static_cast<tally*>(ctx);
        // At `most` the count stops, though the listing runs to its end; a `most` of 1 is enough
        // to tell an empty directory from one in use.
        if (t.n < t.most && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ++t.n;
    };
    return plat->list_dir(dir, each, &t) == 0 ? t.n : -1;
}

bool plat_truncate(int fd, uint64_t size) { return plat->ftruncate(fd, size) == 0; }

void plat_close(int fd) {
    // A negative descriptor is ignored, which lets plat_file close itself when it is empty,
    // released or moved from.
    if (fd >= 0) plat->close(fd);
}

// A single call: fewer than n bytes may come back before the end of the file, so a caller that
// needs them all must loop.
long plat_read_at(int fd, void* buf, size_t n, uint64_t pos) { return plat->pread(fd, buf, n, pos); }

bool plat_write_at(int fd, const void* buf, size_t n, uint64_t pos, size_t* written) {
    size_t done = 0;
    bool ok = true;
    const char* p = static_cast<const char*>(buf);
    while (done < n) {
        // Buffer and position advance together: if 4 of 10 bytes at position 100 are stored, the
        // next call writes the other 6 at 104.
        const long r = plat->pwrite(fd, p + done, n - done, pos + done);
        if (r <= 0) {
            if (r == 0) errno = ENOSPC;
            ok = false;
            break;
        }
        done += static_cast<size_t>(r);
    }
    // Set on failure too, so the caller can tell how much reached the file before the error.
    if (written) *written = done;
    return ok;
}
