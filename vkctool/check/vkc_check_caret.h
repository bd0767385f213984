// The source line under a finding in the text report, as compilers show it:
// the line's bytes after its number, and under them a caret at the finding's
// column with "~" under the rest of its range,
//     7 | wave at everyone
//       |           ^~~~~~
// and the reader that fetches those lines from the source, at positions
// (which also counts a line's characters, for the SARIF log's columns).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The bytes of a line shown: all of it without its line end (LF, or CR LF),
// or for a long line the part around the column, `cut_before` and
// `cut_after` telling that bytes were left off there.
struct check_source_line {
    uint64_t number = 0;
    std::string_view bytes;
    uint64_t first_column = 1;  // the column of bytes[0]
    bool cut_before = false, cut_after = false;
};

struct check_caret_style {
    bool utf8 = false;    // well-formed UTF-8 shown as it is, else escaped
    bool colour = false;  // the caret and tildes in the terminal's green
};

// Appends the two lines for a finding at `column` whose range ends before
// `end_column` on the same line (0: a range to the end of the line; equal
// to `column` or below it: the caret alone). Bytes other than printable
// ASCII are shown as \xNN (with `utf8`, well-formed UTF-8 of a printable
// character as it is), a backslash doubled, as the messages escape them;
// the caret stands under the first character its byte is shown by.
void check_caret(std::string& out, const check_source_line& line, uint64_t column, uint64_t end_column,
                 const check_caret_style& style);

// Reads the lines of a source at positions through the platform table, from
// the first line on: a finding after the one before reads on from there (a
// report's findings go in source order), one before it from the top again.
// Lines count LFs, as the compile counts them before a Ctrl-Z.
class check_line_reader {
   public:
    // Bytes shown of a long line: this many around the column.
    static constexpr uint64_t shown_max = 160;
    static constexpr uint64_t shown_before = 40;

    void reset(int fd);
    // Line `number`, around `column`; false when it cannot be read (no
    // descriptor, a failed read, no such line).
    bool fetch(uint64_t number, uint64_t column, check_source_line* out);
    // The column of line `number`'s byte `column` counted in characters, from
    // 1: a well-formed UTF-8 sequence is one, any other byte one; 0 when the
    // line cannot be read.
    uint64_t character_column(uint64_t number, uint64_t column);

   private:
    // Goes to the first byte of line `number`: false when there is none.
    bool seek(uint64_t number);
    // The bytes from file offset `pos` on that the block holds, read anew
    // unless it holds `need` of them (or all up to the end of the file);
    // empty at the end, with a null data() when a read fails.
    std::string_view bytes_at(uint64_t pos, size_t need);

    int fd_ = -1;
    uint64_t line_ = 1, begin_ = 0;  // a line and the offset of its first byte
    // The file's bytes from block_pos_ on, block_len_ of them; block_end_:
    // the file ends there.
    std::string block_;
    uint64_t block_pos_ = 0;
    size_t block_len_ = 0;
    bool block_end_ = false;
    std::string shown_;
};
