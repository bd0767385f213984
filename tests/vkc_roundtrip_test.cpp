// Round trip as a property: generated sources are compiled with rirevov, the
// compiled files decompiled, and the sources written compiled again; the two
// compiled files must be identical wherever the decompiler says it
// reproduced the file exactly, and it must say so for every file a compile
// wrote. Compiled files with a byte changed, cut or extended go the same way:
// whatever the decompiler calls exact must come back byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vkc_decompile.h"
#include "vkc_scan.h"
#include "test_random.h"
#include "support.h"

namespace {

// Text bytes: mostly printable ASCII, some bytes 0x80-0xFF, now and then a
// CR (the reader drops it).
std::string chars(prng& r, size_t len) {
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        uint32_t k = r.below(100);
        if (k < 8)
            s += static_cast<char>(0x80 + r.below(128));
        else if (k == 8 && r.percent(20))
            s += '\r';
        else
            s += static_cast<char>(0x20 + r.below(95));
    }
    return s;
}

std::string text_line(prng& r) {
    static const char* const na[] = {"N/A", "n/a", "N/a", " N/A", "N/A "};
    uint32_t k = r.below(100);
    if (k < 15) return "";
    if (k < 25) return r.pick(na);
    if (k < 30) return chars(r, 510);
    if (k < 33) return chars(r, 490 + r.below(21));
    return chars(r, 1 + r.below(40));
}

std::string type_line(prng& r) {
    static const char* const types[] = {"NOR", "TAL", "nor", "Tal", "NORX", "TALK", "xyz", "", " NOR", "NO", "255"};
    return r.percent(70) ? (r.percent(50) ? "NOR" : "TAL") : r.pick(types);
}

std::string number_line(prng& r, int line) {
    static const char* const numbers[] = {"0",     "1",          "65535",      "65536",       "4294967295",
                                          "99999999999", "-1",   "+7",         "  12",        "12abc",
                                          "abc",   "0x1F",       "4000999999", ""};
    static const char* const keywords[4][4] = {{"MINSEC", "minsec", "MinSecs", "MAXSEC"},
                                               {"MAXSEC", "maxsec", " MAXSEC", "MINSEC"},
                                               {"MINCHA", "MINPUB", "MINPER", "MINCON"},
                                               {"MAXPUB", "MAXPER", "MAXCON", "maxcha"}};
    uint32_t k = r.below(10);
    if (k < 3) return keywords[line][r.below(4)];
    if (k < 6) return r.pick(numbers);
    return std::to_string(r.next() >> r.below(32));
}

std::string name_line(prng& r) {
    uint32_t k = r.below(10);
    if (k == 0) return "";
    if (k == 1) return chars(r, 30);
    if (k == 2) return chars(r, 31 + r.below(15));
    return chars(r, 1 + r.below(29));
}

// What generate() put in, to check that the sources vary as they should.
struct kinds {
    bool bad_line = false;  // a line with a NUL or of 511 characters or more
};

// A source: a configuration block, action groups with the variations of
// every line, ill-formed lines that make pass 1 drop windows and pass 2
// abandon actions, filler groups behind them, and odd endings.
std::string generate(prng& r, kinds& k) {
    std::vector<std::string> lines;
    lines.push_back(name_line(r));
    for (int i = 0; i < 4; ++i) lines.push_back(number_line(r, i));
    const uint32_t groups = r.percent(10) ? 20 + r.below(30) : r.below(9);
    for (uint32_t g = 0; g < groups; ++g) {
        lines.push_back(type_line(r));
        std::string verb = chars(r, r.percent(20) ? 10 + r.below(6) : r.below(10));
        lines.push_back(verb);
        for (int t = 0; t < 3; ++t) lines.push_back(text_line(r));
    }
    // Ill-formed lines among the action lines.
    const uint32_t bad = lines.size() > 5 && r.percent(45) ? 1 + r.below(3) : 0;
    for (uint32_t b = 0; b < bad; ++b) {
        std::string& line = lines[5 + r.below(static_cast<uint32_t>(lines.size() - 5))];
        if (r.percent(75))
            line.insert(r.below(static_cast<uint32_t>(line.size() + 1)), 1, '\0');
        else
            line = chars(r, 511 + r.below(200));
        k.bad_line = true;
    }
    // Now and then a configuration block that cannot be read.
    if (r.percent(4)) lines[r.below(5)] += '\0';
    // Groups that make up for the windows pass 1 drops.
    const uint32_t fillers = bad ? r.below(bad + 2) : 0;
    for (uint32_t f = 0; f < fillers; ++f)
        for (const char* l : {"NOR", "filler", "N/A", "N/A", "N/A"}) lines.push_back(l);

    const std::string eol = r.percent(50) ? "\r\n" : "\n";
    std::string src;
    for (const std::string& l : lines) {
        src += l;
        src += r.percent(2) ? (eol == "\n" ? "\r\n" : "\n") : eol;  // now and then the other line end
    }
    switch (r.below(12)) {
        case 0:  // no final LF
            src.pop_back();
            break;
        case 1:  // a part of a group
            src += "NOR\nextra\n";
            break;
        case 2:  // Ctrl-Z, then bytes never read
            src += '\x1A';
            src += chars(r, 20);
            src += '\n';
            break;
        case 3:  // Ctrl-Z anywhere
            src.insert(src.begin() + r.below(static_cast<uint32_t>(src.size())), '\x1A');
            break;
        default: break;
    }
    return src;
}

// A compiled file with one change: a byte set, the file cut or extended.
std::string mutate(prng& r, std::string f) {
    if (f.empty()) return std::string(1 + r.below(60), '\0');
    switch (r.below(4)) {
        case 0: f[r.below(static_cast<uint32_t>(f.size()))] = static_cast<char>(r.next()); break;
        case 1: f.resize(r.below(static_cast<uint32_t>(f.size()))); break;
        case 2: f += chars(r, 1 + r.below(30)); break;
        case 3: f += std::string(1 + r.below(30), '\0'); break;
    }
    return f;
}

struct decompiled {
    std::string source;
    uint64_t differences;
    std::vector<std::string> told;
};

decompiled decompile(const std::string& file) {
    vkc_memory_bytes bytes(file);
    vkc_string_out out;
    decompiled d;
    d.differences = vkc_decompile(bytes, {}, out, [&](const std::string& t) { d.told.push_back(t); }).differences;
    d.source = std::move(out.text);
    return d;
}

// What the dump finds in a compiled file, for the coverage counts.
struct census : vkc_visitor {
    void record(const vkc_record& r) override { other_type |= r.a.Type == 255; }
    void end(const vkc_summary& s) override { sum = s; }
    bool other_type = false;
    vkc_summary sum;
};

std::string hex(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// Four shards, which ctest runs side by side.
#ifndef VKC_ROUNDTRIP_PER_SHARD
#define VKC_ROUNDTRIP_PER_SHARD 500
#endif
constexpr uint32_t shards = 4;
constexpr uint32_t per_shard = VKC_ROUNDTRIP_PER_SHARD;

class RoundTrip : public testing::TestWithParam<uint32_t> {};

TEST_P(RoundTrip, CompiledFilesComeBackByteForByte) {
    TempDir dir;
    uint32_t sources = 0, empty = 0, abandoned = 0, orphans = 0, other_type = 0, bad_lines = 0;
    uint32_t mutated_exact = 0, mutated_not = 0;
    for (uint32_t i = 0; i < per_shard; ++i) {
        const uint64_t seed = uint64_t{GetParam()} * per_shard + i;
        prng r(seed);
        kinds k;
        const std::string source = generate(r, k);
        const std::string compiled = compile_with_rirevov(dir.path, source);
        ++sources;

        census c;
        vkc_memory_bytes bytes(compiled);
        vkc_scan(bytes, c);
        empty += compiled.empty();
        abandoned += c.sum.never_written > 0;
        orphans += c.sum.orphans > 0;
        other_type += c.other_type;
        bad_lines += k.bad_line;

        // Every file a compile wrote is reproduced exactly.
        const decompiled d = decompile(compiled);
        ASSERT_EQ(d.differences, 0u) << "seed " << seed << ": " << (d.told.empty() ? "" : d.told[0])
                                     << "\nsource: " << hex(source);
        ASSERT_EQ(compile_with_rirevov(dir.path, d.source), compiled)
            << "seed " << seed << "\nsource: " << hex(source) << "\ndecompiled: " << hex(d.source);

        // A changed file: exact means exact.
        const std::string changed = mutate(r, compiled);
        const decompiled m = decompile(changed);
        if (m.differences > 0) {
            ++mutated_not;
            continue;
        }
        ++mutated_exact;
        ASSERT_EQ(compile_with_rirevov(dir.path, m.source), changed)
            << "seed " << seed << ": the decompiler called a changed file exact\nfile: " << hex(changed);
    }
    // The generator reaches every kind of file it is meant to.
    EXPECT_GT(empty, sources / 100) << "configuration blocks that fail";
    EXPECT_GT(abandoned, sources / 10) << "files with slots never written";
    EXPECT_GT(orphans, sources / 20) << "files with pool bytes of abandoned actions";
    EXPECT_GT(other_type, sources / 10) << "records of type 255";
    EXPECT_GT(bad_lines, sources / 4) << "sources with ill-formed lines";
    EXPECT_GT(mutated_exact, sources / 10) << "changed files still reproducible";
    EXPECT_GT(mutated_not, sources / 10) << "changed files no source gives";
    std::printf("%u sources: %u empty files, %u with slots never written, %u with orphan pool bytes, %u with type 255; "
                "changed files: %u exact, %u not\n",
                sources, empty, abandoned, orphans, other_type, mutated_exact, mutated_not);
}

INSTANTIATE_TEST_SUITE_P(Shards, RoundTrip, testing::Range(0u, shards));

}  // namespace
