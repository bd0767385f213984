// Messages of `vkctool lsp` written as they are made, not built whole: the
// JSON text of a body is written in pieces to an lsp_json, which counts
// them, keeps them in a string of a bounded size, or writes them to the
// client through a buffer of 64 KiB. A body made by a function is made twice:
// counted for its Content-Length, then written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lsp/vkc_lsp.h"

class lsp_json {
   public:
    // Counts only.
    lsp_json() = default;
    // Keeps what is written in `into` while it fits in `cap` bytes; past
    // that, it only counts (overflowed()).
    lsp_json(std::string& into, size_t cap) : keep_(&into), cap_(cap) {}
    // Writes exactly `length` bytes to `io`: bytes past them are dropped,
    // and finish() pads what is missing with spaces (JSON's white space), so
    // that the frame stays whole whatever was written.
    lsp_json(lsp_io& io, uint64_t length) : io_(&io), length_(length) { buf_.reserve(buffer_size); }
    lsp_json(const lsp_json&) = delete;
    lsp_json& operator=(const lsp_json&) = delete;

    lsp_json& raw(std::string_view s);
    // A JSON string: quoted, escaped as the library escapes, each byte that
    // is not part of valid UTF-8 written as U+FFFD.
    lsp_json& str(std::string_view s);
    lsp_json& num(uint64_t v);
    lsp_json& num(int64_t v);
    // "," before every item of a list but its first.
    lsp_json& item(bool& first) {
        if (!first) raw(",");
        first = false;
        return *this;
    }

    uint64_t size() const { return size_; }
    bool overflowed() const { return overflowed_; }
    // Writes what is buffered (and the padding); false when the client is gone.
    bool finish();

    static constexpr size_t buffer_size = size_t{1} << 16;

   private:
    uint64_t size_ = 0;
    std::string* keep_ = nullptr;
    size_t cap_ = 0;
    bool overflowed_ = false;
    lsp_io* io_ = nullptr;
    uint64_t length_ = 0;
    std::string buf_;
    bool failed_ = false;
    void flush();
};

// Writes the header block of a body of `length` bytes.
bool lsp_send_header(lsp_io& io, uint64_t length);
// Sends the message whose body `body` writes: it is called twice, to count
// and to write, and must write the same bytes both times.
bool lsp_send_streamed(lsp_io& io, const std::function<void(lsp_json&)>& body);
