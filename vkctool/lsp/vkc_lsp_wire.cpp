#include "lsp/vkc_lsp_wire.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <utility>
#include <vector>

#include "lsp/vkc_lsp_text.h"


namespace {

constexpr std::string_view field_name = "content-length";

// A character of a header field's name (a token of HTTP).
bool tchar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!tchar(c)) return false;
    return true;
}
bool is_content_length(std::string_view name) {
    if (name.size() != field_name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if ((name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]) != field_name[i]) return false;
    return true;
}

// Where, in buf[from, to), the last field Content-Length begins that is not
// the tail of a longer name (npos when none does); with `anywhere`, also one
// that is (in bytes too long to be a header, a name cannot be that long).
size_t last_field(std::string_view buf, size_t from, size_t to, bool anywhere = false) {
    size_t found = std::string_view::npos;
    for (size_t i = from; i + field_name.size() < to; ++i) {
        if (!anywhere && tchar(buf[i - 1])) continue;
        if (!is_content_length(buf.substr(i, field_name.size()))) continue;
        size_t k = i + field_name.size();
        while (k < to && (buf[k] == ' ' || buf[k] == '\t')) ++k;
        if (k < to && buf[k] == ':') found = i;
    }
    return found;
}

// Every line of the block is a header line: a token, then ":".
bool header_lines(std::string_view block) {
    while (!block.empty()) {
        const size_t eol = block.find("\r\n");
        const std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
    }
    return true;
}

// The value of the Content-Length field of a header block (the block
// without its empty last line), or false with why not.
bool content_length(std::string_view block, uint64_t* len, std::string* why) {
    bool found = false;
    while (!block.empty()) {
        const size_t eol = block.find("\r\n");
        const std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            *why = "a header line without \":\"";
            return false;
        }
        const std::string_view name = line.substr(0, colon);
        if (!is_token(name)) {
            *why = "a header line whose name is not a token";
            return false;
        }
        if (!is_content_length(name)) continue;
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        uint64_t n = 0;
        const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size()) {
            *why = "Content-Length is not a number";
            return false;
        }
        if (n > lsp_body_max) {
            *why = "Content-Length is larger than " + std::to_string(lsp_body_max) + " bytes";
            return false;
        }
        *len = n;
        found = true;
    }
    if (!found) *why = "a header block without Content-Length";
    return found;
}

// Builds the value as the parser reads it, moving each string in.
class dom_builder {
   public:
    using json = nlohmann::json;
    explicit dom_builder(json& root) : root_(root) {}
    bool too_deep = false;
    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) {
        if (stack_.size() >= lsp_depth_max) return !(too_deep = true);
        stack_.push_back(put_ref(json::object()));
        return true;
    }
    bool key(json::string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (stack_.size() >= lsp_depth_max) return !(too_deep = true);
        stack_.push_back(put_ref(json::array()));
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

   private:
    json& root_;
    std::vector<json*> stack_;
    std::string key_;
    json* put_ref(json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(json v) {
        put_ref(std::move(v));
        return true;
    }
};

// The end of the JSON string whose opening quote is at `at` (the offset
// after its closing quote), or npos.
size_t string_end(const std::string& s, size_t at) {
    for (size_t i = at + 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return i + 1;
    }
    return std::string::npos;
}

void put_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool hex4(std::string_view s, size_t at, uint32_t* v) {
    if (at + 4 > s.size()) return false;
    *v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = s[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        *v = *v * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// The text of the JSON string literal `lit` (quotes included), or false
// when it is not one.
bool decode_string(std::string_view lit, std::string& out) {
    out.clear();
    out.reserve(lit.size());
    for (size_t i = 1; i + 1 < lit.size(); ++i) {
        const char c = lit[i];
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i + 1 >= lit.size()) return false;
        switch (lit[i]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t u = 0, lo = 0;
                if (!hex4(lit, i + 1, &u)) return false;
                i += 4;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (i + 2 >= lit.size() || lit[i + 1] != '\\' || lit[i + 2] != 'u' || !hex4(lit, i + 3, &lo) ||
                        lo < 0xDC00 || lo > 0xDFFF)
                        return false;
                    i += 6;
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    return false;
                }
                put_utf8(out, u);
                break;
            }
            default: return false;
        }
    }
    return true;
}

// Where the value equal to `marker` is in `j`, or null (`j` is at most
// lsp_depth_max deep: the parser refuses deeper values).
nlohmann::json* find_marker(nlohmann::json& j, const std::string& marker) {
    if (j.is_string()) return j.get_ref<const std::string&>() == marker ? &j : nullptr;
    if (j.is_structured())
        for (auto& v : j)
            if (nlohmann::json* f = find_marker(v, marker)) return f;
    return nullptr;
}

// Only a long body has a string worth taking out before parsing.
constexpr size_t long_body = size_t{1} << 20;

}  // namespace

nlohmann::json lsp_parse(const std::string& body, std::string* why) {
    // A long body (a document's text): its longest string is decoded apart,
    // and the rest parsed with a marker in its place, so that the parser
    // never holds the text in its buffers (they grow by doubling, and keep
    // a second copy of the token for their messages).
    if (body.size() >= long_body) {
        size_t best = 0, best_end = 0;
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] != '"') continue;
            const size_t e = string_end(body, i);
            if (e == std::string::npos) break;
            if (e - i > best_end - best) best = i, best_end = e;
            i = e - 1;
        }
        std::string text;
        if (best_end - best >= long_body &&
            decode_string(std::string_view(body).substr(best, best_end - best), text) && lsp_valid_utf8(text)) {
            const std::string marker = "\x01vkctool-lsp-text\x01";
            std::string rest = body.substr(0, best) + "\"\\u0001vkctool-lsp-text\\u0001\"" + body.substr(best_end);
            nlohmann::json root = lsp_parse(rest, why);
            if (nlohmann::json* at = root.is_discarded() ? nullptr : find_marker(root, marker)) {
                *at = std::move(text);
                return root;
            }
        }
    }
    nlohmann::json root;
    dom_builder b(root);
    if (!nlohmann::json::sax_parse(body, &b, nlohmann::json::input_format_t::json, false)) {
        if (why)
            *why = b.too_deep ? "the message nests deeper than " + std::to_string(lsp_depth_max) + " levels"
                              : "the message is not JSON";
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return root;
}

void lsp_framer::feed(const char* bytes, size_t n) {
    if (skip_) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(skip_, n));
        skip_ -= k;
        bytes += k;
        n -= k;
        if (n == 0) return;
    }
    compact();
    try {
        buf_.append(bytes, n);
    } catch (const std::bad_alloc&) {
        if (!in_body_) throw;  // not even a header's bytes fit
        // The body under way is dropped: the bytes held, and those still to
        // come; what follows it is read as before.
        const uint64_t rest = body_len_ > pending() ? body_len_ - pending() : 0;
        std::string().swap(buf_);
        start_ = 0;
        in_body_ = false;
        body_len_ = 0;
        dropped_ = true;
        const size_t k = static_cast<size_t>(std::min<uint64_t>(rest, n));
        skip_ = rest - k;
        if (k < n) feed(bytes + k, n - k);
    }
}

void lsp_framer::compact() {
    if (start_ == 0) return;
    buf_.erase(0, start_);
    start_ = 0;
    // A large body once taken leaves no room held behind it.
    if (buf_.capacity() > (size_t{1} << 20) && buf_.size() < buf_.capacity() / 4) buf_.shrink_to_fit();
}

lsp_framer::got lsp_framer::next(std::string& body) {
    if (dropped_) {
        dropped_ = false;
        body = "a message too large for the memory left, dropped";
        return got::dropped;
    }
    for (;;) {
        if (in_body_) {
            if (pending() < body_len_) return got::nothing;
            if (body_len_ >= (uint64_t{1} << 16)) {
                // A large body is not copied: the buffer becomes the body,
                // and what follows it (the next messages' first bytes) a
                // buffer of its own.
                std::string rest = buf_.substr(start_ + static_cast<size_t>(body_len_));
                body.swap(buf_);
                body.erase(0, start_);
                body.resize(static_cast<size_t>(body_len_));
                buf_ = std::move(rest);
                start_ = 0;
            } else {
                body.assign(buf_, start_, static_cast<size_t>(body_len_));
                start_ += static_cast<size_t>(body_len_);
            }
            in_body_ = false;
            body_len_ = 0;
            return got::message;
        }
        // Blank lines between messages are let pass.
        while (pending() >= 2 && buf_.compare(start_, 2, "\r\n") == 0) start_ += 2;
        const size_t end = buf_.find("\r\n\r\n", start_);
        if (end == std::string::npos) {
            if (pending() <= lsp_header_max) return got::nothing;
            // Nothing that long is a header: dropped, up to a header that
            // may follow (or what may begin one).
            const size_t next = last_field(buf_, start_ + 1, buf_.size(), true);
            start_ = next != std::string::npos ? next : buf_.size() - field_name.size();
            body = "a header block longer than " + std::to_string(lsp_header_max) + " bytes";
            return got::broken;
        }
        std::string_view block(buf_.data() + start_, end - start_);
        // Bytes that are no header line before a Content-Length field (what
        // is left of a message dropped): dropped, and reading goes on at
        // the field.
        if (!header_lines(block) || block.size() > lsp_header_max) {
            if (const size_t field = last_field(block, 1, block.size(), block.size() > lsp_header_max);
                field != std::string_view::npos) {
                start_ += field;
                body = "bytes that are not a header before Content-Length";
                return got::broken;
            }
        }
        start_ = end + 4;
        std::string why;
        if (block.size() > lsp_header_max) {
            body = "a header block longer than " + std::to_string(lsp_header_max) + " bytes";
            return got::broken;
        }
        if (!content_length(block, &body_len_, &why)) {
            body = std::move(why);
            body_len_ = 0;
            return got::broken;
        }
        in_body_ = true;
        compact();
        // The body's room at once, not grown by doubling (a claimed length
        // that cannot be had is grown into as the bytes come).
        if (body_len_ > pending()) try {
                buf_.reserve(static_cast<size_t>(body_len_));
            } catch (const std::bad_alloc&) {
            }
    }
}

std::string lsp_frame(std::string_view body) {
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out.append(body);
    return out;
}

nlohmann::json lsp_result(const nlohmann::json& id, nlohmann::json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

nlohmann::json lsp_error(const nlohmann::json& id, int code, std::string message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

nlohmann::json lsp_notification(std::string method, nlohmann::json params) {
    return {{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
}

std::string lsp_dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
