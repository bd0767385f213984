#include "records.h"

#include <cstring>

#include "words.h"

namespace {

const unsigned char* get16(const unsigned char* p, uint16_t& v) {
    v = static_cast<uint16_t>(p[0] | p[1] << 8);
    return p + 2;
}

const unsigned char* get32(const unsigned char* p, uint32_t& v) {
    v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    return p + 4;
}

template <uint32_t size>
const unsigned char* get_chars(const unsigned char* p, char (&field)[size]) {
    std::memcpy(field, p, size);
    return p + size;
}

unsigned char* put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    return p + 2;
}

unsigned char* put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
    return p + 4;
}

// Copies k (1 to 8) bytes of a string to p, as far as the string goes, then
// NULs; `open` turns 0 once the string has ended.
template <size_t k>
void put_chars_word(unsigned char* p, const char* field, uint64_t& open) {
    uint64_t w = 0;
    std::memcpy(&w, field, k);
    const uint64_t nuls = word_zero_bytes(w) & word_keep_bytes(k);
    w &= word_keep_before_first(nuls) & open;
    open &= uint64_t{0} - uint64_t{nuls == 0};
    std::memcpy(p, &w, k);
}

// Copies the string in `field` and pads with NULs; the last byte is always 0.
// Eight bytes at a time and no branches, whatever the length of the string:
// a loop that stops at the NUL mispredicts on verbs of varying length.
template <uint32_t size>
unsigned char* put_chars(unsigned char* p, const char (&field)[size]) {
    constexpr uint32_t chars = size - 1;
    constexpr uint32_t whole = chars / 8 * 8;
    uint64_t open = ~uint64_t{0};
    for (uint32_t i = 0; i < whole; i += 8) put_chars_word<8>(p + i, field + i, open);
    if constexpr (chars % 8 != 0) put_chars_word<chars % 8>(p + whole, field + whole, open);
    p[chars] = 0;
    return p + size;
}

}  // namespace

void config_info_image(const config_info& c, unsigned char out[config_info_size]) {
    unsigned char* p = out;
    p = put32(p, c.ActionTableOffset);
    p = put32(p, c.TextPoolOffset);
    p = put_chars(p, c.Name);
    p = put16(p, c.MinSec);
    p = put16(p, c.MaxSec);
    p = put32(p, c.MinChan);
    p = put32(p, c.MaxChan);
    put32(p, c.ActionCount);
}

void config_info_parse(const unsigned char in[config_info_size], config_info& c) {
    const unsigned char* p = in;
    p = get32(p, c.ActionTableOffset);
    p = get32(p, c.TextPoolOffset);
    p = get_chars(p, c.Name);
    p = get16(p, c.MinSec);
    p = get16(p, c.MaxSec);
    p = get32(p, c.MinChan);
    p = get32(p, c.MaxChan);
    get32(p, c.ActionCount);
}

void action_data_parse(const unsigned char in[action_data_size], action_data& a) {
    const unsigned char* p = in;
    a.Type = *p++;
    p = get_chars(p, a.Verb);
    p = get32(p, a.TextOffset);
    p = get16(p, a.ResponseLength);
    p = get16(p, a.SingularLength);
    get16(p, a.PluralLength);
}
