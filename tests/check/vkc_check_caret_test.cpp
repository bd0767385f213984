// The source line and caret of the text report: the bytes escaped as the
// messages escape them (UTF-8 kept where the terminal shows it), the caret
// under the column's character and "~" under the rest of the range, long
// lines cut around the column; the lines read back from the file in any
// order; and the report that shows them only where asked (a terminal, or
// --show-source=always), never in JSON.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <string>

#include "check/vkc_check_caret.h"
#include "check/vkc_check_causes.h"
#include "check/vkc_check_report.h"
#include "platform.h"
#include "support.h"
#include "test_sources.h"
#include "vkc_out.h"

namespace {

std::string caret(std::string_view bytes, uint64_t column, uint64_t end_column, bool utf8 = false) {
    check_source_line l;
    l.number = 7;
    l.bytes = bytes;
    std::string out;
    check_caret(out, l, column, end_column, {utf8, false});
    return out;
}

TEST(VkcCheckCaret, MarksTheColumnAndTheRangeUnderTheBytesShown) {
    const struct {
        const char* what;
        std::string bytes;
        uint64_t column, end_column;
        bool utf8;
        std::string shown;
    } cases[] = {
        {"a range", "wave at everyone", 11, 17, false,
         "    7 | wave at everyone\n"
         "      |           ^~~~~~\n"},
        {"the caret alone", "xyz", 1, 1, false,
         "    7 | xyz\n"
         "      | ^\n"},
        {"to the end of the line", "abc def", 5, 0, false,
         "    7 | abc def\n"
         "      |     ^~~\n"},
        {"past the last byte: where the line break is missing", "p", 2, 2, false,
         "    7 | p\n"
         "      |  ^\n"},
        {"a tab, a CR and a NUL take the width of their escapes", std::string("a\tb\rc\0d", 7), 6, 7, false,
         "    7 | a\\x09b\\x0dc\\x00d\n"
         "      |            ^~~~\n"},
        {"a backslash doubled", "a\\b", 3, 3, false,
         "    7 | a\\\\b\n"
         "      |    ^\n"},
        {"UTF-8 escaped where it is not shown", "w\xc3\xa9ve", 4, 5, false,
         "    7 | w\\xc3\\xa9ve\n"
         "      |          ^\n"},
        {"UTF-8 shown: one character, one column", "w\xc3\xa9ve", 2, 4, true,
         "    7 | w\xc3\xa9ve\n"
         "      |  ^\n"},
        {"UTF-8 shown, its invalid bytes and C1 controls escaped; a byte within a character marks it",
         "\xe9t\xc2\x85\xe2\x82\xac!", 6, 7, true,
         "    7 | \\xe9t\\xc2\\x85\xe2\x82\xac!\n"
         "      |              ^\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(caret(c.bytes, c.column, c.end_column, c.utf8), c.shown) << c.what;

    // Colour: the marks alone, after their spaces.
    check_source_line l;
    l.number = 12345678;
    l.bytes = "ab";
    std::string out;
    check_caret(out, l, 2, 2, {false, true});
    EXPECT_EQ(out, "12345678 | ab\n         |  \033[1;32m^\033[0m\n");
}

TEST(VkcCheckCaret, ReaderFetchesLinesInAnyOrderAndCutsLongOnes) {
    TempDir dir;
    const std::string long_line = std::string(300, 'a') + "XYZ" + std::string(300, 'b');
    write_file(dir / "S.ACT", "one\r\ntwo\n" + long_line + "\nlast");
    plat_file f(plat_open((dir / "S.ACT").c_str(), O_RDONLY, 0));
    ASSERT_TRUE(f.is_open());
    check_line_reader r;
    r.reset(f.fd());
    check_source_line l;
    ASSERT_TRUE(r.fetch(2, 1, &l));
    EXPECT_EQ(l.bytes, "two");
    ASSERT_TRUE(r.fetch(1, 1, &l));  // back to the top
    EXPECT_EQ(l.bytes, "one");       // its CR LF left off
    ASSERT_TRUE(r.fetch(4, 1, &l));
    EXPECT_EQ(l.bytes, "last");
    EXPECT_FALSE(l.cut_before || l.cut_after);
    // Around the column: 40 bytes before it, 160 in all.
    ASSERT_TRUE(r.fetch(3, 301, &l));
    EXPECT_EQ(l.first_column, 261u);
    EXPECT_EQ(l.bytes, std::string(40, 'a') + "XYZ" + std::string(117, 'b'));
    EXPECT_TRUE(l.cut_before && l.cut_after);
    std::string out;
    check_caret(out, l, 301, 304, {});
    EXPECT_EQ(out, "    3 | ..." + std::string(l.bytes) + "...\n      | " + std::string(43, ' ') + "^~~\n");
    EXPECT_FALSE(r.fetch(5, 1, &l));  // no such line
    EXPECT_EQ(r.character_column(1, 4), 4u);

    // Characters of a line longer than a block of the reader, whose
    // sequences straddle the blocks' ends.
    std::string wide;
    for (int i = 0; i < 40000; ++i) wide += "\xC3\xA9";
    write_file(dir / "W.ACT", std::string("a\xE9") + "b\n" + wide + "x\n");
    plat_file w(plat_open((dir / "W.ACT").c_str(), O_RDONLY, 0));
    r.reset(w.fd());
    EXPECT_EQ(r.character_column(1, 4), 4u);  // one byte that is not UTF-8: one character
    EXPECT_EQ(r.character_column(2, 65537), 32769u);
    EXPECT_EQ(r.character_column(2, 80002), 40002u);  // the column after the line's last byte
    EXPECT_EQ(r.character_column(2, 1), 1u);
    check_line_reader none;
    EXPECT_FALSE(none.fetch(1, 1, &l));
}

// The report shows the source where asked; the lines vim's errorformat and
// the tests read stay as they were (the source lines begin with a space).
TEST(VkcCheckCaret, ShownWhereAskedAndNeverInJson) {
    TempDir dir;
    write_file(dir / "S.ACT", config_block() + "NOR\nwave\tat everyone\nr\ns\np\n");
    const std::string finding =
        "S.ACT:7:11: warning: verb \"wave\\x09at everyone\" is longer than 10 bytes; \"wave\\x09at ev\" is kept "
        "[long-verb]\n";
    const std::string source = "    7 | wave\\x09at everyone\n      |              ^~~~~~\n";
    const RunResult plain = run_vkctool({"check", "S.ACT"}, dir.path);  // not a terminal
    const RunResult always = run_vkctool({"check", "--show-source=always", "S.ACT"}, dir.path);
    EXPECT_EQ(plain.out.rfind(finding + "S.ACT:7:11: note: ", 0), 0u) << plain.out;
    EXPECT_EQ(always.out.rfind(finding + source + "S.ACT:7:11: note: ", 0), 0u) << always.out;
    EXPECT_EQ(run_vkctool({"check", "--show-source=never", "S.ACT"}, dir.path).out, plain.out);
    EXPECT_EQ(run_vkctool({"check", "--json", "--show-source=always", "S.ACT"}, dir.path).out,
              run_vkctool({"check", "--json", "S.ACT"}, dir.path).out);
    // Standard input, copied to a file the check reads back.
    RunOptions how;
    how.dir = dir.path;
    const std::string text = read_file(dir / "S.ACT");
    how.input = &text;
    const RunResult piped = run_program(VKCTOOL_BIN, {"check", "--show-source=always", "--stdin-filename=S.ACT", "-"}, how);
    EXPECT_EQ(piped.out, always.out);
    const RunResult bad = run_vkctool({"check", "--show-source=sometimes", "S.ACT"}, dir.path);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("vkctool: check: --show-source is auto, always or never, not 'sometimes'\n", 0), 0u);
}

// On a terminal whose locale is UTF-8 the report keeps UTF-8 in the message,
// the file name and the source line; elsewhere every byte but printable
// ASCII is \xNN, as before. The locale is the first of LC_ALL, LC_CTYPE and
// LANG that is set and not empty.
TEST(VkcCheckCaret, Utf8WhereTheLocaleSaysSo) {
    TempDir dir;
    const std::string path = dir / "v\xC3\xA9.ACT";
    write_file(path, config_block() + "NOR\nv\xC3\xA9rb v\xC3\xA9rb v\xC3\xA9rb\nr\ns\np\n");
    const auto report = [&](bool utf8) {
        vkc_string_out out;
        check_text_report r(out, false, {}, {true, utf8});
        check_causes roots(r);
        vkc_check(path, roots);
        std::string t = out.text;
        for (size_t at; (at = t.find(dir.path + "/")) != std::string::npos;) t.erase(at, dir.path.size() + 1);
        return t.substr(0, t.find(" note:"));  // the finding and its source line
    };
    EXPECT_EQ(report(true),
              "v\xC3\xA9.ACT:7:11: warning: verb \"v\xC3\xA9rb v\xC3\xA9rb v\xC3\xA9rb\" is longer than 10 bytes; "
              "\"v\xC3\xA9rb v\xC3\xA9r\" is kept [long-verb]\n"
              "    7 | v\xC3\xA9rb v\xC3\xA9rb v\xC3\xA9rb\n"
              "      |         ^~~~~~\n"
              "v\xC3\xA9.ACT:7:11:");
    EXPECT_EQ(report(false),
              "v\\xc3\\xa9.ACT:7:11: warning: verb \"v\\xc3\\xa9rb v\\xc3\\xa9rb v\\xc3\\xa9rb\" is longer than 10 "
              "bytes; \"v\\xc3\\xa9rb v\\xc3\\xa9r\" is kept [long-verb]\n"
              "    7 | v\\xc3\\xa9rb v\\xc3\\xa9rb v\\xc3\\xa9rb\n"
              "      |                       ^~~~~~~~~~~~~\n"
              "v\\xc3\\xa9.ACT:7:11:");

    struct locale {
        const char *lc_all, *lc_ctype, *lang;
        bool utf8;
    };
    const locale locales[] = {
        {nullptr, nullptr, "en_US.UTF-8", true}, {"", nullptr, "C.utf8", true}, {"C", nullptr, "C.UTF-8", false},
        {nullptr, "de_DE.ISO-8859-1", "C.UTF-8", false}, {nullptr, nullptr, nullptr, false},
    };
    for (const auto& l : locales) {
        static const locale* now;
        now = &l;
        plat_override over;
        over.ops.env = +[](const char* name) -> const char* {
            const std::string n = name;
            return n == "LC_ALL" ? now->lc_all : n == "LC_CTYPE" ? now->lc_ctype : n == "LANG" ? now->lang : nullptr;
        };
#ifdef _WIN32
        // The console takes UTF-8 whatever the environment says.
        EXPECT_TRUE(vkc_locale_utf8());
#else
        EXPECT_EQ(vkc_locale_utf8(), l.utf8) << (l.lang ? l.lang : "(no LANG)");
#endif
    }
}

}  // namespace
