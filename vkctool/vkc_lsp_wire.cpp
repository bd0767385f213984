#include "vkc_lsp_wire.h"

#include <charconv>


namespace {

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
        std::string_view name = line.substr(0, colon);
        constexpr std::string_view want = "content-length";
        bool same = name.size() == want.size();
        for (size_t i = 0; same && i < name.size(); ++i)
            same = (name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]) == want[i];
        if (!same) continue;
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

}  // namespace

void lsp_framer::feed(const char* bytes, size_t n) {
    compact();
    buf_.append(bytes, n);
}

void lsp_framer::compact() {
    if (start_ == 0) return;
    buf_.erase(0, start_);
    start_ = 0;
    // A large body once taken leaves no room held behind it.
    if (buf_.capacity() > (size_t{1} << 20) && buf_.size() < buf_.capacity() / 4) buf_.shrink_to_fit();
}

lsp_framer::got lsp_framer::next(std::string& body) {
    for (;;) {
        if (in_body_) {
            if (pending() < body_len_) return got::nothing;
            if (start_ == 0 && buf_.size() == body_len_) {
                body.swap(buf_);  // a large body is not copied
                buf_.clear();
                buf_.shrink_to_fit();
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
            // Nothing that long is a header: dropped, up to what may
            // begin the end of one.
            start_ = buf_.size() - 3;
            body = "a header block longer than " + std::to_string(lsp_header_max) + " bytes";
            return got::broken;
        }
        const std::string_view block(buf_.data() + start_, end - start_);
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
