#include "lsp/vkc_lsp_stream.h"

#include <charconv>

#include "lsp/vkc_lsp_text.h"

lsp_json& lsp_json::raw(std::string_view s) {
    size_ += s.size();
    if (keep_) {
        if (!overflowed_ && keep_->size() + s.size() <= cap_) keep_->append(s);
        else overflowed_ = true;
    } else if (io_) {
        // Only the announced bytes, whatever comes after them.
        const uint64_t before = size_ - s.size();
        if (before >= length_) return *this;
        if (size_ > length_) s = s.substr(0, static_cast<size_t>(length_ - before));
        while (!s.empty()) {
            const size_t n = std::min(s.size(), buffer_size - buf_.size());
            buf_.append(s.data(), n);
            s.remove_prefix(n);
            if (buf_.size() == buffer_size) flush();
        }
    }
    return *this;
}

void lsp_json::flush() {
    if (!failed_ && !buf_.empty() && !io_->write(buf_)) failed_ = true;
    buf_.clear();
}

bool lsp_json::finish() {
    if (!io_) return true;
    while (size_ < length_) raw(std::string_view("                ", std::min<uint64_t>(16, length_ - size_)));
    flush();
    return !failed_;
}

lsp_json& lsp_json::str(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    raw("\"");
    size_t done = 0;  // bytes of `s` written
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const size_t n = lsp_utf8_at(s, i);
            if (n > 0) {
                i += n;
                continue;
            }
        }
        raw(s.substr(done, i - done));
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        switch (c) {
            case '"': raw("\\\""); break;
            case '\\': raw("\\\\"); break;
            case '\b': raw("\\b"); break;
            case '\f': raw("\\f"); break;
            case '\n': raw("\\n"); break;
            case '\r': raw("\\r"); break;
            case '\t': raw("\\t"); break;
            default:
                if (c < 0x20) raw(std::string_view(esc, 6));
                else raw("\xEF\xBF\xBD");  // a byte that is not UTF-8
        }
        done = ++i;
    }
    raw(s.substr(done));
    return raw("\"");
}

lsp_json& lsp_json::num(uint64_t v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return raw(std::string_view(b, static_cast<size_t>(r.ptr - b)));
}

lsp_json& lsp_json::num(int64_t v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    return raw(std::string_view(b, static_cast<size_t>(r.ptr - b)));
}

bool lsp_send_header(lsp_io& io, uint64_t length) {
    return io.write("Content-Length: " + std::to_string(length) + "\r\n\r\n");
}

bool lsp_send_streamed(lsp_io& io, const std::function<void(lsp_json&)>& body) {
    lsp_json counted;
    body(counted);
    if (!lsp_send_header(io, counted.size())) return false;
    lsp_json out(io, counted.size());
    body(out);
    return out.finish();
}
