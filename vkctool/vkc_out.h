// Where vkctool's output goes: standard output, a file, or a string, through
// a buffer; and its error lines ("vkctool: FILE: message") on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class vkc_out {
   public:
    virtual ~vkc_out() = default;
    virtual void put(std::string_view s) = 0;
    // Writes out what is buffered; false when a write failed (now or before).
    virtual bool flush() { return true; }
};

class vkc_string_out : public vkc_out {
   public:
    void put(std::string_view s) override { text.append(s); }
    std::string text;
};

// Buffered writes, through the platform table: to standard output (stream,
// fd 1) or, for a file opened by the tool, at explicit positions from 0.
// After a failed write the rest is dropped and flush() reports false.
class vkc_fd_out : public vkc_out {
   public:
    enum mode { stream, positioned };
    vkc_fd_out(int fd, mode m) : fd_(fd), mode_(m) {}
    ~vkc_fd_out() override { flush(); }
    vkc_fd_out(const vkc_fd_out&) = delete;
    vkc_fd_out& operator=(const vkc_fd_out&) = delete;
    void put(std::string_view s) override;
    bool flush() override;
    int error() const { return errno_; }  // the errno of the failed write

   private:
    int fd_;
    mode mode_;
    std::string buf_;
    uint64_t pos_ = 0;
    bool failed_ = false;
    int errno_ = 0;
};

// When output gets terminal colours: `always`, `never`, or `automatic`: on a
// terminal whose TERM is not "dumb", and NO_COLOR unset or empty.
enum class vkc_colour_mode { automatic, always, never };
bool vkc_colour_on(vkc_colour_mode mode);

// Prepares the standard descriptors at the start of vkctool. A file-size
// limit makes a write fail (EFBIG) rather than end the process (SIGXFSZ).
// Descriptors 0 and 2, when closed, are opened on /dev/null, so that no file
// the tool opens takes their place; a closed standard output is held by
// /dev/null opened read-only, so that the tool's first write of output
// fails (EBADF) and is reported, while a run with nothing to print succeeds.
void vkc_start();

// Writes "vkctool: FILE: message\n" (or "vkctool: message\n" when file is
// empty) to standard error.
void vkc_error(std::string_view file, std::string_view message);
