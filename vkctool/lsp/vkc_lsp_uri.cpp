#include "lsp/vkc_lsp_uri.h"

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool is_sep(char c, lsp_path_style style) { return c == '/' || (style == lsp_path_style::windows && c == '\\'); }

char folded(char c, lsp_path_style style) {
    if (style == lsp_path_style::posix) return c;
    if (c == '\\') return '/';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_drive(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

}  // namespace

std::string lsp_uri_path(std::string_view uri, std::string_view cwd, lsp_path_style style) {
    const bool windows = style == lsp_path_style::windows;
    const bool file = uri.substr(0, 7) == "file://";
    std::string out;
    if (file) {
        uri.remove_prefix(7);
        const size_t slash = uri.find('/');
        const std::string_view host = uri.substr(0, slash);
        out = decoded(slash == std::string_view::npos ? std::string_view() : uri.substr(slash));
        if (windows) {
            // "/C:/x" is the drive's path; a host ("localhost" aside) is a share.
            if (out.size() >= 3 && out[0] == '/' && is_drive(std::string_view(out).substr(1))) out.erase(0, 1);
            else if (!host.empty() && host != "localhost") out = "//" + decoded(host) + out;
        }
    } else {
        const size_t cut = uri.find_last_of("/:");
        out = decoded(cut == std::string_view::npos ? uri : uri.substr(cut + 1));
    }
    if (out.empty()) return "untitled.act";
    // Under the working directory: the name relative to it. A root ("/",
    // "C:\") holds every path of its own and is left out.
    while (!cwd.empty() && is_sep(cwd.back(), style)) cwd.remove_suffix(1);
    if (!file || cwd.empty() || (windows && cwd.size() == 2 && is_drive(cwd))) return out;
    if (out.size() <= cwd.size() + 1 || !is_sep(out[cwd.size()], style)) return out;
    for (size_t i = 0; i < cwd.size(); ++i)
        if (folded(out[i], style) != folded(cwd[i], style)) return out;
    return out.substr(cwd.size() + 1);
}
