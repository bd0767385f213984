// Platform layer: files by name on POSIX calls (Win32 calls in the Windows
// build, platform_win32.cpp), positioned reads and writes, directory
// listing, the raw console (standard output and standard error), the working
// directory, waiting for input, interrupts, the environment and the clock.
// Every operation the tools make on the outside world goes through the
// `plat` table, so a test can replace any of them (to make an open, a
// rename, a read, a write or a directory listing fail, or to keep files in
// memory); a table is swapped only through plat_override (plat_override.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>

// Open flags of POSIX that the Windows C library lacks, for the Win32 table:
// O_TMPFILE makes an unnamed temporary file (removed when closed) in the
// folder named, O_NONBLOCK changes nothing (opening a file never waits
// there).
#ifndef O_TMPFILE
#define O_TMPFILE 0x2000000
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#endif

// Positions in files are 64-bit on every build of the tools.
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

struct plat_stat {
    uint64_t dev;
    uint64_t ino;
    uint64_t size;  // bytes in the file
    bool regular;   // a regular file
    bool dir;       // a directory
    bool link;      // a symbolic link (from lstat)
    unsigned mode;  // the permission bits (07777)
    uint32_t uid;   // the owner and group (0 on Windows, which has none of these)
    uint32_t gid;
    uint64_t nlink;  // the names (hard links) the file has
};

// The clocks of plat_ops::clock_ns: monotonic counts from some moment of its
// own (for intervals), real from 1970 UTC.
enum class plat_clock { monotonic, real };

// The primitive operations. Return conventions follow POSIX: -1 on failure.
struct plat_ops {
    int (*open)(const char* path, int flags, unsigned mode);
    long (*pread)(int fd, void* buf, size_t n, uint64_t pos);
    long (*pwrite)(int fd, const void* buf, size_t n, uint64_t pos);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*lstat)(const char* path, plat_stat* st);
    int (*fstat)(int fd, plat_stat* st);
    int (*ftruncate)(int fd, uint64_t size);
    // Writes console bytes to standard output (-1 and errno on failure).
    long (*console)(const void* buf, size_t n);
    // True when console output goes to a terminal.
    bool (*console_is_tty)();
    // Writes to standard error (-1 and errno on failure).
    long (*error_out)(const void* buf, size_t n);
    // True when descriptor fd is open.
    bool (*fd_is_open)(int fd);
    // Lists a directory: calls each(name, ctx) for every entry; -1 when the
    // directory cannot be read.
    int (*list_dir)(const char* dir, void (*each)(const char* name, void* ctx), void* ctx);
    // Reads up to n bytes from standard input at its position: the count
    // read, 0 at the end, -1 and errno on failure. A non-blocking standard
    // input is waited on, as a blocking one would be.
    long (*input)(void* buf, size_t n);
    // Removes a directory entry (not following a link).
    int (*unlink)(const char* path);
    // Fills buf with n (at most 256) unpredictable bytes from the system: 0,
    // or -1 and errno on failure. A test may make them fixed.
    int (*random)(void* buf, size_t n);
    // 0 when the process may add and remove entries in directory `dir`
    // (search and write permission, a file system mounted for writing),
    // else -1 and errno.
    int (*dir_writable)(const char* dir);
    // A new descriptor (3 or above, closed on exec) for the file open on fd.
    int (*dup)(int fd);
    // Sets the permission bits (07777) of the file open on fd.
    int (*fchmod)(int fd, unsigned mode);
    // Renames `from` to `to` unless an entry named `to` exists (EEXIST), in
    // one step: no other process can slip a file in between.
    int (*rename_noreplace)(const char* from, const char* to);
    // Copies the working directory (UTF-8) into buf, n bytes with the NUL:
    // 0, or -1 and errno (ERANGE when it does not fit).
    int (*cwd)(char* buf, size_t n);
    // True when standard input has bytes (or its end) to read now; never
    // waits.
    bool (*input_waiting)();
    // Makes `cleanup` run when the process is interrupted (SIGINT, SIGTERM or
    // SIGHUP; on Windows Ctrl+C, Ctrl+Break or its console closing), before
    // it ends as the interrupt ends it. An interrupt the process ignores
    // stays ignored (as under nohup). `cleanup` may do only what a signal
    // handler may; on Windows it runs in a thread of its own.
    void (*on_interrupt)(void (*cleanup)());
    // Holds interrupts back (on Windows: keeps `cleanup` waiting) until
    // release_interrupts is given the token returned; holds nest.
    unsigned (*hold_interrupts)();
    void (*release_interrupts)(unsigned token);
    // The value of environment variable `name`, or null when it is not set.
    const char* (*env)(const char* name);
    // Nanoseconds on the clock named.
    int64_t (*clock_ns)(plat_clock clock);
    // Sets the owner and group of the file open on fd (0 and nothing done on
    // Windows, which keeps no such owner).
    int (*fchown)(int fd, uint32_t uid, uint32_t gid);
    // Gives the file open on `to` every extended attribute of the file open
    // on `from` that this process can read (0 and nothing done where the
    // system has none); -1 and errno when one cannot be read or set.
    int (*copy_xattrs)(int from, int to);
    // Swaps the entries `from` and `to`, both existing, in one step (-1 and
    // ENOSYS or EINVAL where the system or file system cannot).
    int (*rename_exchange)(const char* from, const char* to);
    // The entry a rename or a create would reach under `path`, as the system
    // matches names (a link itself, not what it leads to): 0 and `st` (its
    // device and inode: the volume and file index on Windows), or -1 and
    // errno, ENOENT or ENOTDIR when there is none. Windows matches a name
    // ignoring the case of every letter, by its 8.3 alias and without
    // trailing dots and spaces, where lstat above matches each component
    // exactly. Null: lstat, whose exact names are the system's on POSIX.
    int (*identify)(const char* path, plat_stat* st);
};

#ifdef _WIN32
extern const plat_ops plat_win32;
#else
extern const plat_ops plat_posix;
#endif
extern const plat_ops& plat_native;  // the table of this system: plat_posix or plat_win32
extern const plat_ops* plat;         // the table in use; &plat_native unless a test swapped it

// Positions in the compiled file are 32-bit: no byte may land at or past this
// (output_file keeps to it).
inline constexpr uint64_t plat_write_limit = uint64_t{1} << 32;

// Longest path the resolver produces (bytes, without the NUL).
inline constexpr size_t plat_path_max = 4095;

// Prepares a tool's process: a file-size limit makes a write fail (EFBIG)
// rather than end the process (SIGXFSZ), and /dev/null is opened on any of
// descriptors 0, 1 and 2 that is closed, so that no file the tool opens can
// take the place of the console (console output would otherwise be written
// into the source or the output). With `closed_stdout_fails`, a closed
// standard output gets /dev/null read-only: the first write of output fails
// (EBADF) and can be reported, while a run with nothing to print succeeds.
// On Windows, where no process has a file-size limit, a missing standard
// handle gets the null device (NUL) the same way.
void plat_start(bool closed_stdout_fails);

// The two streams of the console.
enum class plat_stream { out, err };
// Writes all n bytes to the stream, going on after short writes; false, errno
// set, when a write fails (ENOSPC when one writes nothing).
bool plat_write_all(plat_stream s, const void* buf, size_t n);
// Writes one line to standard error in a single write where it fits: the
// parts one after the other, then an LF.
void plat_error_line(std::initializer_list<std::string_view> parts);
// True when console output goes to a terminal.
bool plat_console_is_tty();

// A write to a pipe nobody reads fails (EPIPE) rather than ending the
// process (SIGPIPE). Windows ends no process for it: there such a write
// always fails, and this does nothing.
void plat_keep_running_on_closed_pipe();

// Prepares the console for terminal colours: on Windows, the console's
// virtual-terminal mode, so that escape sequences colour the text; false when
// the console cannot show them. On POSIX terminals there is nothing to do.
bool plat_console_colours();

// True when the system takes `path` for a device whatever folder it names and
// whatever extension it has: on Windows CON, NUL, AUX, PRN, COM1-9, LPT1-9,
// CONIN$ and CONOUT$, which are never regular files, whether or not the
// device opens. False on POSIX, whose devices are files like any other.
bool plat_names_device(const char* path);

#ifdef _WIN32
// The entry of a program on Windows: wmain's UTF-16 arguments are converted
// to UTF-8 and handed to `entry`, whose status is returned.
int plat_wmain(int argc, wchar_t** argv, int (*entry)(int argc, char** argv));
#endif

// Resolves a folded name to the name the file system is asked for. The name is
// used as written when an entry of that name exists; otherwise each component
// (split at "/" and "\") is matched ignoring the case of a-z/A-Z, the bytewise
// smallest match winning; from the first component that matches nothing the
// rest is kept as written. The components are joined by "/" (on Windows by
// the separators as written). `out` must hold plat_path_max + 1 bytes. False when
// the name, or the name it resolves to, is longer than plat_path_max.
bool plat_resolve(const char* name, char* out);

// True when an entry (of any kind, a dangling link too) exists under `path`.
bool plat_exists(const char* path, plat_stat* st);

// What plat_identify finds under a name.
enum class plat_entry { none, found, unknown };
// The entry a rename or a create would reach under `path` (plat_ops::identify):
// found, `st` filled; none; or unknown, when the system has one but cannot
// tell which (a caller guarding a file then treats it as that file). With no
// identify in the table, lstat's answer: found or none.
plat_entry plat_identify(const char* path, plat_stat* st);

// Opens an existing regular file for reading and writing; -1 when it cannot
// (a directory, FIFO or device is refused: it is no source to read twice).
// `st` receives the file opened.
int plat_open_update(const char* path, plat_stat* st);

// Creates a new file for reading and writing (exclusive, mode 0666 before the
// umask); -1 when it cannot, also when an entry already exists.
int plat_create_new(const char* path);

// Opens `path` (open(2) flags and mode); -1 and errno on failure.
int plat_open(const char* path, int flags, unsigned mode);
// What the file open on fd is; false and errno on failure.
bool plat_fstat(int fd, plat_stat* st);
// True when both describe the same file (device and inode).
inline bool plat_same_file(const plat_stat& a, const plat_stat& b) { return a.dev == b.dev && a.ino == b.ino; }
// A second descriptor for the file open on fd; -1 on failure.
int plat_dup(int fd);
// Sets the permission bits of the file open on fd; false and errno on failure.
bool plat_fchmod(int fd, unsigned mode);
// Sets the owner and group of the file open on fd; false and errno on failure.
bool plat_fchown(int fd, uint32_t uid, uint32_t gid);
// As plat_ops::copy_xattrs; false and errno on failure.
bool plat_copy_xattrs(int from, int to);
// As plat_ops::rename_exchange; false and errno on failure.
bool plat_rename_exchange(const char* from, const char* to);
// As plat_ops::rename_noreplace; false and errno (EEXIST: `to` exists) on
// failure.
bool plat_rename_noreplace(const char* from, const char* to);
// Reads from standard input: as plat_ops::input.
long plat_input(void* buf, size_t n);
bool plat_unlink(const char* path);
bool plat_rename(const char* from, const char* to);

// 0 when an entry can be created, renamed or removed in directory `dir` as
// far as its permissions and its file system tell, else the errno that says
// why not (ENOENT or ENOTDIR when there is no such directory). Asks without
// trying: it changes nothing.
int plat_dir_writable(const char* dir);

// The entries of directory `dir` besides "." and "..", counted up to `most`;
// -1 when it cannot be listed.
long plat_dir_entries(const char* dir, long most);
// Cuts the file to `size` bytes.
bool plat_truncate(int fd, uint64_t size);
void plat_close(int fd);

// A descriptor with one owner: closed once, by close() or when it goes.
class plat_file {
   public:
    plat_file() = default;
    explicit plat_file(int fd) : fd_(fd) {}
    ~plat_file() { close(); }
    plat_file(const plat_file&) = delete;
    plat_file& operator=(const plat_file&) = delete;
    plat_file(plat_file&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    plat_file& operator=(plat_file&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    // Gives up the descriptor without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close() {
        plat_close(fd_);
        fd_ = -1;
    }
    // Closes the descriptor held, if any, and takes `fd`.
    void reset(int fd) {
        close();
        fd_ = fd;
    }

   private:
    int fd_ = -1;
};

// The working directory, or "" when it cannot be told.
std::string plat_cwd();
// True when standard input has something to read now.
bool plat_input_waiting();
// Environment variable `name`, or null when it is not set.
const char* plat_env(const char* name);
// Nanoseconds on the clock named.
int64_t plat_clock_ns(plat_clock clock);

// Interrupts held back for its lifetime (plat_ops::hold_interrupts).
class plat_interrupts_held {
   public:
    plat_interrupts_held() : token_(plat->hold_interrupts()) {}
    ~plat_interrupts_held() { plat->release_interrupts(token_); }
    plat_interrupts_held(const plat_interrupts_held&) = delete;
    plat_interrupts_held& operator=(const plat_interrupts_held&) = delete;

   private:
    unsigned token_;
};

// Fills buf with n unpredictable bytes through plat->random, in calls of at
// most 256 bytes; false when one fails.
bool plat_random(void* buf, size_t n);

// Reads up to n bytes at pos: the count read, 0 at the end, -1 on failure.
long plat_read_at(int fd, void* buf, size_t n, uint64_t pos);

// Writes n bytes at pos, going on after short writes. Fails when a call reports
// an error or writes nothing (errno then ENOSPC). `written` (may be null)
// receives the bytes stored.
bool plat_write_at(int fd, const void* buf, size_t n, uint64_t pos, size_t* written);
