// A plain model of how a source reads, used as the oracle of the fuzz targets:
// the whole input is put through the text-mode rules at once and cut into the
// reads the line reader must deliver, and each conversion is restated on
// std::string. It is deliberately simple and knows nothing of blocks, marks or
// static buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

inline constexpr size_t line_max = 511;  // bytes one read may deliver

struct read {
    std::string bytes;  // what the read delivers (empty: nothing)
    bool well_formed;
    bool at_end_after;  // the end-of-input condition after the read
};

// Every CR dropped; the first Ctrl-Z and everything after it gone.
inline std::string text_mode(const uint8_t* data, size_t size) {
    std::string t;
    for (size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\x1A') break;
        if (c != '\r') t.push_back(c);
    }
    return t;
}

// The string a delivered line leaves in loadbuf: up to its first NUL.
inline std::string c_str(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// The reads from the first byte on, up to and including the first read that
// delivers nothing (every later read delivers nothing as well).
inline std::vector<read> reads(const uint8_t* data, size_t size) {
    std::string t = text_mode(data, size);
    std::vector<read> out;
    size_t pos = 0;
    for (;;) {
        size_t lf = t.find('\n', pos);
        size_t end = lf == std::string::npos ? t.size() : lf + 1;
        if (end - pos > line_max) end = pos + line_max;
        read r;
        r.bytes = t.substr(pos, end - pos);
        // The read asked for more data when it stopped neither at an LF nor
        // at the length limit; that refill found nothing.
        r.at_end_after = r.bytes.empty() || (r.bytes.back() != '\n' && r.bytes.size() < line_max);
        std::string s = c_str(r.bytes);
        r.well_formed = !s.empty() && s.back() == '\n';
        out.push_back(r);
        pos = end;
        if (r.bytes.empty()) return out;
    }
}

// The read number i (from 0) of a model read list.
inline const read& at(const std::vector<read>& rs, size_t i) { return i < rs.size() ? rs[i] : rs.back(); }

inline char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline bool begins(const std::string& s, const char* kw) {
    for (size_t i = 0; kw[i]; ++i)
        if (i >= s.size() || fold(s[i]) != kw[i]) return false;
    return true;
}

inline std::string strip(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

inline uint32_t number(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    if (i < s.size() && s[i] == '-') return 0;
    if (i < s.size() && s[i] == '+') ++i;
    uint64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

inline uint8_t type(const std::string& s) {
    if (begins(s, "NOR")) return 0;
    if (begins(s, "TAL")) return 1;
    return 255;
}

// The text of a text line: stripped, "N/A" in any case made empty.
inline std::string text(const std::string& s) {
    std::string t = strip(s);
    return t.size() == 3 && begins(t, "N/A") ? std::string() : t;
}

struct config {
    bool ok;
    std::string name;     // at most 30 characters
    bool name_warning;    // the list-name warning is printed
    uint16_t min_sec, max_sec;
    uint32_t min_chan, max_chan;
};

// The configuration block as read from the start of `rs`; `initial` is the
// string in loadbuf before the first read.
inline config config_block(const std::vector<read>& rs, std::string initial) {
    config c{};
    std::string lb = std::move(initial);
    c.ok = true;
    auto next = [&](size_t i) {
        const read& r = at(rs, i);
        if (!r.bytes.empty()) lb = c_str(r.bytes);
        if (!r.well_formed) c.ok = false;
    };
    next(0);
    lb = strip(lb);
    c.name_warning = lb.size() > 30;
    c.name = lb.substr(0, 30);
    next(1);
    c.min_sec = static_cast<uint16_t>(number(lb));
    if (begins(lb, "MINSEC")) c.min_sec = 0;
    next(2);
    c.max_sec = static_cast<uint16_t>(number(lb));
    if (begins(lb, "MAXSEC")) c.max_sec = 65535;
    next(3);
    c.min_chan = number(lb);
    if (begins(lb, "MINCHA") || begins(lb, "MINPUB")) c.min_chan = 1;
    if (begins(lb, "MINPER")) c.min_chan = 4000000000u;
    if (begins(lb, "MINCON")) c.min_chan = 4001000000u;
    next(4);
    c.max_chan = number(lb);
    if (begins(lb, "MAXPUB")) c.max_chan = 3999999999u;
    if (begins(lb, "MAXPER")) c.max_chan = 4000999999u;
    if (begins(lb, "MAXCON") || begins(lb, "MAXCHA")) c.max_chan = 4294967294u;
    return c;
}

// The number of windows of five well-formed reads after the configuration
// block, windows being read while the end of input has not been met.
inline uint32_t window_count(const std::vector<read>& rs) {
    uint32_t count = 0;
    size_t i = 5;
    while (!at(rs, i - 1).at_end_after) {
        bool ok = true;
        for (size_t k = 0; k < 5; ++k)
            if (!at(rs, i + k).well_formed) ok = false;
        if (ok) ++count;
        i += 5;
    }
    return count;
}

// FNV-1a over the input: picks the run parameters of an input, so that every
// input always runs the same way and the whole input stays the source.
inline uint32_t hash(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace model
