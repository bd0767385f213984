// JSON text for vkctool's reports, written into a buffer as it goes (a
// report of millions of rows is never held whole): strings from bytes, and
// objects whose members come in the order they are added.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "vkc_text.h"

// Appends `bytes` as a JSON string, quotes included: each byte b the
// character U+00bb (bytes 0x80-0xFF become U+0080-U+00FF, see vkc_latin1),
// escaped as the JSON library escapes it.
void vkc_json_str(std::string& out, std::string_view bytes);
// The same without the quotes: a piece of a longer string.
void vkc_json_chars(std::string& out, std::string_view bytes);

// Appends `bytes` as a JSON string of text, quotes included: each
// well-formed UTF-8 sequence as the character it encodes; every other byte b
// (0x80-0xFF) as the character U+F7bb of the Private Use Area, and so is
// each byte of a character of U+F780-U+F7FF, so that the bytes can be had
// back (vkc_json_text_bytes). Control characters are escaped as the JSON
// library escapes them.
void vkc_json_text(std::string& out, std::string_view bytes);
// The bytes a string made by vkc_json_text stands for, from its UTF-8.
std::string vkc_json_text_bytes(std::string_view text);

// One JSON object appended to a buffer. Its members are parted as the layout
// says: `compact` as the JSON library's dump() writes them ({"a":1,"b":2}),
// `spaced` with a space after each colon and comma ({"a": 1, "b": 2});
// next_line() parts the next member from the one before by a line end.
class vkc_json_object {
   public:
    enum layout { compact, spaced };
    // Opens a new object: appends "{".
    vkc_json_object(std::string& buf, layout l) : buf_(buf), spaced_(l == spaced) { buf_ += '{'; }
    // Goes on with an object opened before, which has members already.
    static vkc_json_object resume(std::string& buf, layout l) { return vkc_json_object(buf, l, false); }

    // Members by name: `key` is a string literal (ASCII with nothing to
    // escape).
    template <size_t N>
    vkc_json_object& num(const char (&key)[N], uint64_t v) {
        vkc_append_num(this->key(key), v);
        return *this;
    }
    template <size_t N>
    vkc_json_object& str(const char (&key)[N], std::string_view bytes) {
        vkc_json_str(this->key(key), bytes);
        return *this;
    }
    // A string of text (vkc_json_text): UTF-8 as it is.
    template <size_t N>
    vkc_json_object& text(const char (&key)[N], std::string_view bytes) {
        vkc_json_text(this->key(key), bytes);
        return *this;
    }
    // A string given as it is (ASCII with nothing to escape).
    template <size_t N>
    vkc_json_object& word(const char (&key)[N], std::string_view s) {
        this->key(key) += '"';
        buf_.append(s);
        buf_ += '"';
        return *this;
    }
    template <size_t N>
    vkc_json_object& flag(const char (&key)[N], bool v) {
        this->key(key).append(v ? "true" : "false");
        return *this;
    }
    template <size_t N>
    vkc_json_object& null(const char (&key)[N]) {
        this->key(key).append("null", 4);
        return *this;
    }
    vkc_json_object& next_line() {
        next_line_ = true;
        return *this;
    }
    // Leaves the object after `key`: for a value the caller appends. The
    // separator, the name and the colon go in with one append (the name's
    // length known when compiling): this is the inner loop of a report of
    // millions of rows.
    template <size_t N>
    std::string& key(const char (&key)[N]) {
        char head[N + 5];  // separator (2), quotes and name (N + 1), colon (2)
        size_t n = 0;
        if (!first_) {
            head[n++] = ',';
            if (next_line_ || spaced_) head[n++] = next_line_ ? '\n' : ' ';
        }
        head[n++] = '"';
        std::memcpy(head + n, key, N - 1);
        n += N - 1;
        head[n++] = '"';
        head[n++] = ':';
        if (spaced_) head[n++] = ' ';
        first_ = false;
        next_line_ = false;
        return buf_.append(head, n);
    }
    // Appends "}".
    void close() { buf_ += '}'; }

   private:
    vkc_json_object(std::string& buf, layout l, bool) : buf_(buf), spaced_(l == spaced), first_(false) {}

    std::string& buf_;
    bool spaced_;
    bool first_ = true;
    bool next_line_ = false;
};
