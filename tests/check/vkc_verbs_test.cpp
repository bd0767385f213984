// The verb set of a check: find-or-add semantics across growth, its memory,
// and its cost on verbs crafted to collide, both in the FNV-1a table it
// replaces and in itself under a key known in advance.
#include "check/vkc_verbs.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plat_override.h"
#include "platform.h"

namespace {

// For its lifetime, plat_random gives `fill` in every byte (or fails when
// `fail`), so a set's key is known to the test.
class FixedRandom {
   public:
    explicit FixedRandom(unsigned char fill, bool fail = false) {
        fill_ = fill;
        fail_ = fail;
        over_.ops.random = [](void* buf, size_t n) -> int {
            if (fail_) return -1;
            std::memset(buf, fill_, n);
            return 0;
        };
    }

    // The key a set made now holds.
    static void key(unsigned char (&k)[16]) { std::memset(k, fill_, sizeof k); }

   private:
    static inline unsigned char fill_ = 0;
    static inline bool fail_ = false;
    plat_override over_;
};

struct verb_field {
    char b[verb_field_size] = {};
    explicit verb_field(const std::string& s) { std::memcpy(b, s.data(), s.size()); }
};

// A distinct verb of 1 to 10 letters for each k.
std::string nth_verb(uint64_t k) {
    std::string s;
    do {
        s += static_cast<char>('a' + k % 26);
        k /= 26;
    } while (k > 0 && s.size() < 10);
    return s;
}

vkc_verb_use add(vkc_verbs& set, const std::string& verb, uint32_t action, uint64_t line, bool* fresh) {
    const verb_field f(verb);
    return set.find_or_add(f.b, action, line, fresh);
}

TEST(VkcVerbs, SipHashGivesThePublishedValues) {
    unsigned char key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i);
    unsigned char msg[15];
    for (int i = 0; i < 15; ++i) msg[i] = static_cast<unsigned char>(i);
    // SipHash-2-4 of the bytes 0, 1, ... n-1 under the key 0, 1, ... 15.
    const struct {
        size_t n;
        uint64_t want;
    } cases[] = {{0, 0x726fdb47dd0e0e31u}, {8, 0x93f5f5799a932462u}, {15, 0xa129ca6149be45e5u}};
    for (const auto& c : cases) EXPECT_EQ(vkc_verbs_siphash24(key, msg, c.n), c.want) << c.n;
}

TEST(VkcVerbs, KeepsTheFirstUseOfEachVerb) {
    FixedRandom fixed(0x11);
    vkc_verbs set;
    // verb, action, line, fresh, and the first use it must give.
    const struct {
        const char* verb;
        uint32_t action;
        uint64_t line;
        bool fresh;
        uint32_t first_action;
        uint64_t first_line;
    } steps[] = {
        {"wave", 1, 7, true, 1, 7},
        {"nod", 2, 12, true, 2, 12},
        {"wave", 3, 17, false, 1, 7},
        {"", 4, 22, true, 4, 22},  // the empty verb is a verb like any other
        {"", 5, 27, false, 4, 22},
        {"greetingal", 6, UINT64_MAX - 1, true, 6, UINT64_MAX - 1},  // 10 bytes, the field's whole width
        {"greetingaL", 7, 37, true, 7, 37},                          // differs only in its last byte
        {"greetingal", 8, 42, false, 6, UINT64_MAX - 1},
        {"WAVE", UINT32_MAX, 47, true, UINT32_MAX, 47},  // stored as it is, case and all
        {"nod", 9, 52, false, 2, 12},
    };
    for (const auto& s : steps) {
        bool fresh = !s.fresh;
        const vkc_verb_use u = add(set, s.verb, s.action, s.line, &fresh);
        EXPECT_EQ(fresh, s.fresh) << s.verb << " #" << s.action;
        EXPECT_EQ(u.action, s.first_action) << s.verb << " #" << s.action;
        EXPECT_EQ(u.line, s.first_line) << s.verb << " #" << s.action;
    }
    EXPECT_EQ(set.size(), 6u);
}

// Across many doublings of the index and several blocks of entries, every
// verb keeps its first use, and the memory stays within 42 bytes a verb plus
// the fixed part.
TEST(VkcVerbs, ManyVerbsAcrossGrowth) {
    FixedRandom fixed(0x22);
    vkc_verbs set;
    const uint32_t n = 300000;
    for (uint32_t k = 0; k < n; ++k) {
        bool fresh = false;
        const vkc_verb_use u = add(set, nth_verb(k), k + 1, 5 * uint64_t{k} + 7, &fresh);
        ASSERT_TRUE(fresh) << k;
        ASSERT_EQ(u.action, k + 1);
    }
    for (uint32_t k = 0; k < n; k += 7) {
        bool fresh = true;
        const vkc_verb_use u = add(set, nth_verb(k), n + 1, 1, &fresh);
        ASSERT_FALSE(fresh) << k;
        ASSERT_EQ(u.action, k + 1) << k;
        ASSERT_EQ(u.line, 5 * uint64_t{k} + 7) << k;
    }
    EXPECT_EQ(set.size(), n);
    // 5 blocks of entries, 2^20 slots of index (2^19 would be over half full).
    EXPECT_EQ(set.bytes() - 8 * 8, 5 * vkc_verbs_block * 26 + (size_t{1} << 20) * 4);
    EXPECT_LE(set.bytes(), 42 * size_t{n} + vkc_verbs_block * 26 + 256 + 64);
}

// The first use survives when the system gives no random bytes: the key then
// comes from the clock.
TEST(VkcVerbs, WorksWithoutRandomBytes) {
    FixedRandom failing(0, true);
    vkc_verbs set;
    for (uint32_t k = 0; k < 1000; ++k) {
        bool fresh = false;
        add(set, nth_verb(k), k + 1, k, &fresh);
        ASSERT_TRUE(fresh);
    }
    bool fresh = true;
    EXPECT_EQ(add(set, nth_verb(500), 2000, 0, &fresh).action, 501u);
    EXPECT_FALSE(fresh);
}

// FNV-1a over the 11-byte field, as the table this set replaces hashed it.
uint64_t old_fnv(const char (&v)[verb_field_size]) {
    uint64_t h = 14695981039346656037u;
    for (size_t i = 0; i < verb_field_size; ++i) h = (h ^ static_cast<unsigned char>(v[i])) * 1099511628211u;
    return h;
}

// `count` distinct 10-byte verbs whose old hash has its low `bits` bits 0: all
// in one probe chain of the old table at every size up to 2^bits slots. The low
// bits of FNV-1a depend only on the low bits before each step, so after 9
// letters the state s must satisfy ((s ^ c) * P * P) mod 2^bits == 0 for the
// last byte c (the NUL after it is the second step): s ^ c == 0 in those bits,
// which a byte c != 0 meets when s is below 256. Some 2^bits / 255 prefixes
// are tried a verb.
std::vector<verb_field> old_colliding(size_t count, int bits) {
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    std::vector<verb_field> out;
    for (uint64_t k = 0; out.size() < count; ++k) {
        std::string v(9, 'a');
        uint64_t x = k;
        for (int i = 8; i >= 0; --i, x /= 26) v[i] = static_cast<char>('a' + x % 26);
        uint64_t h = 14695981039346656037u;
        for (char c : v) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
        const uint64_t s = h & mask;
        if (s == 0 || s > 255) continue;
        v += static_cast<char>(s);
        out.emplace_back(v);
    }
    return out;
}

TEST(VkcVerbs, VerbsCollidingInTheOldTableCostLinearTime) {
    const size_t n = 4096;  // the old table ends at 8192 slots: 13 bits
    const std::vector<verb_field> verbs = old_colliding(n, 13);
    for (const verb_field& v : verbs) ASSERT_EQ(old_fnv(v.b) & 8191, 0u);

    FixedRandom fixed(0x33);
    vkc_verbs set;
    for (size_t k = 0; k < n; ++k) {
        bool fresh = false;
        set.find_or_add(verbs[k].b, static_cast<uint32_t>(k + 1), k, &fresh);
        ASSERT_TRUE(fresh) << k;
    }
    // One chain in the old table: some n^2 / 2 = 8 million probes. Here a few
    // per verb, rebuilds included (the key is fixed: the count is too).
    EXPECT_LE(set.probes(), 6 * n);
}

// Against a key known in advance, verbs can be made to share one chain, as
// against any hash; the set's key comes from plat_random on each run, so such
// verbs made against one key fall apart under another. This shows both: the
// crafting is real (quadratic under its own key) and harmless under any other.
TEST(VkcVerbs, VerbsCraftedAgainstOneKeyDoNotCollideUnderAnother) {
    const size_t n = 512;  // the index ends at 1024 slots: 10 bits
    unsigned char known[16];
    {
        FixedRandom fixed(0x44);
        FixedRandom::key(known);
    }
    std::vector<verb_field> crafted;
    for (uint64_t k = 0; crafted.size() < n; ++k) {
        const verb_field v(nth_verb(k) + "xyz");
        if ((vkc_verbs_siphash13(known, v.b, 10) & 1023) == 0) crafted.push_back(v);
    }
    const auto probes_with_key = [&](unsigned char fill) {
        FixedRandom fixed(fill);
        vkc_verbs set;
        for (size_t k = 0; k < n; ++k) {
            bool fresh = false;
            set.find_or_add(crafted[k].b, static_cast<uint32_t>(k + 1), k, &fresh);
            EXPECT_TRUE(fresh);
        }
        return set.probes();
    };
    EXPECT_GE(probes_with_key(0x44), n * n / 4);
    EXPECT_LE(probes_with_key(0x45), 6 * n);
}

}  // namespace
