// The distinct verbs of a check: for each, its first use (the action number
// and the line of its verb), found or added in one call.
//
// Verbs are hashed with SipHash-1-3 under a key drawn from plat_random when
// the set is made, so no input can be made to collide in it without knowing
// that key: the expected cost of a call is a few slot looks whatever the
// verbs are (linear probing, at most half full).
//
// Memory, for n distinct verbs:
//   - the entries: 26 bytes each (the 10 verb bytes, the action, the line
//     and 32 bits of the verb's hash, packed), in blocks of vkc_verbs_block
//     entries (1,703,936 bytes) that are never moved or copied; of the last
//     block only the pages written become resident;
//   - the index: 4 bytes a slot, a power of two of slots, at least 64, at
//     most half of them used: from 8 to 16 bytes a verb (16 just after it
//     doubles). To double, the old index is freed first and the new one is
//     built from the entries (from the hash bits they keep, without hashing
//     again, up to 2^28 slots), so the index never holds more than 16 bytes a
//     verb, during growth too;
//   - 8 bytes for each block's address.
// The peak is therefore at most 42 bytes a verb, plus the first 256 bytes of
// index and one block's unwritten tail: 16,777,216 verbs take 436,207,616
// bytes of entries and 134,217,728 of index.
//
// Cost (cachegrind, x86-64, -O2): the hash about 100 instructions; a call
// that finds its verb about 170; one that adds it about 230, hash and
// rebuilds of the index included (100,000 distinct verbs).
//
// An allocation that fails throws std::bad_alloc; the set can then only be
// destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "options.h"
#include "records.h"

// The first use of a verb.
struct vkc_verb_use {
    uint32_t action;
    uint64_t line;
};

inline constexpr size_t vkc_verbs_block = 65536;  // entries a block

// SipHash-1-3 (the set's hash, of a verb's first 10 bytes) and SipHash-2-4 of
// n bytes at data, under the 16-byte key (two little-endian 64-bit words).
uint64_t vkc_verbs_siphash13(const unsigned char (&key)[16], const void* data, size_t n);
uint64_t vkc_verbs_siphash24(const unsigned char (&key)[16], const void* data, size_t n);

class vkc_verbs {
   public:
    // Draws the key from plat_random; should that fail, from the clock and
    // the set's address, which still differ from run to run.
    vkc_verbs();

    // The first use of `verb` (NUL-padded, its last byte 0). When it is not
    // in the set yet, it is added with this use, which is returned, and
    // *fresh is true.
    vkc_verb_use find_or_add(const char (&verb)[verb_field_size], uint32_t action, uint64_t line, bool* fresh) {
        return find_or_add(verb, hash(verb), action, line, fresh);
    }
    // The same in two steps, for a caller with several verbs at hand: ahead()
    // starts fetching where `verb` would stand and returns its hash, which
    // find_or_add takes in place of hashing it again (the set may change in
    // between). Looking several verbs ahead before finding them lets their
    // cache misses overlap.
    uint64_t ahead(const char (&verb)[verb_field_size]) const;
    vkc_verb_use find_or_add(const char (&verb)[verb_field_size], uint64_t hash, uint32_t action, uint64_t line,
                             bool* fresh);

    // The first use of `verb`, when it is in the set; the set is not changed.
    bool find(const char (&verb)[verb_field_size], vkc_verb_use* use) const;
    size_t size() const { return used_; }
    // Index slots looked at so far, in finds and in rebuilds: what a call
    // costs, for tests and measurements.
    uint64_t probes() const { return probes_; }
    // Bytes allocated now: blocks, index and the list of blocks.
    size_t bytes() const;

   private:
    static constexpr size_t stored = verb_field_size - 1;           // the last byte is always 0
    static constexpr size_t entry_size = stored + 4 + 8 + 4;        // 26
    // A slot holds the entry number + 1 (0: free) in its low bits and four
    // bits of the verb's hash (bits the slot's position does not use) above
    // them: a look at a slot of another verb then seldom reads its entry,
    // which stands anywhere in memory. 2^28 - 1 entries are more than a
    // compile counts actions.
    static constexpr unsigned number_bits = 28;
    static constexpr uint32_t number_mask = (uint32_t{1} << number_bits) - 1;
    static_assert(pass1_window_max < number_mask);
    static uint32_t tag(uint64_t h) { return static_cast<uint32_t>(h >> 60) << number_bits; }
    // What an entry keeps of its hash: the tag and the low bits, which place
    // it in an index of up to 2^28 slots.
    static uint32_t kept_hash(uint64_t h) { return tag(h) | (static_cast<uint32_t>(h) & number_mask); }
    unsigned char* entry(size_t i) const {
        return blocks_[i / vkc_verbs_block].get() + (i % vkc_verbs_block) * entry_size;
    }
    uint64_t hash(const void* verb) const;
    void grow();

    uint64_t k0_, k1_;  // the key
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    std::unique_ptr<uint32_t[]> slots_;  // entry number + 1 and tag; 0 is free
    size_t mask_ = 0;                    // slots - 1; 0 before the first verb
    size_t used_ = 0;
    uint64_t probes_ = 0;
};
