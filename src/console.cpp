#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform.h"
#include "words.h"

namespace {

constexpr size_t out_size = 128 * 1024;
// Held output stays in the output buffer, from hold_start on; a hold begins
// with at least this much room.
constexpr size_t hold_size = 64 * 1024;
constexpr long counter_flush_ns = 50L * 1000 * 1000;

char out_buf[out_size];
size_t out_len;
size_t hold_start;
bool holding;
bool tty;
int64_t last_flush_ns;

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void write_out(const char* p, size_t n) {
    while (n > 0) {
        long r = plat->console(p, n);
        if (r <= 0) return;  // a console that cannot be written to is ignored
        p += r;
        n -= static_cast<size_t>(r);
    }
}

// Writes what the buffer holds before any held output; the held bytes move to
// the front.
void flush_unheld() {
    size_t n = holding ? hold_start : out_len;
    write_out(out_buf, n);
    std::memmove(out_buf, out_buf + n, out_len - n);
    out_len -= n;
    hold_start = 0;
}

// Appends n bytes to the buffer. A short piece is copied as 16 bytes: every
// caller's buffer holds at least 16 bytes from p.
void put(const char* p, size_t n) {
    if (n <= 16 && out_len + 16 <= out_size) {  // counter updates: a fixed-size copy
        std::memcpy(out_buf + out_len, p, 16);
        out_len += n;
        return;
    }
    if (out_len + n > out_size) {
        flush_unheld();
        if (out_len + n > out_size) {
            if (!holding) return write_out(p, n);
            // More held output than the buffer takes (callers keep within
            // con_hold_room, so this does not happen): it goes out now.
            write_out(out_buf, out_len);
            out_len = 0;
            if (n > out_size) return write_out(p, n);
        }
    }
    std::memcpy(out_buf + out_len, p, n);
    out_len += n;
}

void flush_now() {
    flush_unheld();
    last_flush_ns = tty ? now_ns() : 0;
}

// Formats value right-aligned in five characters (wider when it needs more).
size_t format_field(uint32_t value, char* dst) {
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t len = 0;
    for (size_t pad = n; pad < 5; ++pad) dst[len++] = ' ';
    while (n > 0) dst[len++] = digits[--n];
    return len;
}

}  // namespace

void con_init() {
    out_len = 0;
    hold_start = 0;
    holding = false;
    tty = plat->console_is_tty();
    last_flush_ns = tty ? now_ns() : 0;
}

void con_printf(const char* fmt, ...) {
    char msg[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = static_cast<size_t>(n) < sizeof msg ? static_cast<size_t>(n) : sizeof msg - 1;
    put(msg, len);
    if (tty && !holding) flush_now();
}

namespace {

// The word that holds the eight bytes of s.
constexpr uint64_t word_of(const char (&s)[9]) {
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) w |= uint64_t{static_cast<unsigned char>(s[i])} << word_byte_shift(i);
    return w;
}

// The last counter update printed, kept as text: the counter nearly always
// moves on by one, which is a carry through the digits rather than a new
// conversion. The text is held in words, so that the usual step (the last
// digit moves on by one) is one addition to a word, and copying the text out
// right after never waits for a single byte written just before.
uint64_t counter_words[3] = {word_of("\b\b\b\b\b   "), word_of(" 0\0\0\0\0\0\0"), 0};
char* const counter_text = reinterpret_cast<char*>(counter_words);
size_t counter_len = 10;
uint32_t counter_value = 0;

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
    return false;  // a new digit in front: convert anew
}

// The counter text for a value other than the last one plus one, or for one
// that carries: kept out of line, so that the common step stays small.
[[gnu::noinline]] void counter_text_set(uint32_t value) {
    if (!(value == counter_value + 1 && value != 0 && increment_digits(counter_text, counter_len)))
        counter_len = 5 + format_field(value, counter_text + 5);
}

// On a terminal, a counter update is flushed when the last flush is 50 ms old.
[[gnu::noinline]] void counter_flush() {
    if (!holding && now_ns() - last_flush_ns >= counter_flush_ns) flush_now();
}

}  // namespace

void con_counters(uint32_t first, uint32_t n) {
    // Nearly always the counter moves on by one and only its last digit
    // changes. The text is 10 to 15 bytes: the last digit is in the second
    // word. The words stay in registers and are copied out from there.
    uint64_t w0 = counter_words[0];
    uint64_t w1 = counter_words[1];
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t value = first + i;
        const unsigned shift = word_byte_shift(counter_len - 1 - 8);
        const uint64_t digit = (w1 >> shift) & 0xFF;
        if (value == counter_value + 1 && value != 0 && digit >= '0' && digit < '9') {
            w1 += uint64_t{1} << shift;
        } else {
            counter_words[1] = w1;
            counter_text_set(value);
            w0 = counter_words[0];
            w1 = counter_words[1];
        }
        counter_value = value;
        if (out_len + 16 <= out_size) {  // a fixed-size copy
            std::memcpy(out_buf + out_len, &w0, 8);
            std::memcpy(out_buf + out_len + 8, &w1, 8);
            out_len += counter_len;
        } else {
            counter_words[1] = w1;
            put(counter_text, counter_len);
        }
    }
    counter_words[1] = w1;
    if (tty) counter_flush();
}

void con_counter(uint32_t value) { con_counters(value, 1); }

void con_flush() { flush_now(); }

void con_hold_begin() {
    if (out_size - out_len < hold_size) flush_unheld();
    hold_start = out_len;
    holding = true;
}

void con_hold_release() {
    holding = false;
    if (tty) flush_now();
}

void con_hold_discard() {
    out_len = hold_start;
    holding = false;
}

size_t con_hold_room() { return out_size - out_len; }
