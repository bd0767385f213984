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

void vkc_json_chars(std::string& out, std::string_view bytes) {
    const size_t at = out.size();
    vkc_json_str(out, bytes);
    out.pop_back();
    out.erase(at, 1);
}

