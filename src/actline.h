// The source reader: the action source stream, the line buffer `loadbuf`, and
// the conversions of configuration and action lines.
//
// The stream reads the file in large blocks and applies the text-mode rules:
// the first Ctrl-Z ends the input (cut as a block arrives), every CR is
// dropped (as lines are formed), every other byte (NUL included) is delivered
// unchanged. A line read stores at most 511 bytes and a NUL in `loadbuf`; it
// is well-formed when it delivered data, the stream has no read error, and the
// string is not empty and ends in LF. Lines can also be read as spans, which
// leave the lines of ordinary blocks where they are instead of copying them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ascii.h"
#include "records.h"
#include "words.h"

inline constexpr size_t loadbuf_size = 512;
extern char loadbuf[loadbuf_size];
// The length of the string in loadbuf. The reader and the conversions keep it
// as they write loadbuf (so that lines are never measured again); anything
// else that writes loadbuf goes through loadbuf_set or sets it itself.
extern size_t loadbuf_len;

// Puts a string of at most 511 bytes into loadbuf.
void loadbuf_set(const char* s);

// The source stream. Its block buffer is static: there is one stream at a time.
struct actsrc {
    int fd;
    const char* buf;     // the block buffer
    uint64_t block_pos;  // file offset of the block in the buffer
    uint64_t next_pos;   // file offset of the next block
    size_t len;          // bytes in the buffer, up to a Ctrl-Z
    size_t pos;          // next byte to look at
    bool at_end;         // a refill found no data
    bool ctrlz;          // a Ctrl-Z was met: no more data until a rewind
    bool error;          // reading the file failed; lasts until closed
    bool plain;          // the block has no NUL and no CR but before an LF or
                         // as its last byte (and no read has failed)
};

// A saved reading position (plain values; restoring re-reads at most a block).
struct actsrc_mark {
    uint64_t block_pos;
    uint64_t next_pos;
    size_t len;
    size_t pos;
    bool at_end;
    bool ctrlz;
    bool error;
};

// Block size of the reader (bytes).
inline constexpr size_t actsrc_block_size = 64 * 1024;

void actsrc_open(actsrc* s, int fd);
actsrc_mark actsrc_tell(const actsrc* s);
void actsrc_seek(actsrc* s, const actsrc_mark& m);

// Reads the next line into loadbuf; true when it is well-formed. Never strips.
bool actline_read(actsrc* s);

// A line without its line end (the LF, and a CR before it). Its characters lie
// in the reader's block buffer or in loadbuf and stay valid until the next
// read; at least copy_span(n) bytes from p may be read (see bytes.h).
struct actline_span {
    const char* p;
    size_t n;
};
// Reads the next line like actline_read, but delivers it as a span: a line of
// a plain block is not copied at all; any other line is formed in loadbuf.
// True when the line is well-formed (*line is then set; it holds no NUL).
inline bool actline_next(actsrc* s, actline_span* line);
// Skips up to n lines that actline_read would find well-formed, as far as
// they can be told apart without copying them (lines of plain blocks); returns
// how many it skipped. loadbuf is left alone: for readers that judge lines
// only, like the counting of pass 1.
size_t actline_skip(actsrc* s, size_t n);
// Replaces the LF that ends the string in loadbuf by a NUL, if there is one.
void actline_strip();
// The end-of-input condition; also true once a read of the file has failed, so
// that a loop reading to the end always finishes.
bool actline_at_end(const actsrc* s);
// Back to the first byte: clears the end-of-input condition and the Ctrl-Z
// mark and drops the buffered bytes. A read error stays.
void actline_rewind(actsrc* s);
// Decimal conversion of a numeric line: leading white space skipped, "-" gives
// 0, "+" before the digits skipped, saturates at 4294967295, no digits give 0.
uint32_t actline_number(const char* line);
// Reads the five configuration lines into Name, MinSec, MaxSec, MinChan and
// MaxChan; prints the list-name warning. False if any read was ill-formed.
bool actconfig_read(actsrc* s, config_info* c);
// The type of a line: 0 when it begins with NOR, 1 with TAL (any case), 255
// otherwise.
inline uint8_t actline_type(const actline_span& line);
// Copies at most 10 characters of a line into Verb (NUL-padded). True when the
// verb was longer than 10 characters.
inline bool actline_verb(const actline_span& line, char Verb[verb_field_size]);
// The length of the text a line gives: 0 when it reads "N/A" in any case, else
// its length (0 to 510).
inline uint16_t actline_text(const actline_span& line);

// The same conversions of the line in loadbuf. actline_type takes the line as
// it was read; actline_verb and actline_text strip it first, and actline_text
// empties loadbuf when it reads "N/A".
uint8_t actline_type();
bool actline_verb(char Verb[verb_field_size]);
uint16_t actline_text();

// The reader's hot path, inline in its callers.

// Takes the next line when it is a line of a plain block that ends in the
// block and is well-formed: sets *line, moves past it and returns true; else
// changes nothing. (The byte before a line can always be read: the block
// buffer has room in front of it.)
inline bool actline_take(actsrc* s, actline_span* line) {
    if (!s->plain) return false;
    const char* p = s->buf + s->pos;
    size_t avail = s->len - s->pos;
    if (avail > loadbuf_size + 1) avail = loadbuf_size + 1;  // 510 characters, CR, LF
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', avail));
    if (!lf) return false;
    size_t n = static_cast<size_t>(lf - p);
    n -= size_t{n > 0} & size_t{lf[-1] == '\r'};
    if (n >= loadbuf_size - 1) return false;  // the line reaches the 511-byte limit
    *line = {p, n};
    s->pos = static_cast<size_t>(lf + 1 - s->buf);
    return true;
}

// actline_next for the lines that are not a plain block's.
bool actline_next_formed(actsrc* s, actline_span* line);

inline bool actline_next(actsrc* s, actline_span* line) {
    return actline_take(s, line) || actline_next_formed(s, line);
}

// The conversions of spans, inline in pass 2. They have no data-dependent
// branches: which keyword a line holds, and how long it is, is as good as
// random from one line to the next.

// True when a line begins with a keyword of three characters (a-z folded).
// The three bytes are compared as one word, with the case bit (0x20) set on
// both sides where the keyword has a letter: only a letter and its other case
// meet that way.
inline bool actline_begins3(const actline_span& line, const char kw[3]) {
    auto word = [](const char(&b)[4]) {
        uint32_t w;
        std::memcpy(&w, b, sizeof w);
        return w;
    };
    auto is_letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    const uint32_t keyword = word({kw[0], kw[1], kw[2], 0});
    const uint32_t case_bits =
        word({static_cast<char>(is_letter(kw[0]) ? 0x20 : 0), static_cast<char>(is_letter(kw[1]) ? 0x20 : 0),
              static_cast<char>(is_letter(kw[2]) ? 0x20 : 0), 0});
    const uint32_t three = word({'\xFF', '\xFF', '\xFF', 0});
    uint32_t w;
    std::memcpy(&w, line.p, sizeof w);
    return (line.n >= 3) & (((w | case_bits) & three) == (keyword | case_bits));
}

inline uint8_t actline_type(const actline_span& line) {
    // NOR and TAL exclude each other: 0, 1 or 255.
    return static_cast<uint8_t>(255 - 255 * actline_begins3(line, "NOR") -
                                254 * actline_begins3(line, "TAL"));
}

inline bool actline_verb(const actline_span& line, char Verb[verb_field_size]) {
    // The first 16 bytes in two words, the bytes from the end of the line on
    // cleared; the field takes ten of them and a NUL.
    uint64_t w[2];
    std::memcpy(w, line.p, sizeof w);
    w[0] &= word_keep_bytes(line.n);
    w[1] &= word_keep_bytes(line.n > 8 ? line.n - 8 : 0);
    std::memcpy(Verb, &w[0], 8);
    std::memcpy(Verb + 8, &w[1], verb_field_size - 1 - 8);
    Verb[verb_field_size - 1] = '\0';
    return line.n > verb_field_size - 1;
}

inline uint16_t actline_text(const actline_span& line) {
    size_t na = size_t{actline_begins3(line, "N/A")} & size_t{line.n == 3};
    return static_cast<uint16_t>(line.n & (na - 1));  // the length, or 0 for N/A
}
