#include "check/vkc_check_caret.h"

#include <algorithm>
#include <cstring>

#include "platform.h"
#include "vkc_text.h"

namespace {

constexpr size_t gutter_width = 5;  // the line number, right-aligned, as compilers give it
constexpr size_t block_size = 64 * 1024;

// Reads up to n bytes at pos, going on after short reads: the count read,
// or -1 when a read fails.
long read_full(int fd, char* buf, size_t n, uint64_t pos) {
    size_t got = 0;
    while (got < n) {
        const long k = plat_read_at(fd, buf + got, n - got, pos + got);
        if (k < 0) return -1;
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    return static_cast<long>(got);
}

}  // namespace

void check_caret(std::string& out, const check_source_line& line, uint64_t column, uint64_t end_column,
                 const check_caret_style& style) {
    const std::string number = vkc_num(line.number);
    const size_t width = std::max(gutter_width, number.size());
    out.append(width - number.size(), ' ').append(number).append(" | ");
    // The marks under each character shown, as the line is built.
    std::string marks;
    if (line.cut_before) {
        out += "...";
        marks += "   ";
    }
    const uint64_t end = end_column > column ? end_column : end_column == 0 ? UINT64_MAX : column + 1;
    bool caret = false;
    const std::string_view b = line.bytes;
    uint64_t col = line.first_column;
    for (size_t i = 0; i < b.size();) {
        const auto c = static_cast<unsigned char>(b[i]);
        size_t n = 1, shown = 1;
        if (c >= 0x20 && c < 0x7F) {
            if (c == '\\') out += '\\', shown = 2;
            out += static_cast<char>(c);
        } else if (const size_t u = style.utf8 ? vkc_utf8_at(b, i) : 0;
                   u > 0 && vkc_utf8_printable(b.substr(i, u))) {
            out.append(b, i, u);
            n = u;
        } else {
            out += "\\x";
            out += vkc_hex_digits[c >> 4];
            out += vkc_hex_digits[c & 15];
            shown = 4;
        }
        // Bytes col to col + n - 1 against the range [column, end).
        const bool marked = col + n > column && col < end;
        if (!marked) {
            marks.append(shown, ' ');
        } else {
            marks += caret ? '~' : '^';
            marks.append(shown - 1, '~');
            caret = true;
        }
        col += n;
        i += n;
    }
    // A column past the last byte shown (where a line break is missing).
    if (!caret && !line.cut_after && column >= col) {
        marks.append(column - col, ' ');
        marks += '^';
    }
    if (line.cut_after) out += "...";
    out += '\n';
    while (!marks.empty() && marks.back() == ' ') marks.pop_back();
    out.append(width, ' ').append(" |");
    if (!marks.empty()) {
        const size_t lead = marks.find_first_not_of(' ');
        out.append(lead + 1, ' ');
        if (style.colour) out += "\033[1;32m";
        out.append(marks, lead);
        if (style.colour) out += "\033[0m";
    }
    out += '\n';
}

void check_line_reader::reset(int fd) {
    if (fd != fd_) block_len_ = 0, block_pos_ = 0, block_end_ = false;
    fd_ = fd;
    line_ = 1;
    begin_ = 0;
}

std::string_view check_line_reader::bytes_at(uint64_t pos, size_t need) {
    const uint64_t held_end = block_pos_ + block_len_;
    const bool held = pos >= block_pos_ && (pos + need <= held_end || (block_end_ && pos <= held_end));
    if (!held) {
        block_.resize(block_size);
        const long got = read_full(fd_, block_.data(), block_.size(), pos);
        if (got < 0) return {};
        block_pos_ = pos;
        block_len_ = static_cast<size_t>(got);
        block_end_ = block_len_ < block_.size();
    }
    return std::string_view(block_.data() + (pos - block_pos_), static_cast<size_t>(block_pos_ + block_len_ - pos));
}

bool check_line_reader::seek(uint64_t number) {
    if (fd_ < 0 || number == 0) return false;
    if (number < line_) reset(fd_);
    for (uint64_t pos = begin_; line_ < number;) {
        const std::string_view b = bytes_at(pos, 1);
        if (b.empty()) return false;
        size_t at = 0;
        while (line_ < number) {
            const size_t lf = b.find('\n', at);
            if (lf == std::string_view::npos) break;
            ++line_;
            begin_ = pos + lf + 1;
            at = lf + 1;
        }
        pos += b.size();
    }
    return true;
}

uint64_t check_line_reader::character_column(uint64_t number, uint64_t column) {
    if (column == 0 || !seek(number)) return 0;
    const uint64_t end = begin_ + column - 1;
    uint64_t characters = 0;
    for (uint64_t pos = begin_; pos < end;) {
        // With the 3 bytes after the column, to see a sequence whole.
        const uint64_t want = std::min<uint64_t>(block_size, end - pos + 3);
        const std::string_view b = bytes_at(pos, static_cast<size_t>(want)).substr(0, want);
        if (b.empty()) break;
        const bool cut = b.size() == block_size && want < end - pos + 3;  // more follows this block
        const size_t limit = cut ? b.size() - 3 : static_cast<size_t>(std::min<uint64_t>(b.size(), end - pos));
        size_t i = 0;
        while (i < limit) {
            if (b[i] == '\n') return characters + 1;
            const size_t n = vkc_utf8_at(b, i);
            i += n ? n : 1;
            ++characters;
        }
        pos += i;
        if (!cut && b.size() < want) break;  // the end of the file
    }
    return characters + 1;
}

bool check_line_reader::fetch(uint64_t number, uint64_t column, check_source_line* out) {
    if (!seek(number)) return false;
    // A long line is shown from a little before the column: with the byte
    // that tells a cut, and a CR before an LF.
    const uint64_t first = column > shown_max - shown_before ? column - shown_before : 1;
    const size_t want = shown_max + 2;
    const std::string_view b = bytes_at(begin_ + first - 1, want).substr(0, want);
    if (b.data() == nullptr) return false;
    shown_.assign(b);
    size_t n = shown_.size();
    const size_t lf = shown_.find('\n');
    if (lf != std::string::npos) {
        n = lf;
        if (n > 0 && shown_[n - 1] == '\r') --n;
    }
    out->number = number;
    out->first_column = first;
    out->cut_before = first > 1;
    out->cut_after = n > shown_max;
    out->bytes = std::string_view(shown_.data(), std::min<size_t>(n, shown_max));
    return true;
}
