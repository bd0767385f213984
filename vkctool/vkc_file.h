// Opening vkctool's input files, and a compiled file's bytes read at
// positions: from a file opened through the platform layer, or from memory.
//
// How vkctool's errors travel: a file that cannot be opened, read or written
// is a vkc_failure, thrown by the layer that meets it, its message saying why
// (without the file's name), and caught once per file by the subcommand,
// which prints "vkctool: FILE: message" and ends with exit status 2. Nothing
// is thrown through the compiler's passes: an observer of the passes only
// records what it sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform.h"

// Why vkctool cannot go on with a file; each has its text in one table
// (vkc_fail_text).
enum class vkc_fail {
    system,              // the system's reason alone (the detail)
    empty_name,          // an empty argument
    is_directory,
    not_regular,
    not_regular_output,  // an output that is not a regular file
    name_too_long,       // longer than the compiler takes (the detail: its limit)
    no_such_source,      // the detail says what the compiler looks for
    read_error,
    became_shorter,
    read_past_end,
    stdin_too_long,      // standard input past vkc_stdin_max
    stdin_not_held,      // the temporary directory cannot hold standard input
    already_exists,
    is_input,            // an output that is the file being read
    temporary_not_made,  // no temporary file beside the output
    not_replaced,        // the temporary file could not be renamed into place
    write_error,
    out_of_memory,
    changed_while_checked,  // check --fix: the source changed while it was checked
    fix_not_applied,        // check --fix: a fix does not fit the source (the detail says where)
    is_link,                // check --fix: a symbolic link, which a rename would replace
    mode_not_kept,          // check --fix: the source's permissions cannot be given to the fixed file
    owner_not_kept,         // check --fix: nor its owner and group
    xattrs_not_kept,        // check --fix: nor its extended attributes
    has_links,              // check --fix: more names than one (the detail: how many)
    write_protected,        // check --fix: a source rirevov cannot open for writing
    changed_while_fixed,    // check --fix: changed as it was replaced, and could not be put back (the detail: where it is)
};
inline constexpr size_t vkc_fail_count = static_cast<size_t>(vkc_fail::changed_while_fixed) + 1;
// The text of a failure; with "{}" where the detail goes, else the detail
// follows after ": " (nothing when it is empty).
const char* vkc_fail_text(vkc_fail why);

struct vkc_failure : std::runtime_error {
    explicit vkc_failure(vkc_fail why, std::string_view detail = {});
    vkc_fail why;
};
// The failure for errno: its text after the failure's.
vkc_failure vkc_errno_failure(vkc_fail why = vkc_fail::system);
// The system's reason for errno `err` as vkctool says it: ENOMEM (a write to
// an output held in memory that cannot grow) is "out of memory", as every
// allocation that fails is.
const char* vkc_errno_text(int err);

// Opens an existing regular file for reading, through the platform table,
// without waiting (a FIFO or a socket is refused, not waited on). `st`
// receives what the file is. Throws vkc_failure (is_directory, not_regular,
// empty_name, or the system's reason) when it cannot.
plat_file vkc_open_read(const std::string& path, plat_stat* st);

// The most bytes copied from standard input that is not a regular file.
inline constexpr uint64_t vkc_stdin_max = uint64_t{4} << 30;

// The folder for temporary files when TMPDIR names none: /tmp (on Windows,
// the folder named by TMP or TEMP, else \tmp of the current drive).
std::string vkc_default_temp_dir();

// Standard input (descriptor 0) as a file that can be read at positions, from
// its first byte, as often as needed: a regular file is read in place (a
// descriptor of its own on the same file); anything else (a pipe, a
// terminal) is copied to its end into an unnamed temporary file in $TMPDIR
// (vkc_default_temp_dir() when unset or empty), at most vkc_stdin_max bytes. `st` receives what
// the file read is (its size). Throws vkc_failure.
plat_file vkc_stdin_open(plat_stat* st);

class vkc_bytes {
   public:
    virtual ~vkc_bytes() = default;
    // The length of the file when it was opened.
    virtual uint64_t size() const = 0;
    // Reads exactly n bytes at pos (pos + n <= size()); throws on failure.
    virtual void read(void* buf, size_t n, uint64_t pos) = 0;
};

class vkc_memory_bytes : public vkc_bytes {
   public:
    explicit vkc_memory_bytes(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    void read(void* buf, size_t n, uint64_t pos) override;

   private:
    std::string_view bytes_;
};

// An input file's bytes: a regular file opened by vkc_open_read and read in
// place, or, for the name "-", standard input as vkc_stdin_open gives it.
// The constructor throws vkc_failure when the file cannot be opened or read.
class vkc_file_bytes : public vkc_bytes {
   public:
    explicit vkc_file_bytes(const std::string& path);
    uint64_t size() const override { return size_; }
    void read(void* buf, size_t n, uint64_t pos) override;
    // What the file read is, to tell it from an output file.
    const plat_stat& identity() const { return st_; }

   private:
    plat_file file_;
    uint64_t size_ = 0;
    plat_stat st_{};
};

// Reads through a window of up to `window` bytes kept in memory, so that
// nearby small reads cost one read of the file. The pieces asked for must
// lie inside the file.
class vkc_cached_reader {
   public:
    explicit vkc_cached_reader(vkc_bytes& src, size_t window = 64 * 1024);
    void read(void* buf, size_t n, uint64_t pos);

   private:
    vkc_bytes& src_;
    std::string buf_;
    size_t window_;
    uint64_t at_ = 0;  // file position of buf_[0]
};
