// check's configuration findings, from pass 1's events alone: what each
// numeric line's conversion did, the order of the bounds, an unreadable block.
#include "check/vkc_check_config.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vkc_check_trackers.h"

namespace {

TEST(CheckConfig, FindingsFollowTheConversions) {
    kept_findings sink;
    check_queue q(sink);
    check_config c;
    const char* lines[5] = {"List\n", "70000\n", "5\n", "x9\n", "99999999999\n"};
    std::vector<padded_line> texts;
    for (const char* l : lines) texts.emplace_back(l, std::strlen(l));
    for (uint64_t i = 0; i < 5; ++i) c.read(made_read(i + 1, static_cast<uint32_t>(std::strlen(lines[i])), true, texts[i]));
    config_info stored{};
    stored.MinSec = 70000 % 65536;
    stored.MaxSec = 5;
    stored.MinChan = 9;
    stored.MaxChan = UINT32_MAX;
    actconfig_report how{{actconfig_conversion::cut, actconfig_conversion::number, actconfig_conversion::not_a_number,
                          actconfig_conversion::wrapped},
                         {70000, 5, 9, UINT32_MAX}};
    c.configured(true, stored, how);
    c.header(stored);
    c.findings(1000, 0, q);
    q.flush_before(check_no_line);
    EXPECT_EQ(sink.codes(), (std::vector<std::string>{"2 number-wraps", "2 bounds-order", "4 not-a-number",
                                                      "5 number-wraps"}));
    EXPECT_EQ(sink.found[0].message, "MinSec \"70000\" is above 65535; it is stored modulo 65536, as 4464");
    EXPECT_EQ(sink.found[2].message, "MinChan \"x9\" is neither a number nor a range keyword; 9 is stored");
}

TEST(CheckConfig, UnreadableBlockAndTooManyActions) {
    kept_findings sink;
    check_queue q(sink);
    check_config c;
    const padded_line t("L\n", 2);
    c.read(made_read(1, 2, true, t));
    c.read(made_read(2, 2, true, t));
    c.read(made_read(3, 0, false, t));  // past the end
    c.configured(false, config_info{}, actconfig_report{});
    c.findings(1000, 0, q);
    q.flush_before(check_no_line);
    EXPECT_EQ(sink.codes(), (std::vector<std::string>{"2 unreadable-config"}));

    kept_findings sink2;
    check_queue q2(sink2);
    check_config full;
    full.configured(true, config_info{}, actconfig_report{});  // read, but no header: too many actions
    full.findings(3, 21, q2);
    q2.flush_before(check_no_line);
    EXPECT_EQ(sink2.codes(), (std::vector<std::string>{"21 too-many-actions"}));
}

}  // namespace
