// Options Windows's way: the names of options are spelt as the parser takes
// them; a path that begins with "/", an unknown name, a name that exists and
// whatever follows "--" stay as they are.
#include <gtest/gtest.h>

#include <set>

#include "vkc_args.h"

TEST(VkcArgs, WindowsStyleOptions) {
    const std::vector<vkc_option_name> options = {
        {"json", true}, {"format", true}, {"q", false}, {"S", false}, {"help", true}, {"h", false}};
    const std::set<std::string> existing = {"/q"};
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> parsed;
    };
    const Case cases[] = {
        {{"check", "/json", "/format:sarif", "x.act"}, {"check", "--json", "--format=sarif", "x.act"}},
        {{"check", "/S:error", "/h"}, {"check", "-Serror", "-h"}},
        {{"check", "/dir/x.act", "/json/x.act", "/x.act"}, {"check", "/dir/x.act", "/json/x.act", "/x.act"}},
        {{"check", "/q", "/nosuch", "/"}, {"check", "/q", "/nosuch", "/"}},
        {{"check", "--", "/json"}, {"check", "--", "/json"}},
        {{"check", "/format:", "-q"}, {"check", "--format=", "-q"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vkc_windows_style_args(c.given, options, [&](const std::string& p) { return existing.count(p) > 0; }),
                  c.parsed);
}
