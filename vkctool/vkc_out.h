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
    // A write has failed: what is put from now on goes nowhere, and the work
    // that makes it can stop.
    virtual bool failed() const { return false; }
};

class vkc_string_out : public vkc_out {
   public:
    void put(std::string_view s) override { text.append(s); }
    std::string text;
};

// Buffered writes, through the platform table: to standard output or standard
// error (stream, fd 1 or 2) or, for a file opened by the tool, at explicit positions from 0.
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
    bool failed() const override { return failed_; }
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

// Whether the locale's character set is UTF-8 (the first of LC_ALL, LC_CTYPE
// and LANG that is set and not empty names it; on Windows, the console is
// made to show UTF-8): text on a terminal then keeps UTF-8.
bool vkc_locale_utf8();

// Writes "vkctool: FILE: message\n" to standard error, the name escaped as
// vkc_name shows it.
void vkc_error(std::string_view file, std::string_view message);
// Writes "vkctool: message\n" to standard error.
void vkc_error(std::string_view message);
// Writes text as it is to standard error.
void vkc_error_text(std::string_view text);

// A file name as vkctool's text output shows it: escaped as verbs are
// (vkc_escape), so that no byte of it can break a line or reach the
// terminal as a control sequence; an empty name as "". On Windows, whose
// separator it is, a backslash is shown single (and so is '"', which no
// name there holds), so that a path reads as it is written.
std::string vkc_name(std::string_view name);
