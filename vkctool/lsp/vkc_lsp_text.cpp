#include "lsp/vkc_lsp_text.h"

#include <algorithm>
#include <cstring>

namespace {

// The length of the UTF-8 sequence that starts with byte b (0: b cannot
// start one).
size_t seq_len(unsigned char b) {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// The length of the valid sequence at s[i], or 0.
size_t valid_at(std::string_view s, size_t i) {
    const auto u = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const size_t n = seq_len(u(i));
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((u(i + k) & 0xC0) != 0x80) return 0;
    if (n == 3 && ((u(i) == 0xE0 && u(i + 1) < 0xA0) || (u(i) == 0xED && u(i + 1) >= 0xA0))) return 0;
    if (n == 4 && ((u(i) == 0xF0 && u(i + 1) < 0x90) || (u(i) == 0xF4 && u(i + 1) >= 0x90))) return 0;
    return n;
}

bool all_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

bool lsp_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = valid_at(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

size_t lsp_utf8_at(std::string_view s, size_t i) { return valid_at(s, i); }

void lsp_text::index() {
    starts_.clear();
    crs_.clear();
    starts_.push_back(0);
    const char* p = bytes_.data();
    const char* end = p + bytes_.size();
    while (const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
        p = static_cast<const char*>(lf) + 1;
        starts_.push_back(static_cast<uint64_t>(p - bytes_.data()));
    }
    for (const char* q = bytes_.data(); (q = static_cast<const char*>(std::memchr(q, '\r', static_cast<size_t>(end - q))));) {
        ++q;
        if (q == end || *q != '\n') crs_.push_back(static_cast<uint64_t>(q - bytes_.data()));
    }
}

std::string_view lsp_text::line(size_t i) const {
    if (i >= starts_.size()) return {};
    const size_t from = starts_[i];
    const size_t to = i + 1 < starts_.size() ? starts_[i + 1] - 1 : bytes_.size();
    return std::string_view(bytes_).substr(from, to - from);
}

uint64_t lsp_text::line_of(size_t offset) const {
    return static_cast<uint64_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
}

uint64_t lsp_text::protocol_line(size_t offset) const {
    const auto below = [offset](const std::vector<uint64_t>& v) {
        return static_cast<uint64_t>(std::upper_bound(v.begin(), v.end(), offset) - v.begin());
    };
    return below(starts_) + below(crs_) - 1;
}

size_t lsp_text::protocol_start(uint64_t p) const {
    if (crs_.empty()) return p < starts_.size() ? starts_[p] : bytes_.size();
    if (p >= protocol_lines()) return bytes_.size();
    // The first offset whose line is p: each line begins where the count
    // of line starts at or below an offset grows.
    size_t lo = 0, hi = bytes_.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (protocol_line(mid) >= p) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

size_t lsp_text::protocol_end(uint64_t p) const {
    if (p + 1 >= protocol_lines()) return bytes_.size();
    size_t e = protocol_start(p + 1) - 1;  // its LF or lone CR
    if (bytes_[e] == '\n' && e > protocol_start(p) && bytes_[e - 1] == '\r') --e;
    return e;
}

lsp_pos lsp_text::pos(size_t offset, lsp_encoding enc) const {
    offset = std::min(offset, bytes_.size());
    const uint64_t p = protocol_line(offset);
    const size_t from = protocol_start(p), to = std::max(from, protocol_end(p));
    const std::string_view l = std::string_view(bytes_).substr(from, to - from);
    const size_t bytes = std::min(offset - from, l.size());
    if (enc == lsp_encoding::utf8 || all_ascii(l.substr(0, bytes)) || !lsp_valid_utf8(l)) return {p, bytes};
    uint64_t units = 0;
    for (size_t k = 0; k < bytes;) {
        const size_t n = valid_at(l, k);
        units += n == 4 ? 2 : 1;
        k += n;
    }
    return {p, units};
}

lsp_pos lsp_text::at(uint64_t line, uint64_t column, lsp_encoding enc) const {
    if (line == 0) return {};
    const size_t i = static_cast<size_t>(std::min<uint64_t>(line - 1, starts_.size() - 1));
    const size_t col = static_cast<size_t>(std::min<uint64_t>(column == 0 ? 0 : column - 1, this->line(i).size()));
    return pos(starts_[i] + col, enc);
}

lsp_pos lsp_text::line_end(uint64_t line, lsp_encoding enc) const {
    const size_t i = static_cast<size_t>(std::min<uint64_t>(line == 0 ? 0 : line - 1, starts_.size() - 1));
    std::string_view l = this->line(i);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return pos(starts_[i] + l.size(), enc);
}

size_t lsp_text::offset(const lsp_pos& p, lsp_encoding enc) const {
    if (p.line >= protocol_lines()) return bytes_.size();
    const size_t base = protocol_start(p.line);
    const std::string_view l = std::string_view(bytes_).substr(base, std::max(base, protocol_end(p.line)) - base);
    if (enc == lsp_encoding::utf8 || all_ascii(l) || !lsp_valid_utf8(l))
        return base + static_cast<size_t>(std::min<uint64_t>(p.character, l.size()));
    uint64_t units = 0;
    size_t k = 0;
    while (k < l.size() && units < p.character) {
        const size_t n = valid_at(l, k);
        units += n == 4 ? 2 : 1;
        k += n;
    }
    return base + k;
}

void lsp_text::replace(size_t from, size_t to, std::string_view with) {
    from = std::min(from, bytes_.size());
    to = std::clamp(to, from, bytes_.size());
    bytes_.replace(from, to - from, with);
    index();
}
