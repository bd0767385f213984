// check's finding queue: findings go out by line, then by the rank of their
// code, then in the order made; nothing at or after the line flushed to.
#include "vkc_check_queue.h"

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

}  // namespace
