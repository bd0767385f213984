// The reads of a source one after another, as the compiler's reader makes
// them, each with the line it starts on and what its raw bytes held: a reader
// of its own walks the file, and a scan of the raw bytes numbers the lines
// (LFs count, CRs do not; nothing after the first Ctrl-Z counts).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "reader.h"

// A source that cannot be opened or read.
struct check_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr uint64_t check_no_offset = UINT64_MAX;

struct check_read {
    uint64_t offset = 0;  // where the read started in the file
    uint64_t line = 0;    // the line it starts on, from 1
    uint32_t chars = 0;   // bytes delivered (CRs dropped), its LF included
    bool well_formed = false;
    bool lf = false;       // it ended in an LF
    bool nul = false;      // it held a NUL byte
    bool lone_cr = false;  // it held a CR that was not its line end
    // The string in the line buffer after the read (up to its first NUL);
    // after a read that delivered nothing, what the buffer held before.
    std::string_view text;
    bool delivered() const { return chars > 0; }
};

// Opens a regular file for reading: the descriptor, and its size in *size.
// Throws check_error when it cannot.
int check_open(const std::string& path, uint64_t* size);

// Why an ill-formed read is ill-formed, as a message says it after "line N".
std::string check_read_fault(const check_read& r);

class check_walker {
   public:
    // Opens `path` (twice: one descriptor for the reader, one for the scan).
    // `previous_line` is what the line buffer holds before the first read.
    // Throws check_error when the file cannot be opened.
    check_walker(const std::string& path, const char* previous_line);
    ~check_walker();
    check_walker(const check_walker&) = delete;
    check_walker& operator=(const check_walker&) = delete;

    // The next read. Throws check_error when reading the file fails.
    const check_read& next();
    // The end-of-input condition of the reader.
    bool at_end() const { return actline_at_end(src_.get()); }
    // Drops the LF that ends the line buffer's string, as the compiler does
    // with the list name; the last read's text follows.
    void strip();
    const check_read& last() const { return read_; }

    // The first Ctrl-Z the scan met (check_no_offset: none yet), and the line
    // it stands on.
    uint64_t ctrl_z() const { return ctrlz_; }
    uint64_t ctrl_z_line() const { return ctrlz_line_; }
    uint64_t size() const { return size_; }

   private:
    void scan_to(uint64_t to, check_read& r);
    bool fill(uint64_t at);

    std::unique_ptr<actsrc> src_;
    int scan_fd_ = -1;
    uint64_t size_ = 0;
    std::vector<char> buf_;
    uint64_t buf_at_ = 0;   // file offset of buf_[0]
    size_t buf_len_ = 0;    // bytes in buf_
    uint64_t pos_ = 0;      // the scan has looked at every byte before this
    uint64_t lfs_ = 0;      // LFs before pos_
    bool prev_cr_ = false;  // the byte before pos_ was a CR
    uint64_t ctrlz_ = check_no_offset;
    uint64_t ctrlz_line_ = 0;
    check_read read_;
};
