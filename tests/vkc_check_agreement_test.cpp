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
        sources.push_back(random_source(r));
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
