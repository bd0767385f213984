// check's iteration tracker, from pass 2's events and reads alone: an
// iteration built from other lines than pass 1 counted, a verb used twice,
// an abandoned iteration, and the runs of the iterations.
#include "check/vkc_check_iterations.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vkc_check_trackers.h"

namespace {

// One iteration of five reads from line `first` on, compiled as `verb`.
void compiled(check_iterations& it, check_windows& w, check_queue& q, uint32_t action, uint64_t first,
              const char* verb) {
    const padded_line t("NOR\n", 4);
    it.begin(action);
    for (uint64_t i = 0; i < 5; ++i) it.read(made_read(first + i, 4, true, t));
    action_data a{};
    std::strncpy(a.Verb, verb, sizeof a.Verb - 1);
    it.ended(action, action - 1, &a, false, w, q);
}

// The same iteration told as a group pass 2 took at once.
void grouped(check_iterations& it, check_windows& w, check_queue& q, uint32_t action, uint64_t first,
             const char* verb) {
    pass2_group g{};
    g.action = action;
    g.slot = action - 1;
    g.first_line = first;
    std::strncpy(g.record.Verb, verb, sizeof g.record.Verb - 1);
    it.group(g, it.verb_ahead(g.record.Verb), w, q);
}

// Told read by read or as groups, the iterations give the same findings and
// runs.
TEST(CheckIterations, ShiftedDuplicateAndRuns) {
    for (const bool as_groups : {false, true}) {
        SCOPED_TRACE(as_groups);
        const auto one = as_groups ? grouped : compiled;
        kept_findings sink;
        check_queue q(sink);
        check_windows w;
        w.windows(3, 6);  // pass 1 counted lines 6-10, 11-15, 16-20
        check_layout layout;
        check_iterations it(layout);
        one(it, w, q, 1, 6, "wave");
        one(it, w, q, 2, 11, "nod");
        one(it, w, q, 3, 17, "wave");  // a line later than counted, and wave again
        EXPECT_EQ(it.open_line(), check_no_line);
        q.flush_before(check_no_line);
        EXPECT_EQ(sink.codes(), (std::vector<std::string>{"17 shifted", "18 duplicate-verb"}));
        EXPECT_EQ(sink.found[0].message, "action #3 is built from lines 17-21, but was counted from lines 16-20");
        std::string told;
        EXPECT_EQ(check_told(sink.found[1], told), "verb \"wave\" of action #3 is also the verb of action #1, line 7");
        check_tail tail;
        it.tail(tail);
        EXPECT_EQ(tail.compiled, 3u);
        ASSERT_EQ(tail.actions.size(), 2u);  // 1-2 in one run, 3 on its own
        EXPECT_EQ(tail.actions[0].count, 2u);
        EXPECT_EQ(tail.actions[1].first_line, 17u);
        EXPECT_EQ(tail.actions[1].last_line, 21u);
    }
}

TEST(CheckIterations, AbandonedOnAReadThatFails) {
    kept_findings sink;
    check_queue q(sink);
    check_windows w;
    check_layout layout;
        check_iterations it(layout);
    const padded_line t("NOR\n", 4);
    it.begin(1);
    it.read(made_read(6, 4, true, t));
    it.read(made_read(7, 4, true, t, true));  // a NUL: ill-formed
    EXPECT_EQ(it.open_line(), 6u);
    const msg_arg args[] = {msg_arg("verb"), msg_arg(uint32_t{1})};
    it.said(msg::cant_read, args, 2);
    it.ended(1, 0, nullptr, false, w, q);
    EXPECT_EQ(it.open_line(), check_no_line);
    q.flush_before(check_no_line);
    ASSERT_EQ(sink.codes(), (std::vector<std::string>{"7 abandoned"}));
    EXPECT_EQ(sink.found[0].message.substr(0, 56), "action #1 is abandoned: line 7 holds a NUL byte; rirevov");
}

}  // namespace
