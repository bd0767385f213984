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
    // A threshold, not a cap: 65535 bytes wait, one more writes them all, and a longer piece is
    // never split here.
    if (buf_.size() >= out_buffer) flush();
}

bool vkc_fd_out::flush() {
    if (failed_) return false;
    errno = 0;
    bool ok = true;
    if (mode_ == stream) {
        ok = plat_write_all(fd_ == 2 ? plat_stream::err : plat_stream::out, buf_.data(), buf_.size());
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

bool vkc_locale_utf8() {
#ifdef _WIN32
    return true;
#else
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = plat_env(name);
        if (!v || !*v) continue;
        std::string lower(v);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
    }
    return false;
#endif
}

void vkc_error(std::string_view file, std::string_view message) {
    plat_error_line({"vkctool: ", vkc_name(file), ": ", message});
}

void vkc_error(std::string_view message) { plat_error_line({"vkctool: ", message}); }

void vkc_error_text(std::string_view text) { plat_write_all(plat_stream::err, text.data(), text.size()); }

std::string vkc_name(std::string_view name) {
    if (name.empty()) return "\"\"";
#ifdef _WIN32
    // A name of Windows holds no '"' and no control byte, and "\\" is its
    // separator: shown as it is, as the user writes it, where the escapes
    // of the bytes no name holds stay unmistakable.
    std::string out;
    size_t from = 0;
    for (size_t at = name.find_first_of("\\\""); at != std::string_view::npos; at = name.find_first_of("\\\"", from)) {
        out += vkc_escape(name.substr(from, at - from));
        out += name[at];
        from = at + 1;
    }
    return out + vkc_escape(name.substr(from));
#else
    return vkc_escape(name);
#endif
}
