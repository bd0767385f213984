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

#include "compiled/vkc_decompile.h"
#include "compiled/vkc_scan.h"
#include "support.h"
#include "test_random.h"

namespace {

// A line the reader cannot give whole: one with a NUL, or of 511
// characters or more (CRs are dropped before counting).
bool has_bad_line(const std::string& source) {
    size_t length = 0;
    for (char c : source) {
        if (c == '\0') return true;
        if (c == '\n') {
            length = 0;
        } else if (c != '\r' && ++length > 510) {
            return true;
        }
    }
    return false;
}

// A compiled file with one change: a byte set, the file cut or extended.
std::string mutate(prng& r, std::string f) {
    if (f.empty()) return std::string(1 + r.below(60), '\0');
    switch (r.below(4)) {
        case 0: f[r.below(static_cast<uint32_t>(f.size()))] = static_cast<char>(r.next()); break;
        case 1: f.resize(r.below(static_cast<uint32_t>(f.size()))); break;
        case 2: f += random_source_detail::chars(r, 1 + r.below(30)); break;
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
        const std::string source = random_source(r);
        const std::string compiled = compile_with_rirevov(dir.path, source);
        ++sources;

        census c;
        vkc_memory_bytes bytes(compiled);
        vkc_scan(bytes, c);
        empty += compiled.empty();
        abandoned += c.sum.never_written > 0;
        orphans += c.sum.orphans > 0;
        other_type += c.other_type;
        bad_lines += has_bad_line(source);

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
    // The generator reaches every kind of file it is meant to (at least a
    // share of them; the shards under the sanitizers are small).
    EXPECT_GE(empty, sources / 100) << "configuration blocks that fail";
    EXPECT_GE(abandoned, sources / 10) << "files with slots never written";
    EXPECT_GE(orphans, sources / 20) << "files with pool bytes of abandoned actions";
    EXPECT_GE(other_type, sources / 10) << "records of type 255";
    EXPECT_GE(bad_lines, sources / 4) << "sources with ill-formed lines";
    EXPECT_GE(mutated_exact, sources / 10) << "changed files still reproducible";
    EXPECT_GE(mutated_not, sources / 10) << "changed files no source gives";
    std::printf("%u sources: %u empty files, %u with slots never written, %u with orphan pool bytes, %u with type 255; "
                "changed files: %u exact, %u not\n",
                sources, empty, abandoned, orphans, other_type, mutated_exact, mutated_not);
}

INSTANTIATE_TEST_SUITE_P(Shards, RoundTrip, testing::Range(0u, shards));

}  // namespace
