#include "check/vkc_verbs.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "platform.h"

namespace {

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// 8 bytes as a little-endian number, in one load.
uint64_t load8(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The last n bytes (fewer than 8) as a little-endian number.
uint64_t load_tail(const unsigned char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}

// The state of SipHash with C compression and D finalisation rounds.
template <int C, int D>
struct sip {
    uint64_t v0, v1, v2, v3;
    sip(uint64_t k0, uint64_t k1)
        : v0(k0 ^ 0x736f6d6570736575u), v1(k1 ^ 0x646f72616e646f6du), v2(k0 ^ 0x6c7967656e657261u),
          v3(k1 ^ 0x7465646279746573u) {}
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(uint64_t m) {
        v3 ^= m;
        for (int i = 0; i < C; ++i) round();
        v0 ^= m;
    }
    uint64_t finish() {
        v2 ^= 0xff;
        for (int i = 0; i < D; ++i) round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

template <int C, int D>
uint64_t siphash(uint64_t k0, uint64_t k1, const unsigned char* p, size_t n) {
    sip<C, D> s(k0, k1);
    size_t left = n;
    for (; left >= 8; left -= 8, p += 8) s.absorb(load8(p));
    s.absorb(load_tail(p, left) | uint64_t{n} << 56);
    return s.finish();
}

}  // namespace

uint64_t vkc_verbs_siphash13(const unsigned char (&key)[16], const void* data, size_t n) {
    return siphash<1, 3>(load8(key), load8(key + 8), static_cast<const unsigned char*>(data), n);
}

uint64_t vkc_verbs_siphash24(const unsigned char (&key)[16], const void* data, size_t n) {
    return siphash<2, 4>(load8(key), load8(key + 8), static_cast<const unsigned char*>(data), n);
}

vkc_verbs::vkc_verbs() {
    unsigned char key[16];
    if (!plat_random(key, sizeof key)) {
        const int64_t now = plat_clock_ns(plat_clock::real);
        const uint64_t words[3] = {static_cast<uint64_t>(now / 1000000000), static_cast<uint64_t>(now % 1000000000),
                                   reinterpret_cast<uintptr_t>(this)};
        static const unsigned char zero[16] = {};
        const uint64_t a = vkc_verbs_siphash24(zero, words, sizeof words);
        const uint64_t b = vkc_verbs_siphash13(zero, words, sizeof words);
        std::memcpy(key, &a, 8);
        std::memcpy(key + 8, &b, 8);
    }
    k0_ = load8(key);
    k1_ = load8(key + 8);
}

unsigned char* vkc_verbs::entry(size_t i) const {
    return blocks_[i / vkc_verbs_block].get() + (i % vkc_verbs_block) * entry_size;
}

// SipHash-1-3 of the 10 bytes, written out for that length: one block of 8,
// then the last 2 with the length (about 100 instructions against 140 for the
// loop over any length).
uint64_t vkc_verbs::hash(const void* verb) const {
    static_assert(stored == 10);
    const auto* p = static_cast<const unsigned char*>(verb);
    sip<1, 3> s(k0_, k1_);
    s.absorb(load8(p));
    s.absorb(uint64_t{p[8]} | uint64_t{p[9]} << 8 | uint64_t{stored} << 56);
    return s.finish();
}

uint64_t vkc_verbs::ahead(const char (&verb)[verb_field_size]) const {
    const uint64_t h = hash(verb);
    if (slots_) __builtin_prefetch(&slots_[h & mask_]);
    return h;
}

vkc_verb_use vkc_verbs::find_or_add(const char (&verb)[verb_field_size], uint64_t h, uint32_t action, uint64_t line,
                                    bool* fresh) {
    assert(verb[stored] == '\0');
    if (2 * (used_ + 1) > mask_ + 1) grow();
    size_t i = h & mask_;
    const uint32_t t = tag(h);
    for (;; i = (i + 1) & mask_) {
        ++probes_;
        const uint32_t n = slots_[i];
        if (n == 0) break;
        if ((n & ~number_mask) != t) continue;  // another verb: its entry is not looked at
        const unsigned char* e = entry((n & number_mask) - 1);
        if (std::memcmp(e, verb, stored) == 0) {
            vkc_verb_use use;
            std::memcpy(&use.action, e + stored, 4);
            std::memcpy(&use.line, e + stored + 4, 8);
            *fresh = false;
            return use;
        }
    }
    if (used_ == number_mask) throw std::length_error("more distinct verbs than the index can number");
    if (used_ % vkc_verbs_block == 0) {
        std::unique_ptr<unsigned char[]> block(new unsigned char[vkc_verbs_block * entry_size]);
        blocks_.push_back(std::move(block));
    }
    unsigned char* e = entry(used_);
    std::memcpy(e, verb, stored);
    std::memcpy(e + stored, &action, 4);
    std::memcpy(e + stored + 4, &line, 8);
    slots_[i] = t | static_cast<uint32_t>(++used_);
    *fresh = true;
    return {action, line};
}

bool vkc_verbs::find(const char (&verb)[verb_field_size], vkc_verb_use* use) const {
    if (mask_ == 0) return false;
    const uint64_t h = hash(verb);
    const uint32_t t = tag(h);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
        const uint32_t n = slots_[i];
        if (n == 0) return false;
        if ((n & ~number_mask) != t) continue;
        const unsigned char* e = entry((n & number_mask) - 1);
        if (std::memcmp(e, verb, stored) == 0) {
            std::memcpy(&use->action, e + stored, 4);
            std::memcpy(&use->line, e + stored + 4, 8);
            return true;
        }
    }
}

// Doubles the index (64 slots at first). The old one goes before the new one
// is made, which is built from the entries, so the index never takes more
// than twice the slots in use.
void vkc_verbs::grow() {
    const size_t slots = mask_ == 0 ? 64 : 2 * (mask_ + 1);
    slots_.reset();
    mask_ = 0;
    slots_.reset(new uint32_t[slots]());
    mask_ = slots - 1;
    // A few entries hashed ahead, their slots fetched together.
    constexpr size_t ahead = 16;
    for (size_t at = 0; at < used_; at += ahead) {
        const size_t n = std::min(ahead, used_ - at);
        uint64_t h[ahead];
        for (size_t k = 0; k < n; ++k) {
            h[k] = hash(entry(at + k));
            __builtin_prefetch(&slots_[h[k] & mask_], 1);
        }
        for (size_t k = 0; k < n; ++k) {
            size_t i = h[k] & mask_;
            for (;; i = (i + 1) & mask_) {
                ++probes_;
                if (slots_[i] == 0) break;
            }
            slots_[i] = tag(h[k]) | static_cast<uint32_t>(at + k + 1);
        }
    }
}

size_t vkc_verbs::bytes() const {
    return blocks_.size() * vkc_verbs_block * entry_size + (mask_ + 1) * sizeof(uint32_t) * (slots_ ? 1 : 0) +
           blocks_.capacity() * sizeof blocks_[0];
}
