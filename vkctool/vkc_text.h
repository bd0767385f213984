// Byte strings of a compiled file as people and programs see them: escaped
// for a terminal, mapped to JSON text, and the tests of what a source line
// can carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <string>
#include <string_view>

#include "reader.h"

// The decimal digits of v.
std::string vkc_num(uint64_t v);
// The same, appended to `out` (no allocation once `out` has room).
void vkc_append_num(std::string& out, uint64_t v);
// A size in the largest binary unit it is a whole number of: "4 GiB",
// "16 MiB", "64 KiB", else "N bytes".
std::string vkc_size_text(uint64_t bytes);

// Lower-case hex digits, and a byte as "0xNN".
inline constexpr char vkc_hex_digits[] = "0123456789abcdef";
std::string vkc_byte_name(unsigned char b);

// Printable ASCII as it is, `"` and `\` with a backslash, every other byte as
// \xNN (lower-case hex).
std::string vkc_escape(std::string_view bytes);
// Lines escaped as vkc_escape escapes them, each line's LF kept.
std::string vkc_escape_lines(std::string_view text);

// The length of the well-formed UTF-8 sequence of two to four bytes that
// begins at bytes[i] (no overlong form, no surrogate, at most U+10FFFF), or
// 0 when none begins there (ASCII included).
size_t vkc_utf8_at(std::string_view bytes, size_t i);
// True when every byte is printable ASCII or part of such a sequence.
bool vkc_utf8_printable(std::string_view bytes);

// Escaped as vkc_escape escapes them, except that each well-formed UTF-8
// sequence of a character at or above U+00A0 is kept as it is: for output
// that shows UTF-8 (control characters of U+0080-U+009F are escaped too).
std::string vkc_escape_utf8(std::string_view bytes);

// Every byte from 0x80 up as \xNN, the others as they are: text that keeps
// UTF-8 (vkc_escape_utf8) escaped as vkc_escape escapes it. Appended.
void vkc_ascii_to(std::string& out, std::string_view text);

// Quoted and escaped; when `limit` is above 0 and the bytes are longer, only
// the first `limit` bytes are shown and "..." follows the closing quote.
// vkc_quote(bytes, limit), appended to `out`.
void vkc_quote_to(std::string& out, std::string_view bytes, size_t limit);
std::string vkc_quote(std::string_view bytes, size_t limit = 0);
// The same with well-formed UTF-8 kept (vkc_escape_utf8): for text that a
// report shows as UTF-8 or escapes later (vkc_ascii_to).
void vkc_quote_utf8_to(std::string& out, std::string_view bytes, size_t limit);
std::string vkc_quote_utf8(std::string_view bytes, size_t limit = 0);

// UTF-8 text in which byte b stands for the code point U+00bb: bytes
// 0x80-0xFF become U+0080-U+00FF, so nothing is lost.
std::string vkc_latin1(std::string_view bytes);
// The same, appended to `out`.
void vkc_latin1(std::string_view bytes, std::string& out);

// Bytes that no source line can carry into a compiled file: NUL, LF and CR
// (line ends; CRs are dropped when reading) and Ctrl-Z (ends the input).
inline bool vkc_unwritable(unsigned char b) {
    return b == 0 || b == '\n' || b == '\r' || b == static_cast<unsigned char>(actline_ctrl_z);
}

// The position of the first such byte, or npos.
size_t vkc_find_unwritable(std::string_view bytes);

// True for a text that a line cannot hold because the compiler reads that
// line as the empty text ("N/A" in any letter case).
bool vkc_is_na(std::string_view bytes);

// `text` with every placeholder replaced by its value (for help texts that
// name the compiler's limits).
std::string vkc_fill(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string>> values);

// A fixed character field as shown: its bytes up to the last one that is not
// NUL (the NUL padding left off).
std::string_view vkc_field_shown(const char* field, size_t size);
