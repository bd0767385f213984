// check --format=sarif: one SARIF 2.1.0 log whose rules are the code table
// and whose results are the roots of --json, with their regions, fixes and
// first consequences as related locations; a source that cannot be read is
// a failed invocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "check/vkc_check_codes.h"
#include "check/vkc_check_sarif.h"
#include "support.h"

using json = nlohmann::json;

namespace {

TEST(VkcCheckSarif, ArtifactUris) {
    EXPECT_EQ(vkc_sarif_uri("examples/DAMAGED.ACT"), "examples/DAMAGED.ACT");
    EXPECT_EQ(vkc_sarif_uri("/tmp/a b%.act"), "file:///tmp/a%20b%25.act");
    EXPECT_EQ(vkc_sarif_uri("\xE9t\xE9.act"), "%E9t%E9.act");
}

// The results of a SARIF run are the roots of --json on the same file: one
// result a root, its own related lines first among its related locations,
// then its first consequences, the count of the rest in its message.
void expect_results_are_findings(const json& results, const json& findings, const json& rules,
                                 const std::string& uri) {
    ASSERT_EQ(results.size(), findings.size());
    for (size_t i = 0; i < results.size(); ++i) {
        const json &r = results[i], &f = findings[i];
        SCOPED_TRACE(f.dump());
        EXPECT_EQ(r.at("ruleId"), f.at("code"));
        EXPECT_EQ(rules.at(r.at("ruleIndex").get<size_t>()).at("id"), f.at("code"));
        EXPECT_EQ(r.at("level"), f.at("severity"));
        const json& consequences = f.at("consequences");
        const size_t shown = std::min<size_t>(consequences.size(), check_sarif_report::related_max);
        std::string message = f.at("message");
        if (shown < consequences.size())
            message += "; and " + std::to_string(consequences.size() - shown) + " more consequences";
        EXPECT_EQ(r.at("message").at("text"), message);
        const json& where = r.at("locations").at(0).at("physicalLocation");
        EXPECT_EQ(where.at("artifactLocation").at("uri"), uri);
        EXPECT_EQ(where.at("region").at("startLine"), f.at("line"));
        EXPECT_EQ(where.at("region").at("startColumn"), f.at("column"));
        const json related = r.value("relatedLocations", json::array());
        const size_t own = f.contains("related") ? 1 : 0;
        ASSERT_EQ(related.size(), own + shown);
        if (own) {
            const json& rel = related.at(0);
            EXPECT_EQ(rel.at("physicalLocation").at("region").at("startLine"), f.at("related").at("line"));
            EXPECT_EQ(rel.at("physicalLocation").at("region").value("endLine", f.at("related").at("line")),
                      f.at("related").at("end_line"));
            EXPECT_EQ(rel.at("message").at("text"), f.at("related").at("message"));
        }
        for (size_t k = 0; k < shown; ++k) {
            const json &rel = related.at(own + k), &c = consequences.at(k);
            EXPECT_EQ(rel.at("id"), own + k + 1);
            const json& region = rel.at("physicalLocation").at("region");
            EXPECT_EQ(region.at("startLine"), c.at("line"));
            EXPECT_EQ(region.at("startColumn"), c.at("column"));
            EXPECT_EQ(region.value("endLine", json()), c.value("end_line", json()));
            EXPECT_EQ(region.value("endColumn", json()), c.value("end_column", json()));
            std::string text = c.at("code");
            text.insert(text.begin(), '[');
            text += "] ";
            text += c.at("message").get<std::string>();
            EXPECT_EQ(rel.at("message").at("text"), text);
        }
        EXPECT_EQ(r.value("properties", json::object()).value("masked_by", json(-1)), f.value("masked_by", json(-1)));
        EXPECT_EQ(r.contains("fixes"), f.contains("fix"));
        if (f.contains("fix")) {
            const json& rep = r.at("fixes").at(0).at("artifactChanges").at(0).at("replacements").at(0);
            EXPECT_EQ(rep.at("deletedRegion").at("startLine"), f.at("fix").at("line"));
            EXPECT_EQ(rep.at("deletedRegion").at("endColumn"), f.at("fix").at("end_column"));
            EXPECT_EQ(rep.at("insertedContent").at("text"), f.at("fix").at("text"));
        }
    }
}

// The results of --format=sarif and the findings of --json on one file.
void expect_same_in_both(const std::string& dir, const std::string& name, const json& rules) {
    const json log = json::parse(run_vkctool({"check", "--format=sarif", name}, dir).out);
    const json findings =
        json::parse(run_vkctool({"check", "--json", name}, dir).out).at("files").at(0).at("findings");
    expect_results_are_findings(log.at("runs").at(0).at("results"), findings, rules, name);
}

TEST(VkcCheckSarif, TheFindingsOfJsonAsResults) {
    const std::string data = std::string(RIREVOV_TEST_DATA) + "/check";
    const RunResult sarif = run_vkctool({"check", "--format=sarif", "damaged.act", "NONE.ACT"}, data);
    const RunResult plain = run_vkctool({"check", "--json", "damaged.act"}, data);
    EXPECT_EQ(sarif.status, 2);
    const json log = json::parse(sarif.out);
    EXPECT_EQ(log.at("version"), "2.1.0");
    const json& run = log.at("runs").at(0);
    const json& rules = run.at("tool").at("driver").at("rules");
    ASSERT_EQ(rules.size(), check_code_count);
    for (size_t i = 0; i < check_code_count; ++i) {
        const check_code c = static_cast<check_code>(i);
        EXPECT_EQ(rules[i].at("id"), check_code_name(c));
        EXPECT_EQ(rules[i].at("help").at("text"), check_code_hint(c));
        EXPECT_EQ(rules[i].at("defaultConfiguration").at("level"),
                  check_code_of(c).severity == check_severity::error ? "error" : "warning");
    }
    expect_results_are_findings(run.at("results"), json::parse(plain.out).at("files").at(0).at("findings"), rules,
                                "damaged.act");
    const json& invocation = run.at("invocations").at(0);
    EXPECT_EQ(invocation.at("executionSuccessful"), false);
    EXPECT_EQ(invocation.at("toolExecutionNotifications").at(0).at("message").at("text"),
              "NONE.ACT: no such file: rirevov NONE.ACT looks for NONE.ACT in any letter case");

    // The shipped example: a masked root, and a root whose consequences
    // are all shown. A line lost in the first group: more consequences
    // than are shown. FIX.ACT: roots with a fix, with their own related
    // lines (a verb used twice), and with a fix and a consequence.
    expect_same_in_both(RIREVOV_EXAMPLES, "DAMAGED.ACT", rules);
    TempDir dir;
    std::string many = "List\n1\n2\n1\n2\nNOR\nv0\nYou.\nat.\n";
    for (int i = 1; i < 14; ++i) many += "NOR\nv" + std::to_string(i) + "\nYou.\nat.\nN/A\n";
    write_file(dir / "MANY.ACT", many);
    const json results =
        json::parse(run_vkctool({"check", "--format=sarif", "MANY.ACT"}, dir.path).out).at("runs").at(0).at("results");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].at("relatedLocations").size(), check_sarif_report::related_max);
    EXPECT_NE(results[0].at("message").at("text").get<std::string>().find("; and 14 more consequences"),
              std::string::npos);
    expect_same_in_both(dir.path, "MANY.ACT", rules);
    write_file(dir / "FIX.ACT",
               "List\nten\n1\n1\n2\nNOR\nwave at everyone\nr\ns\np\nNOR\nwave at ev\nr\ns\np\nNOR\nbow\nr\ns\np");
    expect_same_in_both(dir.path, "FIX.ACT", rules);
}

// The log's columns count characters, as its columnKind says: a UTF-8
// sequence is one, a byte that is not UTF-8 one, a CR one; JSON's count
// bytes. Texts that are valid UTF-8 are themselves.
TEST(VkcCheckSarif, ColumnsCountCharacters) {
    TempDir dir;
    write_file(dir / "S.ACT", "List\n1\n2\n3\n4\nNOR\nv\xC3\xA9rb\xE9\r wave at\nr\ns\np\n");
    const json sarif = json::parse(run_vkctool({"check", "--format=sarif", "S.ACT"}, dir.path).out);
    const json doc = json::parse(run_vkctool({"check", "--json", "S.ACT"}, dir.path).out);
    const json& f = doc.at("files").at(0).at("findings").at(0);
    EXPECT_EQ(f.at("code"), "long-verb");
    EXPECT_EQ(f.at("column"), 12);  // 11 bytes before it: v, two of the e, r, b, 0xE9, the CR, space, w, a, v
    EXPECT_EQ(f.at("end_column"), 16);
    const json& r = sarif.at("runs").at(0).at("results").at(0);
    const json& region = r.at("locations").at(0).at("physicalLocation").at("region");
    EXPECT_EQ(region.at("startColumn"), 11);
    EXPECT_EQ(region.at("endColumn"), 15);
    EXPECT_EQ(r.at("message").at("text"), f.at("message"));
    EXPECT_NE(f.at("message").get<std::string>().find("\"v\u00e9rb\\xe9 wave at\""), std::string::npos)
        << f.at("message");
}

}  // namespace
