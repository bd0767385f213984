// Bytes in 64-bit words: eight bytes of a string handled at once, without a
// branch per byte. A word holds bytes as memcpy puts them there, so "the first
// k bytes" are the first k in memory order, whatever the host's byte order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The bit position in a word of byte i (0 to 7) of its memory image.
constexpr unsigned word_byte_shift(size_t i) {
    return std::endian::native == std::endian::little ? 8 * static_cast<unsigned>(i)
                                                      : 56 - 8 * static_cast<unsigned>(i);
}

// A mask with the high bit set in each byte of w that is 0, and in no other.
constexpr uint64_t word_zero_bytes(uint64_t w) {
    constexpr uint64_t lows = 0x7F7F7F7F7F7F7F7Fu;
    return ~(((w & lows) + lows) | w | lows);
}

// The same for the bytes equal to c.
constexpr uint64_t word_bytes_equal(uint64_t w, unsigned char c) {
    return word_zero_bytes(w ^ (0x0101010101010101u * c));
}

// Index of the first byte flagged in a mask as above; 8 when there is none.
constexpr size_t word_first_flagged(uint64_t mask) {
    return static_cast<size_t>(std::endian::native == std::endian::little ? std::countr_zero(mask)
                                                                          : std::countl_zero(mask)) /
           8;
}

// A mask that keeps the bytes before the first byte flagged in a mask as
// above; all of them when none is flagged.
constexpr uint64_t word_keep_before_first(uint64_t mask) {
    if constexpr (std::endian::native == std::endian::little) {
        return ((mask & (0 - mask)) >> 7) - 1;  // the lowest flag's byte, less one: no branch
    } else {
        size_t i = word_first_flagged(mask);
        return i == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * i));
    }
}

// A mask that keeps the first k bytes of a word (k from 0; 8 or more keeps all).
inline uint64_t word_keep_bytes(size_t k) {
    static constexpr auto table = [] {
        struct {
            uint64_t m[9];
        } t{};
        for (size_t n = 0; n <= 8; ++n)
            for (size_t i = 0; i < n; ++i) t.m[n] |= uint64_t{0xFF} << word_byte_shift(i);
        return t;
    }();
    return table.m[k < 8 ? k : 8];
}

// The first n (up to 8) bytes at p as a little-endian number, whatever the
// host's byte order; and the inverse, which stores the low n bytes of w.
inline uint64_t le_load(const void* p, size_t n) {
    uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&w, p, n);
    } else {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) w |= uint64_t{b[i]} << (8 * i);
    }
    return w;
}
inline void le_store(void* p, uint64_t w, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &w, n);
    } else {
        auto* b = static_cast<unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(w >> (8 * i));
    }
}
