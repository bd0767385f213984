// check's finding queue: findings go out by line, then by the rank of their
// code, then in the order made; nothing at or after the line flushed to.
#include "check/vkc_check_queue.h"

#include <gtest/gtest.h>

#include "vkc_check_trackers.h"

namespace {

TEST(CheckQueue, SourceOrderByLineThenRank) {
    kept_findings sink;
    check_queue q(sink);
    q.add(7, check_code::duplicate_verb, "d");
    q.add(7, check_code::dropped_group, "w");
    q.add(7, check_code::nul, "n");
    q.add(3, check_code::abandoned, "a");
    q.add(7, check_code::long_line, "l");  // rank of a line fact: before the others, after the nul made first
    q.flush_before(7);
    EXPECT_EQ(sink.codes(), (std::vector<std::string>{"3 abandoned"}));
    q.flush_before(check_no_line);
    EXPECT_EQ(sink.codes(), (std::vector<std::string>{"3 abandoned", "7 nul", "7 long-line", "7 dropped-group",
                                                      "7 duplicate-verb"}));
    EXPECT_EQ(sink.found[1].severity, check_severity::error);
}

// A line that gives more findings of one code than are kept: the first ones,
// then one that counts the rest, in their place; other codes and lines are
// not affected.
TEST(CheckQueue, FindingsOfOneCodeOnOneLineAreBounded) {
    kept_findings sink;
    check_queue q(sink);
    const uint32_t extra = 2500;
    for (uint32_t a = 1; a <= check_per_line_max + extra; ++a) {
        q.add(6, check_code::abandoned, "a", a);
        if (a == 10) q.add(6, check_code::long_line, "l");
        q.flush_before(6);
    }
    q.add(11, check_code::abandoned, "next", check_per_line_max + extra + 1);
    q.flush_before(check_no_line);
    ASSERT_EQ(sink.found.size(), check_per_line_max + 3);
    EXPECT_EQ(sink.found[0].code, std::string("long-line"));
    EXPECT_EQ(sink.found[check_per_line_max].action, check_per_line_max);
    const check_finding& rest = sink.found[check_per_line_max + 1];
    EXPECT_EQ(rest.line, 6u);
    EXPECT_EQ(rest.code, std::string("abandoned"));
    EXPECT_EQ(rest.message, "2500 more abandoned findings on this line are left out (actions #1001 to #3500): "
                            "only the first 1000 of one code on one line are reported");
    EXPECT_EQ(sink.found.back().message, "next");
}

}  // namespace
