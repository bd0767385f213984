// The agreement of a check with a compile, read from a parsed document and
// straight from the JSON text: both readings must find the same difference
// in a report changed in one place, and none in the report as it is.
#include "vkc_check_agree.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support.h"

namespace {

TEST(VkcCheckAgree, BothReadingsFindTheSameDifference) {
#ifdef VKC_AGREE_NO_SIMDJSON
    GTEST_SKIP() << "simdjson, which reads the JSON text, is not built for this system";
#else
    TempDir dir;
    // A list name with a byte above 0x7F (a JSON escape), an invalid type and
    // a long verb (findings with verbs), trailing lines.
    write_file(dir / "S.ACT",
               "A tr\xE9s long list name that goes on\n1\n2\n3\n4\nNOR\nWAVE\nhi\nx\ny\n"
               "XYZ\nVERYLONGVERBNAME\nr\ns\np\nNOR\nSMILE\nr\n");
    const check_result r = check_collect(dir / "S.ACT");
    const RunResult compile = run_tool(dir.path, {"S.ACT"});
    const std::string compiled = read_file(dir / "S.VKC");

    EXPECT_EQ(vkc_check_disagreement(nlohmann::json::parse(r.json), compile.out, compiled), "");
    EXPECT_EQ(vkc_check_disagreement_text(r.json, compile.out, compiled), "");

    struct change {
        const char* from;
        const char* to;
        const char* said;  // in the difference found
    };
    const change changes[] = {
        {"\"output_size\": 106", "\"output_size\": 107", "output_size 107"},
        {"\"output_size\": 106", "\"output_size\": \"106\"", "output_size (not a number)"},
        {"\"action_count\": 2", "\"action_count\": null", "disagree on a header"},
        {"\"action_count\": 2", "\"action_count\": 3", "action_count 3"},
        {"\"min_chan\": 3", "\"min_chan\": -3", "configuration"},
        {"\"name\": \"A tr\xEF\x9F\xA9s", "\"name\": \"A tres", "configuration"},
        {"{\"action\": 2,", "{\"action\": 3,", "numbered"},
        {"\"slot\": 1}", "\"slot\": 2}", "slots in order"},
        {"\"result\": \"compiled\", \"slot\": 1}", "\"result\": \"abandoned\", \"slot\": 1}", "has a slot"},
        {"\"result\": \"compiled\", \"slot\": 1}", "\"result\": \"abandoned\", \"slot\": null}", "compiled count"},
        {"\"compiled\": 2", "\"compiled\": 1", "compiled count"},
        {"\"abandoned\": 0", "\"abandoned\": 1", "abandoned count"},
        {"\"code\": \"long-name\"", "\"code\": \"long-nam\"", "list-name"},
        {"\"verb\": \"VERYLONGVERBNAME\"", "\"verb\": \"VERYLONGVERBNAMF\"", "long verbs"},
        {"\"action\": 2, \"verb\": \"VERYLONGVE\"", "\"action\": 2", "invalid types"},
    };
    for (const change& c : changes) {
        std::string text = r.json;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from << " not in\n" << r.json;
        text.replace(at, std::string(c.from).size(), c.to);
        const std::string said = vkc_check_disagreement_text(text, compile.out, compiled);
        EXPECT_NE(said.find(c.said), std::string::npos) << c.to << ": " << said;
        EXPECT_EQ(vkc_check_disagreement(nlohmann::json::parse(text), compile.out, compiled), said) << c.to;
    }

    // A text cut short does not parse.
    EXPECT_EQ(vkc_check_disagreement_text(r.json.substr(0, r.json.size() - 1), compile.out, compiled),
              "the JSON report does not parse");
#endif
}

}  // namespace
