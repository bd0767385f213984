// Agreement of `vkctool check` with the compiler, as a property: generated
// sources, valid and damaged in every way the check tells about (mixed, often
// several in one source), are checked with `vkctool check --json` and
// compiled with rirevov; the action count, the size of the compiled file,
// the abandoned actions and every warning the compile prints must be what
// the check predicted. Then the sources the compile refuses in its setup:
// the check must quote the sentence the compile stops with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support.h"
#include "test_random.h"
#include "vkc_check_agree.h"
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
        for (const json& f : file.at("findings")) {
            ++codes[f.at("code").get<std::string>()];
            for (const json& c : f.at("consequences")) ++codes[c.at("code").get<std::string>()];
        }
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

namespace fs = std::filesystem;

struct RefusalCase {
    const char* what;
    std::map<std::string, std::string> files;  // the source and other regular files
    std::function<void(const std::string&)> more;  // directories, links, permissions; may be empty
    const char* in;  // the directory both run in, under the temporary one
    const char* given;
    const char* said;  // the compile's last line, "" when it compiles
    bool user;         // with an ordinary user's permissions (the tests may run as root)
};

// `vkctool check NAME` and `rirevov NAME` on the same files: where the compile
// stops in its setup, the check reports it with the compile's own sentence
// and a summary without a compile; where it compiles, they agree in full.
TEST(CheckAgreement, RefusalsOfTheSetup) {
    const std::string source = read_file(std::string(RIREVOV_EXAMPLES) + "/SAMPLE.ACT");
    const RefusalCase cases[] = {
        {"a source saved as X.VKC", {{"X.VKC", source}}, {}, "", "x.vkc", "X.VKC is the source file!", false},
        {"a source named LIST.VKC", {{"LIST.VKC", source}}, {}, "", "LIST.VKC", "LIST.VKC is the source file!",
         false},
        {"x.bak while X.VKC exists", {{"x.bak", source}, {"X.VKC", "old"}}, {}, "", "x.bak",
         "X.BAK is the source file!", false},
        {"list.bak while LIST.VKC exists", {{"list.bak", source}, {"LIST.VKC", "old"}}, {}, "", "list.bak",
         "LIST.BAK is the source file!", false},
        {"SAMPLE.BAK a directory holding a file", {{"SAMPLE.ACT", source}, {"SAMPLE.VKC", "old"}},
         [](const std::string& d) {
             fs::create_directory(d + "/SAMPLE.BAK");
             write_file(d + "/SAMPLE.BAK/keep", "kept");
         },
         "", "sample", "Can't back up to SAMPLE.BAK!", false},
        {"a directory the user cannot write", {{"ro/SAMPLE.ACT", source}},
         [](const std::string& d) { fs::permissions(d + "/ro", fs::perms(0555)); }, "ro", "sample",
         "Can't open SAMPLE.VKC!", true},
        {"a name holding a backslash", {{"A\\B.ACT", source}}, {}, "", "a\\b", "Can't open A\\B.VKC!", false},
        {"a source the user cannot write", {{"SAMPLE.ACT", source}},
         [](const std::string& d) { fs::permissions(d + "/SAMPLE.ACT", fs::perms(0444)); }, "", "sample",
         "Can't open SAMPLE.ACT!", true},
        {"an old output and an old backup: compiled", {{"SAMPLE.ACT", source}, {"SAMPLE.VKC", "old"},
         {"SAMPLE.BAK", "older"}}, {}, "", "sample", "", false},
    };
    LeftOut left;
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        if (c.user || std::string_view(c.given).find('\\') != std::string_view::npos) {
            left.add(c.what, c.user ? "POSIX permissions" : "a backslash separates folders on Windows");
            continue;
        }
#endif
        TempDir dir;
        for (const auto& [name, bytes] : c.files) {
            fs::create_directories(fs::path(dir / name).parent_path());
            write_file(dir / name, bytes);
        }
        if (c.more) c.more(dir.path);
        const std::string in = *c.in ? dir / c.in : dir.path;
        const Snapshot before = snapshot(dir.path);

        check_result r;
        const std::string cwd = fs::current_path().string();
        fs::current_path(in);
        {
            std::optional<UserPermissions> user;
            if (c.user) user.emplace();
            r = check_collect(c.given);
        }
        fs::current_path(cwd);
        EXPECT_EQ(snapshot(dir.path), before);  // the check changes nothing

        // The compile as a process; under the permissions of an ordinary
        // user that the tests do not have, in-process.
        std::string console;
#ifdef _WIN32
        const bool root = false;  // the user's cases are left out above
#else
        const bool root = geteuid() == 0;
#endif
        if (c.user && root) {
            FakePlatform fake;
            UserPermissions user;
            console = fake.run(in, {c.given});
        } else {
            console = run_tool(in, {c.given}).out;
        }
        // A refused compile writes nothing; the old output is no part of it.
        const std::string compiled = *c.said ? "" : read_file(in + "/SAMPLE.VKC");
        EXPECT_EQ(vkc_check_disagreement(json::parse(r.json), console, compiled), "");
        if (*c.said) {
            const std::string stop = std::string("ERROR!\n") + c.said + "\n";
            ASSERT_GE(console.size(), stop.size());
            EXPECT_EQ(console.substr(console.size() - stop.size()), stop);
            EXPECT_EQ(snapshot(dir.path), before);  // the compile changed nothing either
            EXPECT_NE(r.text.find(std::string("prints \"") + c.said + "\" and compiles nothing ["),
                      std::string::npos)
                << r.text;
            EXPECT_NE(r.text.find(": 0 actions counted, 0 compiled, 0 abandoned; 2 faults (1 error"), std::string::npos)
                << r.text;
            EXPECT_NE(r.text.find("; no compiled file"), std::string::npos) << r.text;
        } else {
            EXPECT_FALSE(compiled.empty());
            EXPECT_EQ(r.text.find("[refused]"), std::string::npos) << r.text;
        }
        fs::permissions(in, fs::perms(0755));
    }
    SKIP_IF_LEFT_OUT(left);
}

}  // namespace
