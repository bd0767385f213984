#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "words.h"

namespace {

constexpr int64_t counter_flush_ns = 50L * 1000 * 1000;

int64_t now_ns() { return plat_clock_ns(plat_clock::monotonic); }

// The word that holds the eight bytes of s.
constexpr uint64_t word_of(const char (&s)[9]) {
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) w |= uint64_t{static_cast<unsigned char>(s[i])} << word_byte_shift(i);
    return w;
}

// Moves the digits of a counter text on by one; false when a new digit is
// needed in front.
bool increment_digits(char* field, size_t len) {
    for (size_t i = len; i-- > 5;) {
        if (field[i] == ' ') {
            field[i] = '1';
            return true;
        }
        if (field[i] != '9') {
            ++field[i];
            return true;
        }
        field[i] = '0';
    }
    return false;
}

}  // namespace

console::console(const char* program, bool quiet)
    : program_(program),
      quiet_(quiet),
      tty_(!quiet && plat->console_is_tty()),
      counter_words_{word_of("\b\b\b\b\b   "), word_of(" 0\0\0\0\0\0\0")} {
    last_flush_ns_ = tty_ ? now_ns() : 0;
}

void console::write_out(const char* p, size_t n) {
    if (quiet_) return;
    if (!plat_write_all(plat_stream::out, p, n)) {
        // Said once; the compile goes on as before. A reader that went
        // away (a closed pipe) is no failure of the compile.
        if (!failed_ && errno != EPIPE) plat_error_line({program_, ": cannot write to standard output: ", std::strerror(errno)});
        failed_ = true;
    }
}

void console::flush_unheld() {
    size_t n = holding_ ? hold_start_ : len_;
    write_out(buf_, n);
    std::memmove(buf_, buf_ + n, len_ - n);
    len_ -= n;
    hold_start_ = 0;
}

void console::flush_now() {
    flush_unheld();
    last_flush_ns_ = tty_ ? now_ns() : 0;
}

void console::put(const char* p, size_t n) {
    if (len_ + n > out_size) {
        flush_unheld();
        if (len_ + n > out_size) {
            // Only unheld output can be this long (runs keep their held
            // output within room()): it goes straight out.
            write_out(buf_, len_);
            len_ = 0;
            write_out(p, n);
            return;
        }
    }
    std::memcpy(buf_ + len_, p, n);
    len_ += n;
}

void console::say(msg id, const msg_arg* args, size_t n) {
    msg_put(
        id, args, n, false,
        [](void* self, const char* p, size_t k) { static_cast<console*>(self)->put(p, k); }, this);
    if (tty_ && !holding_) flush_now();
    if (listener_) listener_->said(id, args, n);
}

void console::counter_flush() {
    if (!holding_ && now_ns() - last_flush_ns_ >= counter_flush_ns) flush_now();
}

// The counter text for a value other than the last one plus one, or for one
// that carries: kept out of line, so that the common step stays small.
[[gnu::noinline]] void console::counter_text_set(uint32_t value) {
    char text[16];
    std::memcpy(text, counter_words_, sizeof text);
    if (!(value == counter_value_ + 1 && value != 0 && increment_digits(text, counter_len_)))
        counter_len_ = 5 + msg_number(value, 5, text + 5);
    std::memcpy(counter_words_, text, sizeof text);
}

void console::counters(uint32_t first, uint32_t n) {
    if (quiet_) return;  // nothing is printed: no text to keep either
    // The last two digits are in the second word; the words stay in registers.
    uint64_t w0 = counter_words_[0];
    uint64_t w1 = counter_words_[1];
    for (uint32_t i = 0; i < n;) {
        const uint32_t value = first + i;
        // Updates that move the last digit on, or the last two when the last
        // is a 9 and the one before it a digit below 9, as many as come in a
        // row and as the buffer holds (each is a fixed-size copy of both
        // words): one addition and two stores each.
        const size_t fit = len_ + 16 <= out_size ? (out_size - 16 - len_) / counter_len_ + 1 : 0;
        if (value == counter_value_ + 1 && value != 0 && fit > 0) {
            const unsigned shift = word_byte_shift(counter_len_ - 1 - 8);
            const unsigned tens_shift = word_byte_shift(counter_len_ - 2 - 8);
            const uint64_t step = uint64_t{1} << shift;
            const uint64_t carry = (uint64_t{1} << tens_shift) - 9 * step;  // x9 to (x+1)0
            // No further than 4294967295: the number after it is 0.
            const auto k =
                static_cast<uint32_t>(std::min<uint64_t>({n - i, fit, uint64_t{UINT32_MAX} - value + 1}));
            const size_t len = counter_len_;  // a local: the stores below could alias the member
            char* p = buf_ + len_;
            uint32_t j = 0;
            for (; j < k; ++j, p += len) {
                if (((w1 >> shift) & 0xFF) != '9') {
                    w1 += step;
                } else {
                    const uint64_t tens = (w1 >> tens_shift) & 0xFF;
                    if (tens < '0' || tens >= '9') break;
                    w1 += carry;
                }
                std::memcpy(p, &w0, 8);
                std::memcpy(p + 8, &w1, 8);
            }
            len_ += size_t{j} * len;
            i += j;
            if (j > 0) {
                counter_value_ = value + j - 1;
                continue;
            }
        }
        counter_words_[1] = w1;
        counter_text_set(value);
        w0 = counter_words_[0];
        w1 = counter_words_[1];
        counter_value_ = value;
        if (len_ + 16 <= out_size) {
            std::memcpy(buf_ + len_, &w0, 8);
            std::memcpy(buf_ + len_ + 8, &w1, 8);
            len_ += counter_len_;
        } else {
            char text[16];
            std::memcpy(text, &w0, 8);
            std::memcpy(text + 8, &w1, 8);
            put(text, counter_len_);
        }
        ++i;
    }
    counter_words_[1] = w1;
    if (tty_) counter_flush();
}

void console::counter(uint32_t value) { counters(value, 1); }

void console::flush() { flush_now(); }

void console::hold() {
    if (room() < out_size / 2) flush_unheld();
    hold_start_ = len_;
    holding_ = true;
}

void console::release() {
    holding_ = false;
    if (tty_) flush_now();
}

void console::discard() {
    len_ = hold_start_;
    holding_ = false;
}
