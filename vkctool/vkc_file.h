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

struct vkc_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opens an existing regular file for reading, through the platform table,
// without waiting (a FIFO is refused, not waited on). `st` receives what the
// file is. Throws vkc_failure ("is a directory", "not a regular file", or
// the system's reason) when it cannot.
plat_file vkc_open_read(const std::string& path, plat_stat* st);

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

// The most vkctool reads into memory from standard input that is not a
// regular file (a pipe, a terminal); a regular file is read in place.
inline constexpr uint64_t vkc_stdin_max = uint64_t{256} << 20;

// An input file's bytes: a regular file opened by vkc_open_read and read in
// place, or, for the name "-", standard input (read in place when it is a
// regular file, else read whole into memory, at most vkc_stdin_max bytes).
// The constructor throws vkc_failure when the file cannot be opened or read.
class vkc_file_bytes : public vkc_bytes {
   public:
    explicit vkc_file_bytes(const std::string& path);
    uint64_t size() const override { return size_; }
    void read(void* buf, size_t n, uint64_t pos) override;
    // The device and inode of the file read in place, to tell it from an
    // output file; false for standard input read into memory.
    bool identity(uint64_t* dev, uint64_t* ino) const;

   private:
    plat_file file_;
    int fd_ = -1;          // the descriptor read: file_'s, or 0; -1 for memory
    std::string memory_;   // standard input read whole
    uint64_t size_ = 0;
    uint64_t dev_ = 0;
    uint64_t ino_ = 0;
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
