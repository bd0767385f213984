// check's pass-1 window tracker, from window events alone: the counted
// windows as line ranges, dropped groups (windows inside one line as one),
// trailing lines, and findings told only once the stream reaches them.
#include "check/vkc_check_windows.h"

#include <gtest/gtest.h>

#include "vkc_check_trackers.h"

namespace {

pass1_window counted(uint64_t index, uint64_t first) {
    return {index, first, first + 4, 5, true, actline_fault::none, 0};
}

TEST(CheckWindows, CountedRunsAndSingleWindowsAgree) {
    check_windows w;
    w.windows(3, 6);             // lines 6-20
    w.window(counted(3, 21));    // lines 21-25, continuing the run
    w.window(counted(4, 30));    // after a gap
    uint64_t first = 0, last = 0;
    ASSERT_TRUE(w.counted(0, &first, &last));
    EXPECT_EQ(first, 6u);
    EXPECT_EQ(last, 10u);
    ASSERT_TRUE(w.counted(3, &first, &last));
    EXPECT_EQ(first, 21u);
    ASSERT_TRUE(w.counted(4, &first, &last));
    EXPECT_EQ(first, 30u);
    EXPECT_EQ(last, 34u);
    EXPECT_FALSE(w.counted(5, &first, &last));
    EXPECT_EQ(w.last_counted_first(), 30u);
}

TEST(CheckWindows, UncountedWindowsAsFindingsOnceReached) {
    kept_findings sink;
    check_queue q(sink);
    check_windows w;
    w.window({0, 6, 10, 5, false, actline_fault::nul, 8});        // a dropped group
    w.window({1, 11, 11, 5, false, actline_fault::too_long, 11});  // three windows inside line 11
    w.window({2, 11, 11, 5, false, actline_fault::too_long, 11});
    w.window({3, 11, 11, 5, false, actline_fault::too_long, 11});
    w.window({4, 12, 13, 2, false, actline_fault::past_end, 0});   // two trailing lines
    w.end_pass1();
    w.tell(5, q);
    q.flush_before(check_no_line);
    EXPECT_TRUE(sink.found.empty());  // nothing before line 6
    w.tell(11, q);
    q.flush_before(check_no_line);
    ASSERT_EQ(sink.found.size(), 2u);
    EXPECT_EQ(sink.found[0].message, "lines 6-10 are not counted as an action: line 8 holds a NUL byte");
    EXPECT_EQ(sink.found[1].message,
              "line 11 is not counted as an action: line 11 is longer than 510 bytes (3 groups of five "
              "reads inside it, none counted)");
    w.tell(check_no_line, q);
    q.flush_before(check_no_line);
    ASSERT_EQ(sink.found.size(), 3u);
    EXPECT_EQ(sink.found[2].code, std::string("trailing-lines"));
    EXPECT_EQ(sink.found[2].message, "2 lines after the last group of five are never compiled (lines 12-13)");
}

}  // namespace
