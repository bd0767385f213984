#include "vkc_out.h"

#include <cerrno>
#include <cstring>

#include "platform.h"
#include "vkc_text.h"

namespace {

constexpr size_t out_buffer = 64 * 1024;

}  // namespace

void vkc_fd_out::put(std::string_view s) {
    if (failed_) return;
    buf_.append(s);
    if (buf_.size() >= out_buffer) flush();
}

bool vkc_fd_out::flush() {
    if (failed_) return false;
    errno = 0;
    bool ok = true;
    if (mode_ == stream) {
        ok = plat_write_all(plat_stream::out, buf_.data(), buf_.size());
    } else {
        size_t written = 0;
        ok = plat_write_at(fd_, buf_.data(), buf_.size(), pos_, &written);
        pos_ += written;
    }
    if (!ok) {
        failed_ = true;
        errno_ = errno ? errno : EIO;
    }
    buf_.clear();
    return ok;
}

bool vkc_colour_on(vkc_colour_mode mode) {
    if (mode == vkc_colour_mode::never) return false;
    if (mode == vkc_colour_mode::automatic) {
        const char* no_color = plat_env("NO_COLOR");
        const char* term = plat_env("TERM");
        if (!plat_console_is_tty() || (no_color && *no_color) || (term && std::strcmp(term, "dumb") == 0))
            return false;
    }
    // The console made ready for colours (on Windows, its virtual-terminal
    // mode); one that cannot show them gets none unless they are asked for.
    return plat_console_colours() || mode == vkc_colour_mode::always;
}

void vkc_error(std::string_view file, std::string_view message) {
    plat_error_line({"vkctool: ", vkc_name(file), ": ", message});
}

void vkc_error(std::string_view message) { plat_error_line({"vkctool: ", message}); }

void vkc_error_text(std::string_view text) { plat_write_all(plat_stream::err, text.data(), text.size()); }

std::string vkc_name(std::string_view name) { return name.empty() ? "\"\"" : vkc_escape(name); }
