// Line facts as check follows the stream of reads: a line longer than a read
// takes (long-line), a NUL byte (nul), and at the end of the input a last
// line without an LF (no-final-newline: its fix ends the line as the line
// before it ends, LF or CR LF) and bytes after a Ctrl-Z (ctrl-z).
#pragma once

#include <cstdint>

#include "check/vkc_check_queue.h"
#include "reader.h"

class check_lines {
   public:
    // A read of the stream. A line's facts are told once the next line
    // begins.
    void read(const actline_event& e, check_queue& q) {
        if (e.chars == 0) return;
        if (e.line != line_) {
            if (chars_ > text_max || nul_) end_line(q);
            line_ = e.line;
            line_begin_ = e.begin;
            chars_ = 0;
            reads_ = 0;
            nul_ = lone_cr_ = false;
        }
        if (reads_ == 1) split_at_ = e.begin;
        if (e.nul && !nul_) nul_at_ = e.begin + e.text.size();  // the text stops at the NUL
        chars_ += e.chars - (e.lf ? 1 : 0);
        ++reads_;
        nul_ = nul_ || e.nul;
        lone_cr_ = lone_cr_ || e.lone_cr;
        last_lf_ = e.lf;
        if (e.lf) {
            after_lf_ = e.end;
            // One CR in the read and none alone: the one before its LF.
            crlf_ = e.end - e.begin == uint64_t{e.chars} + 1 && !e.lone_cr;
        }
    }
    // Lines up to `last`, each read whole by one well-formed read (not
    // longer than a read takes, no NUL, no CR alone): as their reads would
    // tell them, in one step. The last one begins at file offset `begin`,
    // holds `bytes` bytes before its line end, and its LF ends at `end`.
    void regular(uint64_t last, uint64_t begin, uint64_t bytes, uint64_t end, check_queue& q) {
        if (chars_ > text_max || nul_) end_line(q);
        line_ = last;
        line_begin_ = begin;
        after_lf_ = end;
        chars_ = 0;  // below the limit: all that is asked of it
        reads_ = 1;
        nul_ = lone_cr_ = false;
        last_lf_ = true;
        crlf_ = end - begin == bytes + 2;
    }
    // The stream is over: `whole` when it read the input to its end (`end`
    // tells where it ended, in a file of `size` bytes); else it stopped where
    // the compile stopped, and what lies beyond (the rest of the line it
    // stopped in too) is not judged.
    void end(bool whole, const actline_end& end, uint64_t size, check_queue& q);

    // The line the last read that delivered bytes stood on (0 before any).
    // The line of a Ctrl-Z that ends the input before the file does (0: none),
    // once end() was told.
    uint64_t ctrlz_line() const { return ctrlz_line_; }
    uint64_t line() const { return line_; }

   private:
    void end_line(check_queue& q);

    // The column of file offset `at` on the current line.
    uint64_t column(uint64_t at) const { return at - line_begin_ + 1; }

    uint64_t line_ = 0;
    uint64_t ctrlz_line_ = 0;
    // File offsets: where the current line begins, where its second read
    // begins (its 512th byte), its first NUL, and where the last line that
    // ended in an LF ended.
    uint64_t line_begin_ = 0;
    uint64_t split_at_ = 0;
    uint64_t nul_at_ = 0;
    uint64_t after_lf_ = 0;
    uint64_t chars_ = 0;
    uint32_t reads_ = 0;
    bool nul_ = false;
    bool lone_cr_ = false;
    bool last_lf_ = true;
    bool crlf_ = false;  // the last line that ended in an LF ended in CR LF
};
