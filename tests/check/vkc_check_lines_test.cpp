// check's line facts, from reads alone: a line split into several reads, a
// NUL byte, and the end of the input (no final LF, bytes after a Ctrl-Z).
#include "check/vkc_check_lines.h"

#include <gtest/gtest.h>

#include "vkc_check_trackers.h"

namespace {

TEST(CheckLines, FactsOfALineAreToldWhenTheNextBegins) {
    kept_findings sink;
    check_queue q(sink);
    check_lines l;
    const padded_line t("x", 1);
    l.read(made_read(1, 511, false, t), q);  // 511 characters, no LF yet
    l.read(made_read(1, 11, true, t), q);    // the rest of line 1
    l.read(made_read(2, 4, true, t, true), q);
    EXPECT_EQ(l.line(), 2u);
    l.read(made_read(3, 2, false, t), q);  // the last line, without an LF
    l.end(true, actline_end{2, UINT64_MAX}, 1000, q);
    q.flush_before(check_no_line);
    EXPECT_EQ(sink.codes(), (std::vector<std::string>{"1 long-line", "2 nul", "3 no-final-newline"}));
    EXPECT_EQ(sink.found[0].message, "line is 521 bytes long, more than 510: rirevov reads it as 2 lines");
}

// Lines told in one step as regular ones (a group pass 2 took at once) end
// the line before them, with its facts, as a read of the next line does,
// and place what follows them: a Ctrl-Z just after the last one's LF.
TEST(CheckLines, RegularLinesEndTheLineBeforeAndPlaceWhatFollows) {
    kept_findings sink;
    check_queue q(sink);
    check_lines l;
    const padded_line t("x", 1);
    l.read(made_read(1, 511, false, t), q);
    l.read(made_read(1, 3, true, t), q);
    l.regular(6, 520, 9, 530, q);  // lines 2-6, line 6 from byte 520 to its LF at 529
    EXPECT_EQ(l.line(), 6u);
    l.end(true, actline_end{6, 530}, 540, q);  // a Ctrl-Z at byte 530
    q.flush_before(check_no_line);
    ASSERT_EQ(sink.codes(), (std::vector<std::string>{"1 long-line", "7 ctrl-z"}));
    EXPECT_EQ(sink.found[1].column, 1u);
}

TEST(CheckLines, BytesAfterACtrlZ) {
    kept_findings sink;
    check_queue q(sink);
    check_lines l;
    const padded_line t("x", 1);
    l.read(made_read(1, 3, true, t), q);
    l.end(true, actline_end{1, 3}, 10, q);  // the Ctrl-Z at byte 3 of 10
    q.flush_before(check_no_line);
    EXPECT_EQ(sink.codes(), (std::vector<std::string>{"2 ctrl-z"}));
    EXPECT_EQ(sink.found[0].message, "the input ends at a Ctrl-Z; the 6 bytes after it are ignored");
}

}  // namespace
