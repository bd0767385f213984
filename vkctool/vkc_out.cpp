#include "vkc_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>

#include "platform.h"

namespace {

constexpr size_t out_buffer = 64 * 1024;

// Writes all of s through a console operation of the platform table (which
// retries interrupted calls); false on an error.
bool write_all(long (*op)(const void*, size_t), std::string_view s) {
    while (!s.empty()) {
        const long n = op(s.data(), s.size());
        if (n <= 0) return false;
        s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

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
        ok = write_all(plat->console, buf_);
    } else {
        std::string_view rest = buf_;
        while (ok && !rest.empty()) {
            long n = plat->pwrite(fd_, rest.data(), rest.size(), pos_);
            if (n <= 0) {
                ok = false;
                break;
            }
            rest.remove_prefix(static_cast<size_t>(n));
            pos_ += static_cast<uint64_t>(n);
        }
    }
    if (!ok) {
        failed_ = true;
        errno_ = errno ? errno : EIO;
    }
    buf_.clear();
    return ok;
}

bool vkc_colour_on(vkc_colour_mode mode) {
    if (mode != vkc_colour_mode::automatic) return mode == vkc_colour_mode::always;
    const char* no_color = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return plat->console_is_tty() && !(no_color && *no_color) && !(term && std::strcmp(term, "dumb") == 0);
}

void vkc_error(std::string_view file, std::string_view message) {
    std::string line = "vkctool: ";
    if (!file.empty()) {
        line.append(file);
        line += ": ";
    }
    line.append(message);
    line += '\n';
    write_all(plat->error_out, line);
}

void vkc_start() {
    std::signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd)
        if (!plat->fd_is_open(fd)) {
            // The lowest free descriptor: fd.
            const int opened = plat->open("/dev/null", fd == 1 ? O_RDONLY : O_RDWR, 0);
            if (opened > 2) plat->close(opened);
        }
}
