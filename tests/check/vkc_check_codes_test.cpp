// The code table's explanations: each example source shows its code when
// checked and is compiled by rirevov as the check says; --explain prints the
// same text, and an unknown code is a usage error that names the code meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "check/vkc_check_codes.h"
#include "support.h"
#include "vkc_check_agree.h"

namespace {

TEST(VkcCheckCodes, EveryExampleShowsItsCodeAndCompiles) {
    for (size_t i = 0; i < check_code_count; ++i) {
        const check_code c = static_cast<check_code>(i);
        SCOPED_TRACE(check_code_name(c));
        const check_code_explanation e = check_code_explain(c);
        EXPECT_FALSE(e.means.empty());
        EXPECT_FALSE(e.compile.empty());
        if (e.example.empty()) continue;  // the file's name, permissions or size give it
        TempDir dir;
        write_file(dir / "S.ACT", e.example);
        const check_result r = check_collect(dir / "S.ACT");
        EXPECT_TRUE(std::any_of(r.findings.begin(), r.findings.end(), [&](const check_finding& f) { return f.id == c; }))
            << r.text;
        // rirevov compiles it as the check says it will.
        const nlohmann::json doc = nlohmann::json::parse(run_vkctool({"check", "--json", "S.ACT"}, dir.path).out);
        const RunResult compile = run_tool(dir.path, {"S.ACT"});
        const std::string compiled = file_exists(dir / "S.VKC") ? read_file(dir / "S.VKC") : "";
        EXPECT_EQ(vkc_check_disagreement(doc.at("files").at(0), compile.out, compiled), "");
    }
}

TEST(VkcCheckCodes, ExplainPrintsTheTableAndNamesAnUnknownCode) {
    const RunResult r = run_vkctool({"check", "--explain", "long-verb"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, check_code_explain_text(check_code::long_verb));
    EXPECT_EQ(r.out.rfind("long-verb (warning)\n\nA verb is longer than the 10 bytes", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n    7 | wave at everyone\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nTo mend it: " + check_code_hint(check_code::long_verb) + ".\n"), std::string::npos);
    // Bytes a terminal must not get are escaped; the missing line break is said.
    const std::string nul = check_code_explain_text(check_code::nul);
    EXPECT_NE(nul.find("    8 | You\\x00wave.\n"), std::string::npos) << nul;
    EXPECT_NE(check_code_explain_text(check_code::no_final_newline).find("   10 | waves    (no line break)\n"),
              std::string::npos);

    const RunResult unknown = run_vkctool({"check", "--explain", "long-verbs"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err.rfind("vkctool: check: unknown finding code 'long-verbs' (did you mean 'long-verb'?)\n", 0),
              0u)
        << unknown.err;
    EXPECT_EQ(run_vkctool({"check", "--explain", "long-verb", "S.ACT"}).status, 2);
}

}  // namespace

namespace {

// vkctool(1) holds the explanations as the code table makes them.
TEST(VkcCheckCodes, TheManualHoldsTheExplanations) {
    const std::string path = RIREVOV_MAN "/vkctool.1";
    const std::string man = read_file(path);
    const std::string begin = ".\\\" BEGIN explained codes\n", end = ".\\\" END explained codes\n";
    const size_t from = man.find(begin), to = man.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const size_t at = from + begin.size();
    if (update_golden()) {
        write_file(path, man.substr(0, at) + check_codes_man() + man.substr(to));
        return;
    }
    EXPECT_EQ(man.substr(at, to - at), check_codes_man()) << "UPDATE_GOLDEN=1 writes it anew";
}

}  // namespace
