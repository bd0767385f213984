// An in-memory directory served through the platform table: regular files
// kept as byte strings (open, positioned reads and writes, truncation,
// rename, unlink, stat, listing), each either held (a copy, which the calls
// may change) or lent (the owner's bytes, read only). While a memdir is
// installed, `plat` is its own table (through a plat_override); the calls
// that are not about files (the working directory, waiting for input,
// interrupts, the environment, the clock) go to the table in use at install
// in both modes.
//
// Two modes:
// - isolated: only the names it holds exist, and a new file can be created
//   in its one directory only (a name without "/"); every other path is
//   missing. The console is appended to a string, standard error is
//   dropped (or kept in another), standard input is empty and the random
//   bytes are fixed, so that nothing touches the file system and a run
//   replays the same. The fuzz targets compile and check by name in it, and
//   the browser build runs both tools in it.
// - overlay: the names it holds are served from memory, matched byte for
//   byte; every other name, every other descriptor and every other call goes
//   to the table that was in use at install, so the real directory is seen
//   around them. A check of an editor's unsaved text reads the text so,
//   while its output, backup and directory are looked up on disk.
//
// Between reads of its files the owner can be asked whether to go on: a
// read asked for after `stop` said yes fails (ECANCELED), and the memdir
// records that it stopped.
//
// The table's calls carry no context, so the instance whose table is in use
// is the one static pointer; instances nest (an overlay over an isolated
// directory), each handing on to the one below. Storage is kept from one
// install to the next: a long-lived memdir costs no allocation per run once
// its strings have grown. It is not for use from two threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plat_override.h"
#include "platform.h"

class memdir {
   public:
    enum class mode { isolated, overlay };

    explicit memdir(mode m);
    // Uninstalls it when installed.
    ~memdir();
    memdir(const memdir&) = delete;
    memdir& operator=(const memdir&) = delete;

    // Makes its table the one in use, with no files, no handles, an empty
    // console and nothing stopped or misused; `stop` is kept. Aborts when it
    // is installed already.
    void install();
    // Puts back the table in use at install. Installs nest: the last
    // installed is uninstalled first (anything else aborts). Files stay
    // readable through file() until the next install.
    void uninstall();

    // Makes `name` a file holding a copy of `bytes`.
    void put(std::string_view name, std::string_view bytes);
    // Makes `name` a file holding `bytes` by taking their storage, without a
    // copy; `bytes` is left with the room of the file's old bytes (its
    // contents unspecified), for a next use.
    void adopt(std::string_view name, std::string& bytes);
    // Makes `name` a read-only file (mode 0444) served from `bytes`, which
    // stay the caller's and must outlive it: no copy, however long.
    void lend(std::string_view name, std::string_view bytes);
    // The bytes of the file `name`, when it holds one.
    std::optional<std::string_view> file(std::string_view name) const;
    // `name` still holds the file put (or lent) under that name since
    // install, never written, truncated nor renamed: its bytes are the ones
    // given, which a caller that kept them need not read back.
    bool as_put(std::string_view name) const;

    // Asked before each read of its files; null: never stop.
    void stop_reads_when(std::function<bool()> stop) { stop_ = std::move(stop); }
    // A read was refused because `stop` said yes.
    bool stopped() const { return stopped_; }

    // What was printed on the console (standard output; isolated mode).
    std::string& console() { return console_; }
    // Isolated, standard error is dropped unless kept; kept, it is what was
    // written there since install.
    void keep_errors(bool keep) { keep_errors_ = keep; }
    const std::string& errors() const { return errors_; }
    // The most bytes the console, and standard error when kept, each hold
    // (isolated mode): a write past it fails as one does when memory runs
    // out (ENOMEM), and the tool reports it as such.
    void limit_streams(size_t bytes) { stream_limit_ = bytes; }
    // Its handles open now (0 after a compile or a check that closes what it
    // opens).
    size_t open_handles() const;
    // The first misuse of the table since install, in words, or null: a
    // call on a handle of its range that is not open, a write or a
    // truncation at or beyond plat_write_limit (output_file keeps below it).
    // The call failed (EBADF, EINVAL, EFBIG); a caller that wants such a
    // fault found checks this.
    const char* fault() const { return fault_; }

   private:
    struct node {
        std::string name;       // empty when no name reaches it
        std::string data;       // a held file's bytes
        std::string_view lent;  // a lent file's bytes
        bool is_lent = false;
        bool named = false;
        bool as_put = false;  // put or lent under its name, not written, truncated or renamed since
        unsigned opens = 0;  // handles open on it
        unsigned mode = 0644;
        std::string_view bytes() const { return is_lent ? lent : std::string_view(data); }
    };
    struct handle {
        long node;  // -1 once closed
        bool write;
    };

    node* find(std::string_view name);
    const node* find(std::string_view name) const;
    node& make(std::string_view name);
    void drop(node& n);
    handle* of(int fd);
    bool ours(int fd) const { return fd >= first_fd_ && fd - first_fd_ < handle_room; }
    void fill(const node& n, plat_stat* st) const;
    int misuse(const char* what, int err);
    long hold(std::string& stream, const void* buf, size_t n);
    template <typename F>
    auto below(F call);
    template <typename Own, typename Pass>
    auto by_handle(int fd, const char* what, Own own, Pass pass);

    static int open(const char* path, int flags, unsigned perm);
    static long pread(int fd, void* buf, size_t n, uint64_t pos);
    static long pwrite(int fd, const void* buf, size_t n, uint64_t pos);
    static int close(int fd);
    static int rename(const char* from, const char* to);
    static int rename_noreplace(const char* from, const char* to);
    static int fchown(int fd, uint32_t uid, uint32_t gid);
    static int copy_xattrs(int from, int to);
    static int unlink(const char* path);
    static int lstat(const char* path, plat_stat* st);
    static int identify(const char* path, plat_stat* st);
    static int fstat(int fd, plat_stat* st);
    static int ftruncate(int fd, uint64_t size);
    static int dup(int fd);
    static int fchmod(int fd, unsigned perm);
    static bool fd_is_open(int fd);
    static int list_dir(const char* dir, void (*each)(const char* name, void* ctx), void* ctx);
    static long console_out(const void* buf, size_t n);
    static long error_out(const void* buf, size_t n);
    static bool console_is_tty();
    static long input(void* buf, size_t n);
    static int random(void* buf, size_t n);
    static int dir_writable(const char* dir);

    // Each nested install takes the next range of descriptors, far above
    // any the process opens, so that no two tables claim one.
    static constexpr int handle_base = 1 << 29;
    static constexpr int handle_room = 1 << 24;

    mode mode_;
    std::vector<node> nodes_;  // kept with their strings' room from install to install
    std::vector<handle> handles_;
    std::string console_;
    std::string errors_;
    bool keep_errors_ = false;
    size_t stream_limit_ = SIZE_MAX;
    std::function<bool()> stop_;
    bool stopped_ = false;
    const char* fault_ = nullptr;
    std::optional<plat_override> swap_;  // its table, while installed
    const plat_ops* outer_ = nullptr;    // the table in use at install
    memdir* below_ = nullptr;          // the memdir installed then, if any
    int first_fd_ = handle_base;
    bool installed_ = false;
};
