// Test helpers shared by the tests and the fuzz targets: little-endian fields
// of a compiled file, the expected bytes of records, and the console's counter
// field.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

inline uint32_t le32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
    return v;
}

inline uint16_t le16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// The `bytes` low bytes of v, least significant first.
inline std::string le(uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// s followed by NULs up to `size` bytes.
inline std::string nul_padded(const std::string& s, size_t size) { return s + std::string(size - s.size(), '\0'); }

// The 55-byte header and the 22-byte record. The text pool and the action
// table lie where a compile puts them unless `pool` (not 0) and `table` say
// otherwise.
inline std::string header_bytes(const std::string& name, uint16_t min_sec, uint16_t max_sec, uint32_t min_chan,
                                uint32_t max_chan, uint32_t count, uint32_t pool = 0, uint32_t table = 55) {
    const uint64_t at = pool ? pool : 55 + 22 * uint64_t{count};
    return le(table, 4) + le(at, 4) + nul_padded(name, 31) + le(min_sec, 2) + le(max_sec, 2) + le(min_chan, 4) +
           le(max_chan, 4) + le(count, 4);
}

inline std::string record_bytes(uint8_t type, const std::string& verb, uint32_t offset, uint16_t r, uint16_t s,
                                uint16_t p) {
    return std::string(1, static_cast<char>(type)) + nul_padded(verb, 11) + le(offset, 4) + le(r, 2) + le(s, 2) +
           le(p, 2);
}

// A counter field: the number right-aligned in five characters.
inline std::string counter_field(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%5u", v);
    return b;
}
