// A small deterministic generator (xorshift64*), the same on every platform,
// and the one generator of random action sources the tests share: valid
// and damaged in every way a source can be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

namespace random_source_detail {

// Text bytes: mostly printable ASCII, some bytes 0x80-0xFF, now and then a
// CR (the reader drops it).
inline std::string chars(prng& r, size_t len) {
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        const uint32_t k = r.below(100);
        if (k < 6)
            s += static_cast<char>(0x80 + r.below(128));
        else if (k == 6 && r.percent(10))
            s += '\r';
        else
            s += static_cast<char>(0x20 + r.below(95));
    }
    return s;
}

inline std::string name_line(prng& r) {
    const uint32_t k = r.below(100);
    if (k < 55) return std::string("List ").append(std::to_string(r.below(1000)));
    if (k < 65) return chars(r, 30);
    if (k < 75) return chars(r, 31);
    if (k < 92) return chars(r, 32 + r.below(60));
    return "";
}

inline std::string number_line(prng& r, int field) {
    static const char* const numbers[] = {
        "0",      "1",      "10",      "65535",  "65536",   "70000",      "4294967295", "4294967296",
        "99999999999", "4000999999", "-1", "+7", " 12",    "  12",       "12 ",        "12abc",
        "abc",    "ten",    "",        "0x1F",   "MINSEC",  "minsecs",    "MinSecs",    "MAXSEC",
        " MAXSEC", "MINPUB", "MINPER", "MINCON", "MINCHA",  "MAXPUB",     "MAXPER",     "MAXCON",
        "maxcha"};
    static const char* const keywords[4] = {"MINSEC", "MAXSEC", "MINPUB", "MAXCHA"};
    const uint32_t k = r.below(10);
    if (k < 4) return keywords[field];
    if (k < 7) return r.pick(numbers);
    return std::to_string(r.next() >> r.below(32));
}

inline std::string type_line(prng& r) {
    static const char* const types[] = {"nor", "Tal", "NORX", "TALK", "xyz", "", " NOR", "NO", "255"};
    return r.percent(75) ? (r.percent(50) ? "NOR" : "TAL") : r.pick(types);
}

inline std::string verb_line(prng& r) {
    // Few verbs, so that compiled actions share them.
    static const char* const verbs[] = {"wave",        "nod",
                                        "smile",       "grin",
                                        "bow",         "abcdefghij",
                                        "",            "greetingall",
                                        "abcdefghi\xC3\xA9x", "abcdefghijklmnopqrstuvwxyz"};
    return r.percent(70) ? r.pick(verbs) : chars(r, r.percent(20) ? 10 + r.below(20) : r.below(10));
}

inline std::string text_line(prng& r) {
    static const char* const na[] = {"N/A", "n/a", "N/a", " N/A", "N/A "};
    const uint32_t k = r.below(100);
    if (k < 15) return "";
    if (k < 25) return r.pick(na);
    if (k < 29) return chars(r, 510);
    if (k < 31) return chars(r, 490 + r.below(21));
    return chars(r, 1 + r.below(60));
}

// A line of more than 510 characters, or near the limit.
inline std::string long_line(prng& r) {
    static const size_t lengths[] = {510, 511, 512, 600, 1021, 1022, 1500};
    return chars(r, lengths[r.below(7)]);
}

}  // namespace random_source_detail

// A source: the configuration block and some groups (now and then many),
// then damage of every kind (often several at once): lines too long, NUL
// bytes, a line missing or too many, a configuration block that cannot be
// read, trailing lines, filler groups; LF or CR LF line ends, now and then
// mixed; and odd endings: no final LF, Ctrl-Z, CR alone.
inline std::string random_source(prng& r) {
    using namespace random_source_detail;
    if (r.percent(2)) return r.percent(50) ? "" : "L\n1\n";
    std::vector<std::string> lines = {name_line(r), number_line(r, 0), number_line(r, 1), number_line(r, 2),
                                      number_line(r, 3)};
    const uint32_t groups = r.percent(10) ? 20 + r.below(30) : r.below(9);
    for (uint32_t g = 0; g < groups; ++g) {
        lines.push_back(type_line(r));
        lines.push_back(verb_line(r));
        for (int t = 0; t < 3; ++t) lines.push_back(text_line(r));
    }
    const uint32_t damages = r.below(4);
    for (uint32_t d = 0; d < damages; ++d) {
        const size_t at = r.below(static_cast<uint32_t>(lines.size()));
        switch (r.below(7)) {
            case 0:  // a line too long (or just long enough)
                lines[at] = long_line(r);
                break;
            case 1:  // a NUL in a line
            case 6:
                lines[at].insert(r.below(static_cast<uint32_t>(lines[at].size() + 1)), 1, '\0');
                break;
            case 2:  // a line missing (the configuration's, often)
                lines.erase(lines.begin() + static_cast<long>(r.percent(50) ? 1 + r.below(4) : at));
                break;
            case 3:  // a line too many
                lines.insert(lines.begin() + static_cast<long>(at), text_line(r));
                break;
            case 4:  // one to four lines after the last group
                for (uint32_t i = 1 + r.below(4); i > 0; --i) lines.push_back(type_line(r));
                break;
            default:  // groups that make up for the windows pass 1 drops
                for (uint32_t f = 1 + r.below(2); f > 0; --f)
                    for (const char* l : {"NOR", "filler", "N/A", "N/A", "N/A"}) lines.push_back(l);
                break;
        }
        if (lines.empty()) lines.push_back("");
    }
    const std::string eol = r.percent(40) ? "\r\n" : "\n";
    const bool mixed = r.percent(10);
    std::string s;
    for (const std::string& l : lines) {
        s += l;
        s += mixed && r.percent(20) ? (eol == "\n" ? "\r\n" : "\n") : eol;
    }
    const uint32_t k = r.below(100);
    if (k < 8) {
        s.pop_back();  // no LF at the end (a CR may stay)
    } else if (k < 11) {
        s += "NOR\nextra\n";  // a part of a group
    } else if (k < 17) {
        const auto at = static_cast<long>(r.below(static_cast<uint32_t>(s.size() + 1)));
        const std::string z = r.percent(50) ? "\x1Ajunk\n" : "\x1A";
        s.insert(s.begin() + at, z.begin(), z.end());
    } else if (k < 19) {
        for (char& c : s)
            if (c == '\n') c = '\r';  // CR alone ends no line
    } else if (k < 23) {
        s.insert(s.begin() + static_cast<long>(r.below(static_cast<uint32_t>(s.size() + 1))), '\r');
    }
    return s;
}
