// The wire of `vkctool lsp`: messages framed by a header block
// ("Content-Length: N", other fields ignored, each line ended by CR LF, the
// block by an empty line) followed by N bytes of JSON, and the JSON-RPC 2.0
// envelopes the server sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Cuts the bytes received, in whatever pieces they come, into message
// bodies. A header block that is broken (no Content-Length, a length that
// is not a number or is larger than lsp_body_max, a block longer than
// lsp_header_max) is dropped whole and reported once: reading goes on after
// it, with the next header block. Bytes that are no header line (what is
// left of a message cut short) are dropped up to the next line that begins
// with the field Content-Length; a field whose name merely contains it is
// another field. A body there is no memory for is dropped as it comes, and
// reported once.
inline constexpr size_t lsp_header_max = 8 * 1024;
inline constexpr uint64_t lsp_body_max = uint64_t{1} << 31;

class lsp_framer {
   public:
    enum class got { nothing, message, broken, dropped };
    void feed(const char* bytes, size_t n);
    // The next message: its body moved into `body`; or why the header block
    // before it was dropped (broken), or why a body was (dropped), in
    // `body`; or nothing while a message is still incomplete.
    got next(std::string& body);
    // Bytes received and not yet taken.
    size_t pending() const { return buf_.size() - start_; }

   private:
    std::string buf_;
    size_t start_ = 0;      // the first byte not yet taken
    bool in_body_ = false;  // a header was read; body_len_ bytes follow
    uint64_t body_len_ = 0;
    uint64_t skip_ = 0;     // bytes of a body dropped still to come
    bool dropped_ = false;  // a body was dropped: reported by next()
    void compact();
};

// The bytes of a message with `body`: its header block, then the body.
std::string lsp_frame(std::string_view body);

// JSON-RPC error codes the server answers with.
namespace lsp_err {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
inline constexpr int server_not_initialized = -32002;
inline constexpr int request_cancelled = -32800;
inline constexpr int content_modified = -32801;
}  // namespace lsp_err

// A response carrying `result`, one carrying an error, and a notification.
// `id` is the request's (null when it could not be read).
nlohmann::json lsp_result(const nlohmann::json& id, nlohmann::json result);
nlohmann::json lsp_error(const nlohmann::json& id, int code, std::string message);
nlohmann::json lsp_notification(std::string method, nlohmann::json params);

// The JSON value of a message's body, or a discarded value when it is not
// JSON or nests arrays and objects deeper than lsp_depth_max (what is read
// from a message is then never deeper than that; `why`, when given, says
// which). The strings of the text are moved into the value as the parser
// reads them, not copied: a document of 100 MB costs its bytes once (and
// the parser's buffer while it reads them), not twice.
inline constexpr size_t lsp_depth_max = 128;
nlohmann::json lsp_parse(const std::string& body, std::string* why = nullptr);

// A message's JSON text; strings that are not UTF-8 have each bad byte
// replaced by U+FFFD (the server's texts are, but a message quotes the
// client's bytes).
std::string lsp_dump(const nlohmann::json& j);
