#include "vkc_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "vkc_text.h"

namespace {

// Printable ASCII: in a JSON string as it is, but for '"' and '\'.
bool plain_ascii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b >= 0x20 && b < 0x7F;
    });
}

}  // namespace

void vkc_json_str(std::string& out, std::string_view bytes) {
    // The common case by hand, the rest by the JSON library.
    if (!plain_ascii(bytes)) {
        out += nlohmann::json(vkc_latin1(bytes)).dump();
        return;
    }
    out += '"';
    for (char ch : bytes) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    out += '"';
}

namespace {

// The Private Use Area block that stands for single bytes 0x80-0xFF.
constexpr uint32_t byte_block = 0xF700;

}  // namespace

void vkc_json_text(std::string& out, std::string_view bytes) {
    if (plain_ascii(bytes)) return vkc_json_str(out, bytes);
    std::string utf8;
    utf8.reserve(bytes.size() + 8);
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const size_t n = b < 0x80 ? 1 : vkc_utf8_at(bytes, i);
        // U+F780-U+F7FF is EF 9E 80 to EF 9F BF.
        const bool in_block = n == 3 && b == 0xEF && (static_cast<unsigned char>(bytes[i + 1]) & 0xFE) == 0x9E;
        if (n > 0 && !in_block) {
            utf8.append(bytes, i, n);
            i += n;
            continue;
        }
        const uint32_t cp = byte_block + b;
        utf8 += static_cast<char>(0xE0 | cp >> 12);
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        ++i;
    }
    out += nlohmann::json(utf8).dump();
}

std::string vkc_json_text_bytes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0xEF && i + 2 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xFE) == 0x9E) {
            const uint32_t cp = (uint32_t{b & 0x0Fu} << 12) | (uint32_t{static_cast<unsigned char>(text[i + 1]) & 0x3Fu} << 6) |
                                (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            out += static_cast<char>(cp - byte_block);
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

void vkc_json_chars(std::string& out, std::string_view bytes) {
    const size_t at = out.size();
    vkc_json_str(out, bytes);
    out.pop_back();
    out.erase(at, 1);
}

