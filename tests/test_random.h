// A small deterministic generator (xorshift64*), the same on every platform,
// for the tests that generate sources.
#pragma once

#include <cstddef>
#include <cstdint>

struct prng {
    uint64_t s;
    explicit prng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return static_cast<uint32_t>((s * 0x2545F4914F6CDD1Dull) >> 32);
    }
    uint32_t below(uint32_t n) { return next() % n; }
    bool percent(uint32_t p) { return below(100) < p; }
    template <size_t n>
    const char* pick(const char* const (&list)[n]) {
        return list[below(n)];
    }
};
