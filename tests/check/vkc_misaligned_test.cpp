// Missing and extra lines: a table of damaged sources with the exact
// findings, random sources damaged by one line (found at the damage) and
// undamaged (never reported), and the sources the project ships (none).
#include "check/vkc_misaligned.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"
#include "test_random.h"

namespace fs = std::filesystem;

namespace {

// The findings, and how many lines past its first line each was sent at the
// most (what a caller holds back for it).
struct collect : misaligned_sink {
    std::vector<misaligned_finding> found_;
    const uint64_t* told = nullptr;  // the last line told
    uint64_t held_max = 0;
    void found(const misaligned_finding& f) override {
        found_.push_back(f);
        held_max = std::max(held_max, *told - f.line);
    }
};

// Feeds a source's lines after the configuration block as the reader
// delivers them: CRs dropped, the input ended at the first Ctrl-Z, a line of
// more than 510 characters read in pieces of 511, the string ended at a NUL.
// `held`: how many lines past its first line a finding was sent, at most.
std::vector<misaligned_finding> findings(const std::string& bytes, uint64_t* held = nullptr) {
    std::string text;
    for (char c : bytes) {
        if (c == '\x1A') break;
        if (c != '\r') text += c;
    }
    collect sink;
    misaligned_tracker tracker(sink);
    uint64_t line = 1, reads = 0, told = 0;
    sink.told = &told;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        size_t n = (lf == std::string::npos ? text.size() : lf + 1) - at;
        n = std::min<size_t>(n, 511);
        std::string read = text.substr(at, n);
        const bool ends_line = read.back() == '\n';
        read = read.substr(0, read.find('\0'));
        if (++reads > 5) {
            told = line;
            tracker.line(line, misaligned_type_line(padded_line(read.data(), read.size()).span()));
        }
        at += n;
        line += ends_line;
    }
    tracker.end();
    if (held) *held = sink.held_max;
    return sink.found_;
}

std::string fields(const misaligned_finding& f) {
    return std::to_string(f.line) + " between " + std::to_string(f.after_line) + "-" +
           std::to_string(f.before_line) + " " + std::to_string(f.lines) +
           (f.missing ? " missing" : " extra") + " offset " + std::to_string(f.offset) + " shifted " +
           (f.more ? "more than " : "") + std::to_string(f.shifted) + " actions " + std::to_string(f.first_action) + ".. last line " +
           std::to_string(f.last_line);
}

std::string describe(const std::vector<misaligned_finding>& fs) {
    std::string s;
    for (const misaligned_finding& f : fs) s += fields(f) + ": " + misaligned_message(f) + "\n";
    return s;
}

// A regular source as lines: the configuration block and `n` groups.
std::vector<std::string> regular(int n, const char* type = "NOR") {
    std::vector<std::string> lines = {"L", "1", "2", "3", "4"};
    for (int g = 1; g <= n; ++g)
        for (const std::string& l : {std::string(type), std::string("v").append(std::to_string(g)), std::string("r"),
                                     std::string("s"), std::string("p")})
            lines.push_back(l);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// Removes the lines numbered first..last (from 1).
std::vector<std::string> without(std::vector<std::string> lines, int first, int last) {
    lines.erase(lines.begin() + first - 1, lines.begin() + last);
    return lines;
}

// Inserts `text` as line `at` (from 1).
std::vector<std::string> with(std::vector<std::string> lines, int at, const std::string& text) {
    lines.insert(lines.begin() + at - 1, text);
    return lines;
}

// Line `at` (from 1) replaced by `text`.
std::vector<std::string> replaced(std::vector<std::string> lines, int at, const std::string& text) {
    lines[static_cast<size_t>(at - 1)] = text;
    return lines;
}

}  // namespace

// A source of 20 actions (lines 6-105) damaged by hand. In the last group
// nothing follows to be shifted: a short last group that begins with its
// type line is one with a line missing; one whose type line is lost, or a
// group before it that is short, read as lines left over (trailing-lines
// alone).
TEST(VkcMisaligned, DamagedSources) {
    const std::vector<std::string> src = regular(20);
    struct row {
        const char* what;
        std::vector<std::string> lines;
        std::string expected;
    };
    const std::string late1 = "every action is read one line late: ";
    const row rows[] = {
        {"first group, type line deleted", without(src, 6, 6),
         "6 between 5-10 1 missing offset 1 shifted 19 actions 1.. last line 96: a line is missing between "
         "lines 5 and 10: from line 6 on " +
             late1 + "19 actions get a verb as their type\n"},
        {"first group, verb deleted", without(src, 7, 7),
         "11 between 6-10 1 missing offset 1 shifted 18 actions 2.. last line 96: a line is missing between "
         "lines 6 and 10: from line 11 on " +
             late1 + "18 actions get a verb as their type\n"},
        {"first group, response deleted", without(src, 8, 8),
         "11 between 6-10 1 missing offset 1 shifted 18 actions 2.. last line 96: a line is missing between "
         "lines 6 and 10: from line 11 on " +
             late1 + "18 actions get a verb as their type\n"},
        {"first group, singular deleted", without(src, 9, 9),
         "11 between 6-10 1 missing offset 1 shifted 18 actions 2.. last line 96: a line is missing between "
         "lines 6 and 10: from line 11 on " +
             late1 + "18 actions get a verb as their type\n"},
        {"first group, plural deleted", without(src, 10, 10),
         "11 between 6-10 1 missing offset 1 shifted 18 actions 2.. last line 96: a line is missing between "
         "lines 6 and 10: from line 11 on " +
             late1 + "18 actions get a verb as their type\n"},
        {"third group from the end, type line deleted", without(src, 91, 91),
         "91 between 86-95 1 missing offset 1 shifted 2 actions 18.. last line 96: a line is missing between "
         "lines 86 and 95: from line 91 on " +
             late1 + "2 actions get a verb as their type\n"},
        {"third group from the end, response deleted", without(src, 93, 93),
         "96 between 91-95 1 missing offset 1 shifted 1 actions 19.. last line 96: a line is missing between "
         "lines 91 and 95: from line 96 on " +
             late1 + "1 action gets a verb as its type\n"},
        {"second group from the end: one group follows", without(src, 98, 98), ""},
        {"last group, type line deleted", without(src, 101, 101), ""},
        {"last group, verb deleted", without(src, 102, 102),
         "101 between 101-105 1 missing offset 0 shifted 0 actions 20.. last line 0: a line is missing from the "
         "last group, lines 101-104: it holds 4 lines of five, which are never compiled\n"},
        {"last group, response deleted", without(src, 103, 103),
         "101 between 101-105 1 missing offset 0 shifted 0 actions 20.. last line 0: a line is missing from the "
         "last group, lines 101-104: it holds 4 lines of five, which are never compiled\n"},
        {"last group, singular deleted", without(src, 104, 104),
         "101 between 101-105 1 missing offset 0 shifted 0 actions 20.. last line 0: a line is missing from the "
         "last group, lines 101-104: it holds 4 lines of five, which are never compiled\n"},
        {"last group, plural deleted", without(src, 105, 105),
         "101 between 101-105 1 missing offset 0 shifted 0 actions 20.. last line 0: a line is missing from the "
         "last group, lines 101-104: it holds 4 lines of five, which are never compiled\n"},
        {"a blank line after line 10", with(src, 11, ""),
         "11 between 6-12 1 extra offset 4 shifted 19 actions 2.. last line 101: a line is extra between "
         "lines 6 and 12: from line 11 on every action is read one line early: 19 actions get a plural text "
         "as "
         "their type\n"},
        {"a blank line before the first group", with(src, 6, ""),
         "6 between 5-7 1 extra offset 4 shifted 20 actions 1.. last line 101: a line is extra between lines "
         "5 "
         "and 7: from line 6 on every action is read one line early: 20 actions get a plural text as their "
         "type\n"},
        {"two lines missing", without(src, 17, 18),
         "21 between 16-19 2 missing offset 2 shifted 16 actions 4.. last line 96: 2 lines are missing "
         "between "
         "lines 16 and 19: from line 21 on every action is read 2 lines late: 16 actions get a response text "
         "as "
         "their type\n"},
        {"four lines missing", without(src, 17, 20),
         "21 between 16-17 4 missing offset 4 shifted 16 actions 4.. last line 96: 4 lines are missing "
         "between "
         "lines 16 and 17: from line 21 on every action is read one line early: 16 actions get a plural text "
         "as "
         "their type\n"},
        {"two lines extra", with(with(src, 18, "x"), 18, "y"),
         "21 between 16-23 2 extra offset 3 shifted 17 actions 4.. last line 101: 2 lines are extra between "
         "lines 16 and 23: from line 21 on every action is read 2 lines early: 17 actions get a singular "
         "text "
         "as their type\n"},
        {"a line missing, later one extra", with(without(src, 18, 18), 55, ""),
         "21 between 16-20 1 missing offset 1 shifted 7 actions 4.. last line 51: a line is missing between "
         "lines 16 and 20: from line 21 on " +
             late1 +
             "7 actions get a verb as their type\n"
             "56 between 50-56 1 extra offset 0 shifted 0 actions 11.. last line 0: a line is extra between "
             "lines "
             "50 and 56: from line 56 on the actions are read in line again\n"},
        // As if its type line were the one deleted.
        {"a line missing in a group with an odd type line", without(replaced(src, 16, "xyz"), 18, 18),
         "16 between 11-20 1 missing offset 1 shifted 17 actions 3.. last line 96: a line is missing between "
         "lines 11 and 20: from line 16 on " +
             late1 + "17 actions get a verb as their type\n"},
        // Past 20 windows read off, the count is not waited for.
        {"30 groups, type line of the first deleted", without(regular(30), 6, 6),
         "6 between 5-10 1 missing offset 1 shifted more than 20 actions 1.. last line 0: a line is missing "
         "between lines 5 and 10: from line 6 on " +
             late1 + "more than 20 actions get a verb as their type\n"},
        {"40 groups, a line missing, 29 groups later one extra", with(without(regular(40), 18, 18), 160, ""),
         "21 between 16-20 1 missing offset 1 shifted more than 20 actions 4.. last line 0: a line is missing "
         "between lines 16 and 20: from line 21 on " +
             late1 +
             "more than 20 actions get a verb as their type\n"
             "161 between 155-161 1 extra offset 0 shifted 0 actions 32.. last line 0: a line is extra between "
             "lines 155 and 161: from line 161 on the actions are read in line again\n"},
        {"every type line invalid", regular(20, "xyz"), ""},
        {"every type line invalid, a line missing", without(regular(20, "xyz"), 18, 18), ""},
        {"odd type lines here and there", replaced(replaced(replaced(src, 21, ""), 36, "NO"), 41, " NOR"),
         ""},
        {"undamaged", src, ""},
    };
    for (const row& r : rows) EXPECT_EQ(describe(findings(joined(r.lines))), r.expected) << r.what;
}

namespace {

// A source without damage: its lines, with odd type lines now and then.
std::vector<std::string> random_lines(prng& r, int groups) {
    using namespace random_source_detail;
    std::vector<std::string> lines = {"L", "1", "2", "3", "4"};
    for (int g = 0; g < groups; ++g) {
        lines.push_back(type_line(r));
        lines.push_back(verb_line(r));
        for (int t = 0; t < 3; ++t) lines.push_back(text_line(r));
    }
    return lines;
}

bool is_type(const std::string& l) { return misaligned_type_line(padded_line(l.data(), l.size()).span()); }

int64_t floor5(int64_t p) { return static_cast<int64_t>(std::floor(static_cast<double>(p) / 5)) * 5; }

}  // namespace

// One line deleted or inserted at a random place among the groups: when the
// two groups after the damaged one have type lines (so that the shift can be
// seen), exactly one finding, in the damaged group or at the window after it,
// with the damage between its lines. Undamaged, never one. No finding is
// held back past a fixed number of lines for the count of what it reads off.
TEST(VkcMisaligned, RandomSources) {
    constexpr int sources = 4000;
    int required = 0, found_right = 0, found_elsewhere = 0, damaged_reported = 0, undamaged_reported = 0;
    uint64_t held_max = 0;  // lines past a finding's first before it was sent
    prng r(26);
    for (int i = 0; i < sources; ++i) {
        const int groups = 1 + static_cast<int>(r.below(50));
        const std::vector<std::string> clean = random_lines(r, groups);
        if (!findings(joined(clean)).empty()) ++undamaged_reported;

        // Positions count from 0 at the first group's type line.
        const bool insert = r.percent(50);
        const int64_t p = r.below(static_cast<uint32_t>(groups * 5 + insert));
        std::vector<std::string> lines = clean;
        if (insert)
            lines.insert(lines.begin() + 5 + p,
                         r.percent(30) ? std::string() : random_source_detail::text_line(r));
        else
            lines.erase(lines.begin() + 5 + p);
        // The group the damage is in (an insertion just before a type line
        // belongs to the group before), the first window it sends off, and
        // whether the two groups after it have type lines.
        const int64_t damaged = insert ? floor5(p - 1) / 5 : p / 5;
        const int64_t from = insert ? floor5(p - 1) + 5 : (p % 5 == 0 ? p : p + 5 - p % 5);
        bool two_follow = damaged + 2 < groups;
        for (int64_t g = damaged + 1; two_follow && g <= damaged + 2; ++g)
            two_follow = is_type(clean[5 + 5 * g]);

        uint64_t held = 0;
        const std::vector<misaligned_finding> fs = findings(joined(lines), &held);
        held_max = std::max(held_max, held);
        if (!fs.empty()) ++damaged_reported;
        const uint64_t at = static_cast<uint64_t>(p) + 6;
        // The first window read off is the one after the damaged group, or
        // the group's own when its type line may be the one lost (deleted,
        // or odd to begin with).
        const bool right = fs.size() == 1 && fs[0].line >= static_cast<uint64_t>(damaged * 5) + 6 &&
                           fs[0].line <= static_cast<uint64_t>(from) + 6 && fs[0].after_line < at &&
                           at <= fs[0].before_line && fs[0].lines == 1 && fs[0].missing == !insert &&
                           fs[0].offset == (insert ? 4u : 1u);
        if (two_follow) {
            ++required;
            found_right += right;
            EXPECT_TRUE(right) << "source " << i << (insert ? " insert at " : " delete at ") << at << "\n"
                               << describe(fs);
        } else {
            // Where odd type lines leave it open where the damage is, the
            // finding still says lines it lies between.
            for (const misaligned_finding& f : fs)
                found_elsewhere += !(f.after_line < at && at <= f.before_line);
        }
    }
    EXPECT_EQ(undamaged_reported, 0);
    EXPECT_EQ(found_elsewhere, 0);
    // A finding is not held back for its count past a bound in lines.
    EXPECT_LE(held_max, 5 * misaligned_count_max + 15);
    EXPECT_GE(required, 2000);
    std::printf(
        "damaged, with two type lines after the damage: %d/%d found at the damage; damaged in all: "
        "%d/%d reported; undamaged: %d/%d reported; a finding held back at most %llu lines\n",
        found_right, required, damaged_reported, sources, undamaged_reported, sources,
        static_cast<unsigned long long>(held_max));
}

const char kConfigLineMissing[] =
    "6 between 5-10 1 missing offset 1 shifted 2 actions 1.. last line 11: a line is missing between lines 5 "
    "and 10: from line 6 on every action is read one line late: 2 actions get a verb as their type\n";

// The examples and the fixtures hold no missing or extra line but one. The fuzz
// corpora hold sources generated with lines missing and too many: each of
// their findings is a real one, its first window read off begins on a line
// that is no type line, and the groups line up from its later line on.
TEST(VkcMisaligned, ShippedSources) {
    const fs::path root = fs::path(RIREVOV_EXAMPLES).parent_path();
    int files = 0, reported = 0;
    for (const char* dir : {"examples", "tests/data", "fuzz/corpus", "fuzz/corpus-vkc"}) {
        const bool corpus = std::string(dir).rfind("fuzz/", 0) == 0;
        for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
            if (!e.is_regular_file()) continue;
            ++files;
            const std::string bytes = read_file(e.path().string());
            const std::vector<misaligned_finding> fs = findings(bytes);
            if (!corpus) {
                // Its MinChan line is missing: the first group's type line
                // stands in the configuration block.
                const bool config_line_missing = e.path().filename() == "damaged.act";
                EXPECT_EQ(describe(fs), config_line_missing ? kConfigLineMissing : "") << e.path();
                continue;
            }
            reported += !fs.empty();
            // The source's lines by number (the corpora's lines are short
            // and hold no NUL before their LF where it matters here).
            std::vector<std::string> lines(1);
            for (char c : bytes.substr(0, bytes.find('\x1A'))) {
                if (c == '\n')
                    lines.emplace_back();
                else if (c != '\r')
                    lines.back() += c;
            }
            auto type_on = [&](uint64_t n) { return n < lines.size() + 1 && is_type(lines[n - 1]); };
            for (const misaligned_finding& f : fs) {
                // A short last group begins with its type line.
                if (f.last_group) {
                    EXPECT_TRUE(type_on(f.line)) << e.path() << fields(f);
                    continue;
                }
                EXPECT_TRUE(type_on(f.before_line) && type_on(f.before_line + 5)) << e.path() << fields(f);
                EXPECT_TRUE(f.offset == 0 || !type_on(f.line)) << e.path() << fields(f);
            }
        }
    }
    EXPECT_GT(files, 1000);
    std::printf("%d files; %d corpus sources with lines missing or extra\n", files, reported);
}
