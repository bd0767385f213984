#include "check/vkc_check_lines.h"

#include <algorithm>

#include "check/vkc_check_text.h"

namespace {

std::string cr_hint(bool lone_cr) { return lone_cr ? " (a CR alone does not end a line)" : ""; }

}  // namespace

void check_lines::end_line(check_queue& q) {
    if (line_ == 0) return;
    if (chars_ > text_max) {
        // The first read takes text_max bytes and one more: the bytes past
        // text_max begin one before the second read.
        const uint64_t past = column(split_at_) - (line_max - text_max);
        q.add({line_, past, line_, past + chars_ - text_max}, check_code::long_line,
              "line is " + vkc_num(chars_) + " bytes long, more than " + vkc_num(text_max) +
                  ": rirevov reads it as " + vkc_num(reads_) + " lines" + cr_hint(lone_cr_));
    }
    if (nul_)
        q.add({line_, column(nul_at_), line_, column(nul_at_) + 1}, check_code::nul,
              "line holds a NUL byte: rirevov cannot read it");
}

void check_lines::end(bool whole, const actline_end& end, uint64_t size, check_queue& q) {
    if (!whole) {
        if (last_lf_) end_line(q);
        return;
    }
    end_line(q);
    const bool ctrlz = end.ctrlz_offset != UINT64_MAX;
    const uint64_t ctrlz_line = end.lines + 1;  // every byte before the Ctrl-Z has been read
    if (ctrlz && end.ctrlz_offset + 1 < size) ctrlz_line_ = ctrlz_line;
    if (line_ != 0 && !last_lf_) {
        const bool cut = ctrlz && ctrlz_line == line_;
        // The line break goes where the input ends: before the Ctrl-Z that
        // ends it, or at the end of the file.
        const uint64_t at = column(cut ? end.ctrlz_offset : size);
        check_fix fix;
        fix.line = fix.end_line = line_;
        fix.column = fix.end_column = at;
        fix.text = crlf_ ? "\r\n" : "\n";
        q.add({line_, at}, check_code::no_final_newline,
              std::string(cut ? "the last line ends at a Ctrl-Z without an LF" : "the last line has no LF") +
                  ": rirevov cannot read it" + cr_hint(lone_cr_),
              0, nullptr, &fix, {}, cut && ctrlz_line_ ? check_why::root_on(ctrlz_line_) : check_why{});
    }
    if (ctrlz && end.ctrlz_offset + 1 < size) {
        // The Ctrl-Z stands on the last line read, or after its LF.
        const uint64_t begin = ctrlz_line == line_ ? line_begin_ : std::min(after_lf_, end.ctrlz_offset);
        const uint64_t at = end.ctrlz_offset - begin + 1;
        q.add({ctrlz_line, at, ctrlz_line, at + 1}, check_code::ctrl_z,
              "the input ends at a Ctrl-Z; the " + check_plural(size - end.ctrlz_offset - 1, "byte", "bytes") +
                  " after it are ignored");
    }
}
