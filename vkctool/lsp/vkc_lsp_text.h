// An editor's document as `vkctool lsp` holds it: its bytes (the UTF-8 the
// editor sent, which is what it saves), where each line begins, and the
// conversion between the compile's positions (lines counted by LF from 1,
// columns counted in bytes from 1) and the protocol's (lines from 0,
// characters in the negotiated encoding's code units from 0).
//
// The two count lines differently: the compile ends a line at LF alone (a
// CR is a byte of the line, which the reader drops), the protocol at LF, CR
// LF and a CR alone. The LF lines are indexed (8 bytes a line) and so are
// the CRs that stand alone (8 bytes each, none in most texts); a protocol
// line is found among both.
//
// A line that is not valid UTF-8 counts each of its bytes as one code unit
// (bytes 0x80-0xFF as U+0080-U+00FF), in UTF-16 and UTF-8 alike: a client
// never sends such a line (JSON text is Unicode), so this only keeps the
// positions of a finding in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class lsp_encoding { utf16, utf8 };

// A position as the protocol counts it.
struct lsp_pos {
    uint64_t line = 0;
    uint64_t character = 0;
};

class lsp_text {
   public:
    lsp_text() { index(); }
    explicit lsp_text(std::string bytes) : bytes_(std::move(bytes)) { index(); }

    const std::string& bytes() const { return bytes_; }
    // The compile's lines: the text after the last LF is one more (empty
    // when the text ends in LF).
    size_t lines() const { return starts_.size(); }
    // Line i (from 0) without its LF.
    std::string_view line(size_t i) const;
    // The compile's line (from 1) that holds byte `offset`.
    uint64_t line_of(size_t offset) const;

    // The protocol's position of byte column `column` (from 1) of the
    // compile's line `line` (from 1); a column past the line's end is its end.
    lsp_pos at(uint64_t line, uint64_t column, lsp_encoding enc) const;
    // The end of the compile's line `line` (from 1), before its CR LF or LF.
    lsp_pos line_end(uint64_t line, lsp_encoding enc) const;
    // The protocol's position of byte `offset` (a byte inside a character
    // counts that character).
    lsp_pos pos(size_t offset, lsp_encoding enc) const;
    // The byte offset in the text of a protocol position; positions past a
    // line's end are its end, past the last line the text's end.
    size_t offset(const lsp_pos& p, lsp_encoding enc) const;
    // The protocol's lines.
    uint64_t protocol_lines() const { return starts_.size() + crs_.size(); }

    // Replaces the bytes from `from` to `to` (offsets) with `with`.
    void replace(size_t from, size_t to, std::string_view with);
    void assign(std::string bytes) {
        bytes_ = std::move(bytes);
        index();
    }

   private:
    std::string bytes_;
    std::vector<uint64_t> starts_;  // after each LF, and 0
    std::vector<uint64_t> crs_;     // after each CR not followed by LF
    void index();
    // Where protocol line p begins and where its text ends (its line end
    // excluded).
    size_t protocol_start(uint64_t p) const;
    size_t protocol_end(uint64_t p) const;
    uint64_t protocol_line(size_t offset) const;
};

// The length of the valid UTF-8 sequence at s[i], or 0 when none begins there.
size_t lsp_utf8_at(std::string_view s, size_t i);
// True when `s` is valid UTF-8.
bool lsp_valid_utf8(std::string_view s);
