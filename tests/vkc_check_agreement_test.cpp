// Agreement of `vkctool check` with the compiler, as a property: generated
// sources, valid and damaged in every way the check tells about (mixed, often
// several in one source), are checked with `vkctool check --json` and
// compiled with rirevov; the action count, the size of the compiled file,
// the abandoned actions and every warning the compile prints must be what
// the check predicted.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support.h"
#include "vkc_check_agree.h"
#include "test_random.h"
#include "vkc_text.h"

using json = nlohmann::json;

namespace {

std::string chars(prng& r, size_t len) {
    std::string s;
    for (size_t i = 0; i < len; ++i)
        s += static_cast<char>(r.percent(5) ? 0x80 + r.below(128) : 0x20 + r.below(95));
    return s;
}

std::string name_line(prng& r) {
    const uint32_t k = r.below(100);
    if (k < 60) return std::string("List ").append(std::to_string(r.below(1000)));
    if (k < 70) return chars(r, 30);
    if (k < 80) return chars(r, 31);
    if (k < 95) return chars(r, 32 + r.below(60));
    return "";
}

std::string number_line(prng& r, int field) {
    static const char* const numbers[] = {
        "0",      "10",     "65535",   "65536",  "70000",   "4294967295", "4294967296", "99999999999",
        "-1",     "+7",     " 12",     "12 ",    "12abc",   "abc",        "ten",        "",
        "0x1F",   "MINSEC", "minsecs", "MAXSEC", " MAXSEC", "MINPUB",     "MINPER",     "MINCON",
        "MINCHA", "MAXPUB", "MAXPER",  "MAXCON", "maxcha"};
    static const char* const keywords[4] = {"MINSEC", "MAXSEC", "MINPUB", "MAXCHA"};
    const uint32_t k = r.below(10);
    if (k < 4) return keywords[field];
    if (k < 7) return r.pick(numbers);
    return std::to_string(r.next() >> r.below(32));
}

std::string type_line(prng& r) {
    static const char* const types[] = {"nor", "Tal", "NORX", "TALK", "xyz", "", " NOR", "NO"};
    return r.percent(80) ? (r.percent(50) ? "NOR" : "TAL") : r.pick(types);
}

std::string verb_line(prng& r) {
    // Few verbs, so that compiled actions share them.
    static const char* const verbs[] = {"wave",
                                        "nod",
                                        "smile",
                                        "grin",
                                        "bow",
                                        "abcdefghij",
                                        "",
                                        "greetingall",
                                        "abcdefghi\xC3\xA9x",
                                        "abcdefghijklmnopqrstuvwxyz"};
    return r.percent(85) ? r.pick(verbs) : chars(r, 1 + r.below(30));
}

std::string text_line(prng& r) {
    const uint32_t k = r.below(100);
    if (k < 15) return "";
    if (k < 25) return r.percent(50) ? "N/A" : "n/a";
    if (k < 28) return chars(r, 510);
    return chars(r, 1 + r.below(60));
}

// A line of more than 510 characters, or near the limit.
std::string long_line(prng& r) {
    static const size_t lengths[] = {510, 511, 512, 600, 1021, 1022, 1500};
    return chars(r, lengths[r.below(7)]);
}

// A source: the configuration block and some groups, then damage of the
// kinds the check reports, now and then several at once.
std::string source(prng& r) {
    if (r.percent(2)) return r.percent(50) ? "" : "L\n1\n";
    std::vector<std::string> lines = {name_line(r), number_line(r, 0), number_line(r, 1), number_line(r, 2),
                                      number_line(r, 3)};
    const uint32_t groups = r.below(9);
    for (uint32_t g = 0; g < groups; ++g) {
        lines.push_back(type_line(r));
        lines.push_back(verb_line(r));
        for (int t = 0; t < 3; ++t) lines.push_back(text_line(r));
    }
    const uint32_t damages = r.below(4);
    for (uint32_t d = 0; d < damages; ++d) {
        const size_t at = r.below(static_cast<uint32_t>(lines.size()));
        switch (r.below(6)) {
            case 0:  // a line too long (or just long enough)
                lines[at] = long_line(r);
                break;
            case 1:  // a NUL in a line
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
            default:  // five empty lines: one more action
                lines.insert(lines.end(), 5, "");
                break;
        }
        if (lines.empty()) lines.push_back("");
    }
    const char* end = r.percent(30) ? "\r\n" : "\n";
    std::string s;
    for (const std::string& l : lines) s += l + end;
    const uint32_t k = r.below(100);
    if (k < 8) {
        s.pop_back();  // no LF at the end (a CR may stay)
    } else if (k < 14) {
        const auto at = static_cast<long>(r.below(static_cast<uint32_t>(s.size() + 1)));
        const std::string z = r.percent(50) ? "\x1Ajunk\n" : "\x1A";
        s.insert(s.begin() + at, z.begin(), z.end());
    } else if (k < 16) {
        for (char& c : s)
            if (c == '\n') c = '\r';  // CR alone ends no line
    } else if (k < 20) {
        s.insert(s.begin() + static_cast<long>(r.below(static_cast<uint32_t>(s.size() + 1))), '\r');
    }
    return s;
}

// Four shards, which ctest runs side by side.
#ifndef VKC_CHECK_AGREEMENT_PER_SHARD
#define VKC_CHECK_AGREEMENT_PER_SHARD 750
#endif
constexpr uint32_t shards = 4;
constexpr uint32_t per_shard = VKC_CHECK_AGREEMENT_PER_SHARD;

class CheckAgreement : public testing::TestWithParam<uint32_t> {};

TEST_P(CheckAgreement, CheckPredictsWhatTheCompileDoes) {
    TempDir dir;
    // Built by appending: g++ 12 warns wrongly (-Wrestrict) about "..." + string.
    auto name = [](uint32_t i, const char* ext) {
        return std::string("S").append(std::to_string(i)).append(ext);
    };
    std::vector<std::string> names;
    std::vector<std::string> sources;
    std::vector<std::string> args{"check", "--json"};
    for (uint32_t i = 0; i < per_shard; ++i) {
        prng r(uint64_t{GetParam()} * per_shard + i);
        names.push_back(name(i, ".ACT"));
        sources.push_back(source(r));
        write_file(dir / names.back(), sources.back());
        args.push_back(names.back());
    }
    const RunResult check = run_vkctool(args, dir.path, 300);
    ASSERT_TRUE(check.status == 0 || check.status == 1) << check.err;
    const json doc = json::parse(check.out);
    ASSERT_EQ(doc.at("files").size(), per_shard);

    // Every kind of damage shows up among the sources.
    std::map<std::string, int> codes;
    for (uint32_t i = 0; i < per_shard; ++i) {
        const json& file = doc["files"][i];
        for (const json& f : file.at("findings")) ++codes[f.at("code").get<std::string>()];
        const RunResult compile = run_tool(dir.path, {names[i]});
        const std::string out = dir / name(i, ".VKC");
        const std::string compiled = file_exists(out) ? read_file(out) : "";
        const std::string diff = vkc_check_disagreement(file, compile.out, compiled);
        EXPECT_EQ(diff, "") << names[i] << ", seed " << uint64_t{GetParam()} * per_shard + i << ":\n"
                            << vkc_quote(sources[i]);
    }
    for (const char* code :
         {"long-line", "nul", "no-final-newline", "ctrl-z", "dropped-group", "trailing-lines", "shifted",
          "abandoned", "invalid-type", "long-verb", "long-name", "not-a-number", "number-wraps",
          "bounds-order", "duplicate-verb", "unreadable-config"})
        EXPECT_GT(codes[code], 0) << code;
}

INSTANTIATE_TEST_SUITE_P(Shards, CheckAgreement, testing::Range(0u, shards));

}  // namespace
