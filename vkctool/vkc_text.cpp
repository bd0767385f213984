#include "vkc_text.h"

#include <algorithm>
#include <charconv>

#include "convert.h"

std::string vkc_num(uint64_t v) { return std::to_string(v); }

void vkc_append_num(std::string& out, uint64_t v) {
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char digits[20];
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
}

std::string vkc_size_text(uint64_t bytes) {
    static constexpr const char* units[] = {"GiB", "MiB", "KiB"};
    for (int i = 0; i < 3; ++i) {
        const uint64_t unit = uint64_t{1} << (30 - 10 * i);
        if (bytes >= unit && bytes % unit == 0) return vkc_num(bytes / unit) + " " + units[i];
    }
    return vkc_num(bytes) + " bytes";
}

std::string vkc_byte_name(unsigned char b) {
    return std::string("0x") + vkc_hex_digits[b >> 4] + vkc_hex_digits[b & 15];
}


std::string vkc_escape_lines(std::string_view text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        // A last line without an LF runs to the end of the text and gets none added; `at` then
        // passes the size and ends the loop.
        if (lf == std::string_view::npos) lf = text.size();
        out += vkc_escape(text.substr(at, lf - at));
        if (lf < text.size()) out += '\n';
        at = lf + 1;
    }
    return out;
}

std::string vkc_escape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // char may be signed; without the cast, bytes from 0x80 up could give a negative index
        // into the hex digits.
        const auto b = static_cast<unsigned char>(ch);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += ch;
        } else if (b >= 0x20 && b < 0x7F) {
            out += ch;
        } else {
            out += "\\x";
            out += vkc_hex_digits[b >> 4];
            out += vkc_hex_digits[b & 15];
        }
    }
    return out;
}

size_t vkc_utf8_at(std::string_view bytes, size_t i) {
    const auto b = [&](size_t k) { return i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0u; };
    const unsigned c = b(0);
    const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // No overlong form (E0 80-9F), no surrogate (ED A0-BF).
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return b(1) >= lo && b(1) <= hi && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return b(1) >= lo && b(1) <= hi && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

namespace {

// A UTF-8 sequence of a C1 control character (U+0080-U+009F).
bool c1_control(std::string_view bytes, size_t i, size_t n) {
    return n == 2 && static_cast<unsigned char>(bytes[i]) == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
}

}  // namespace

bool vkc_utf8_printable(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x7F) {
            ++i;
            continue;
        }
        const size_t n = vkc_utf8_at(bytes, i);
        if (n == 0 || c1_control(bytes, i, n)) return false;
        i += n;
    }
    return true;
}

std::string vkc_escape_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = vkc_utf8_at(bytes, i);
        if (n > 0 && !c1_control(bytes, i, n)) {
            out.append(bytes, i, n);
            i += n;
        } else {
            out += vkc_escape(bytes.substr(i, 1));
            ++i;
        }
    }
    return out;
}

void vkc_ascii_to(std::string& out, std::string_view text) {
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            out += "\\x";
            out += vkc_hex_digits[b >> 4];
            out += vkc_hex_digits[b & 15];
        }
    }
}

void vkc_quote_to(std::string& out, std::string_view bytes, size_t limit) {
    const bool cut = limit > 0 && bytes.size() > limit;
    // Cut before escaping, so the limit counts input bytes and no escape is split.
    if (cut) bytes = bytes.substr(0, limit);
    out += '"';
    // Most texts need no escape: appended whole.
    const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b >= 0x20 && b < 0x7F && b != '"' && b != '\\';
    });
    if (plain)
        out.append(bytes);
    else
        out += vkc_escape(bytes);
    out += '"';
    if (cut) out += "...";
}

void vkc_quote_utf8_to(std::string& out, std::string_view bytes, size_t limit) {
    const bool cut = limit > 0 && bytes.size() > limit;
    if (cut) bytes = bytes.substr(0, limit);
    out += '"';
    out += vkc_escape_utf8(bytes);
    out += '"';
    if (cut) out += "...";
}

std::string vkc_quote_utf8(std::string_view bytes, size_t limit) {
    std::string out;
    vkc_quote_utf8_to(out, bytes, limit);
    return out;
}

std::string vkc_quote(std::string_view bytes, size_t limit) {
    std::string out;
    vkc_quote_to(out, bytes, limit);
    return out;
}

std::string vkc_latin1(std::string_view bytes) {
    std::string out;
    vkc_latin1(bytes, out);
    return out;
}

void vkc_latin1(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            // Two-byte UTF-8, the top two bits first: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | b >> 6);
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
}

size_t vkc_find_unwritable(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (vkc_unwritable(static_cast<unsigned char>(bytes[i]))) return i;
    return std::string_view::npos;
}

bool vkc_is_na(std::string_view bytes) {
    // Non-empty, and what the compiler's conversion makes the empty text.
    return !bytes.empty() && bytes.size() <= text_max &&
           actline_text(padded_line(bytes.data(), bytes.size()).span()) == 0;
}

std::string_view vkc_field_shown(const char* field, size_t size) {
    while (size > 0 && field[size - 1] == 0) --size;
    // A view into the caller's field, valid only as long as that is. NULs between other bytes stay
    // in it.
    return std::string_view(field, size);
}

std::string vkc_fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
    std::string s(text);
    // The search goes on behind the inserted value, so a value that contains its own key is not
    // expanded again. Later keys are also replaced inside values put in earlier.
    for (const auto& [key, value] : values)
        for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
            s.replace(at, key.size(), value);
    return s;
}
