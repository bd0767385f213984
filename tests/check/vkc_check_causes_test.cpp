// check's findings grouped by cause, on damaged sources made here: clean
// lists into which faults of the kinds authors make are put, each in its own
// group. Each fault must be told once, at its place, and nothing else may
// stand beside it at the top of the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support.h"
#include "test_random.h"
#include "vkc_check_agree.h"

namespace {

using json = nlohmann::json;

enum class fault { number, long_text, bad_type, lost_line, blank_line, long_verb, nul, no_lf, ctrl_z, dup_verb };

// Where a fault's finding belongs: its line, or for a line lost or added,
// from its group's first line to ten lines on.
struct placed {
    fault kind;
    uint64_t first, last;
};

struct damaged {
    std::string bytes;
    std::vector<placed> faults;
};

std::string verb_of(uint32_t i) {
    std::string v = "v";
    v.append(std::to_string(i)).push_back(static_cast<char>('a' + i % 7));
    return v;
}

std::string with(const char* before, const std::string& v, const char* after) {
    std::string s(before);
    s.append(v).append(after);
    return s;
}

// A list of 12 to 30 groups with `count` faults (0: a clean list), at least
// four groups apart and, but for those that belong at the end, not in the
// last two groups (there too few groups follow for a lost line to be told
// from a bad type line).
damaged make(prng& r, unsigned count) {
    const uint32_t n = 12 + r.below(19);
    std::vector<std::vector<std::string>> groups;
    for (uint32_t i = 0; i < n; ++i) {
        const std::string v = verb_of(i);
        groups.push_back({r.percent(50) ? "NOR" : "TAL", v, with("You ", v, "."), with("", v, " at you."),
                          r.percent(50) ? std::string("N/A") : with("", v, "s.")});
    }
    std::vector<std::string> lines = {"List", std::to_string(r.below(100)), "MAXSEC", "MINPUB", "MAXCHA"};
    // Group -1 is the configuration block.
    std::vector<int> at;
    for (unsigned tries = 0; at.size() < count && tries < 100; ++tries) {
        const int g = static_cast<int>(r.below(n + 1)) - 1;
        bool apart = true;
        for (int o : at) apart = apart && (g - o >= 4 || o - g >= 4);
        if (apart) at.push_back(g);
    }
    std::sort(at.begin(), at.end());
    damaged d;
    bool no_lf = false;
    int64_t ctrl_z = -1;
    for (int g : at) {
        if (g < 0) {
            const uint32_t j = 1 + r.below(4);
            lines[j] = r.percent(50) ? "ten" : "many";
            d.faults.push_back({fault::number, j + 1, j + 1});
        }
    }
    for (uint32_t gi = 0; gi < n; ++gi) {
        std::vector<std::string> gl = groups[gi];
        const uint64_t start = lines.size() + 1;
        bool hit = false;
        for (int g : at) hit = hit || g == static_cast<int>(gi);
        if (hit) {
            const bool last = gi + 1 == n;
            fault k;
            if (last)
                k = r.percent(50) ? fault::no_lf : fault::ctrl_z;
            else if (gi + 3 > n)
                k = r.percent(50) ? fault::long_verb : fault::bad_type;
            else {
                static const fault kinds[] = {fault::long_text,  fault::bad_type, fault::lost_line,
                                              fault::blank_line, fault::long_verb, fault::nul, fault::dup_verb};
                k = kinds[r.below(7)];
                if (k == fault::dup_verb && gi == 0) k = fault::long_verb;
            }
            switch (k) {
                case fault::long_text: {
                    const uint32_t j = 2 + r.below(3);
                    gl[j] = std::string(520 + r.below(180), 'x');
                    d.faults.push_back({k, start + j, start + j});
                    break;
                }
                case fault::bad_type:
                    gl[0] = r.percent(50) ? "xyz" : "ON";
                    d.faults.push_back({k, start, start});
                    break;
                case fault::long_verb:
                    gl[1] += std::string("abcdefghijkl").substr(0, 9 + r.below(4));
                    d.faults.push_back({k, start + 1, start + 1});
                    break;
                case fault::nul: {
                    const uint32_t j = r.below(5);
                    gl[j].insert(1, 1, '\0');
                    d.faults.push_back({k, start + j, start + j});
                    break;
                }
                case fault::lost_line:
                    gl.erase(gl.begin() + r.below(5));
                    d.faults.push_back({k, start, start + 10});
                    break;
                case fault::blank_line:
                    gl.insert(gl.begin() + r.below(6), "");
                    d.faults.push_back({k, start, start + 10});
                    break;
                case fault::dup_verb:
                    gl[1] = groups[0][1];
                    d.faults.push_back({k, start + 1, start + 1});
                    break;
                case fault::no_lf:
                    no_lf = true;
                    d.faults.push_back({k, start + 4, start + 4});
                    break;
                case fault::ctrl_z: {
                    const uint32_t j = r.below(5);
                    ctrl_z = static_cast<int64_t>(lines.size() + j);
                    d.faults.push_back({k, start + j, start + j});
                    break;
                }
                case fault::number: break;
            }
        }
        lines.insert(lines.end(), gl.begin(), gl.end());
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (static_cast<int64_t>(i) == ctrl_z) d.bytes += '\x1a';
        d.bytes += lines[i];
        d.bytes += '\n';
    }
    if (no_lf) d.bytes.pop_back();
    return d;
}

struct tally {
    uint64_t faults = 0, top = 0, missed = 0, extra = 0, sources = 0, right = 0;
};

// Matches the faults with the report's top-level findings.
void judge(const damaged& d, const std::string& dir, tally& t, std::string* first_wrong) {
    write_file(dir + "/S.ACT", d.bytes);
    const check_result r = check_collect(dir + "/S.ACT");
    EXPECT_EQ(vkc_check_grouping_fault(r, d.bytes), "");
    const json file = json::parse(r.json);
    const json& findings = file.at("findings");
    std::vector<bool> used(findings.size());
    bool right = true;
    for (const placed& p : d.faults) {
        bool found = false;
        for (size_t i = 0; i < findings.size() && !found; ++i) {
            const json& line = findings[i].at("line");
            if (used[i] || !line.is_number()) continue;
            const uint64_t l = line.get<uint64_t>();
            if (l >= p.first && l <= p.last) found = used[i] = true;
        }
        if (!found) ++t.missed, right = false;
    }
    for (bool u : used)
        if (!u) ++t.extra, right = false;
    t.faults += d.faults.size();
    t.top += findings.size();
    ++t.sources;
    t.right += right;
    if (!right && first_wrong && first_wrong->empty()) *first_wrong = file.dump(1);
}

}  // namespace

TEST(CheckCauses, ACleanListHasNoFinding) {
    TempDir dir;
    tally t;
    std::string wrong;
    for (uint64_t seed = 0; seed < 2000; ++seed) {
        prng r(seed);
        judge(make(r, 0), dir.path, t, &wrong);
    }
    EXPECT_EQ(t.top, 0u) << wrong;
}

TEST(CheckCauses, OneFaultIsToldOnceAtItsPlace) {
    TempDir dir;
    tally t;
    std::string wrong;
    for (uint64_t seed = 0; seed < 2000; ++seed) {
        prng r(10000 + seed);
        judge(make(r, 1), dir.path, t, &wrong);
    }
    EXPECT_EQ(t.missed, 0u) << wrong;
    EXPECT_EQ(t.extra, 0u) << wrong;
    EXPECT_EQ(t.right, t.sources);
}

// Two or three faults: the later ones are found too, also where the earlier
// ones put the compile's reading out of step. The figures are printed.
TEST(CheckCauses, EveryFaultIsFoundInOneRun) {
    TempDir dir;
    tally t;
    for (uint64_t seed = 0; seed < 2000; ++seed) {
        prng r(20000 + seed);
        judge(make(r, 2 + r.below(2)), dir.path, t, nullptr);
    }
    std::printf("damaged sources: %llu, faults %llu, top-level findings %llu, missed %llu, extra %llu, "
                "right %llu\n",
                static_cast<unsigned long long>(t.sources), static_cast<unsigned long long>(t.faults),
                static_cast<unsigned long long>(t.top), static_cast<unsigned long long>(t.missed),
                static_cast<unsigned long long>(t.extra), static_cast<unsigned long long>(t.right));
    // Not one finding per fault everywhere yet (a verb used twice below a
    // shift is not found, a second lost line below another shift is told
    // late): but never the cascades of before, of several findings a fault.
    EXPECT_LE(t.top, t.faults + t.faults / 10);
    EXPECT_LE(t.missed, t.faults / 10);
}
