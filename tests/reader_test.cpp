// The source reader over small sources: text-mode rules, line limits, the
// well-formed rule, end of input, rewind, read failures and the conversions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "actline.h"
#include "console.h"
#include "support.h"

namespace {

// A source stream on a temporary file holding `bytes`.
struct Source {
    explicit Source(const std::string& bytes) {
        write_file(dir / "src", bytes);
        fd = ::open((dir / "src").c_str(), O_RDONLY);
        actsrc_open(&s, fd);
    }
    ~Source() { ::close(fd); }
    TempDir dir;
    int fd;
    actsrc s;
};

struct Line {
    std::string text;  // the string in loadbuf
    bool ok;
};

const std::string kHash(511, '#');  // loadbuf as read_all leaves it before a read

std::vector<Line> read_all(actsrc* s, int max = 50) {
    std::vector<Line> lines;
    while (max-- > 0 && !actline_at_end(s)) {
        loadbuf_set(kHash.c_str());
        bool ok = actline_read(s);
        lines.push_back({loadbuf, ok});
    }
    return lines;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
};


TEST(Reader, LinesFromBytes) {
    const std::string a510(510, 'a');
    const std::string a511(511, 'a');
    const ReadCase cases[] = {
        {"lf", "ab\ncd\n", {{"ab\n", true}, {"cd\n", true}, {kHash, false}}},
        {"crlf", "ab\r\ncd\r\n", {{"ab\n", true}, {"cd\n", true}, {kHash, false}}},
        {"cr inside", std::string("ab\rc\n"), {{"abc\n", true}, {kHash, false}}},
        {"cr alone", "ab\rcd\r", {{"abcd", false}}},
        {"empty line", "\n", {{"\n", true}, {kHash, false}}},
        {"no final lf", "ab\ncd", {{"ab\n", true}, {"cd", false}}},
        {"ctrl-z after last lf", "ab\n\x1Axx\n", {{"ab\n", true}, {kHash, false}}},
        {"ctrl-z in a line", "ab\ncd\x1A" "ef\n", {{"ab\n", true}, {"cd", false}}},
        {"nul in a line", std::string("a\0b\nc\n", 6), {{"a", false}, {"c\n", true}, {kHash, false}}},
        {"nul first", std::string("\0b\n", 3), {{"", false}, {kHash, false}}},
        {"high bytes", "\xE9\xFF\n", {{"\xE9\xFF\n", true}, {kHash, false}}},
        {"510 characters", a510 + "\n", {{a510 + "\n", true}, {kHash, false}}},
        {"511 characters", a511 + "\n", {{a511, false}, {"\n", true}, {kHash, false}}},
        {"600 characters", std::string(600, 'b') + "\n",
         {{std::string(511, 'b'), false}, {std::string(89, 'b') + "\n", true}, {kHash, false}}},
        // Long lines whose 511th byte comes in a run of eight ordinary bytes.
        {"nul then 600 characters", std::string("abcdef\0", 7) + std::string(600, 'X') + "\n",
         {{"abcdef", false}, {std::string(96, 'X') + "\n", true}, {kHash, false}}},
        {"cr then 600 characters", "ab\rcd" + std::string(600, 'X') + "\n",
         {{"abcd" + std::string(507, 'X'), false}, {std::string(93, 'X') + "\n", true}, {kHash, false}}},
        {"crs after the last line", "ab\n" + std::string(9, '\r'), {{"ab\n", true}, {kHash, false}}},
        {"only crs", std::string(70000, '\r') + "x\n", {{"x\n", true}, {kHash, false}}},
        {"empty file", "", {{kHash, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Source src(c.bytes);
        std::vector<Line> got = read_all(&src.s);
        ASSERT_EQ(got.size(), c.lines.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].text, c.lines[i].text);
            EXPECT_EQ(got[i].ok, c.lines[i].ok);
        }
    }
}

TEST(Reader, LinesAcrossBlockBoundaries) {
    // Lines of every length up to 600 bytes, CR LF ends, several blocks long.
    std::string bytes, expected;
    for (int i = 0; i < 1200; ++i) {
        std::string line(static_cast<size_t>(i % 400), static_cast<char>('a' + i % 26));
        bytes += line + "\r\n";
    }
    Source src(bytes);
    for (int i = 0; i < 1200; ++i) {
        ASSERT_TRUE(actline_read(&src.s)) << i;
        ASSERT_EQ(std::string(loadbuf), std::string(static_cast<size_t>(i % 400), static_cast<char>('a' + i % 26)) + "\n");
    }
    EXPECT_FALSE(actline_at_end(&src.s));
    EXPECT_FALSE(actline_read(&src.s));
    EXPECT_TRUE(actline_at_end(&src.s));
}

TEST(Reader, EndOfInputComesWithTheReadAfterTheLastLine) {
    Source src("a\nb\n");
    EXPECT_TRUE(actline_read(&src.s));
    EXPECT_TRUE(actline_read(&src.s));
    EXPECT_FALSE(actline_at_end(&src.s));
    EXPECT_FALSE(actline_read(&src.s));
    EXPECT_TRUE(actline_at_end(&src.s));
    EXPECT_STREQ(loadbuf, "b\n");  // a read that delivers nothing leaves loadbuf
    actline_rewind(&src.s);
    EXPECT_FALSE(actline_at_end(&src.s));
    EXPECT_TRUE(actline_read(&src.s));
    EXPECT_STREQ(loadbuf, "a\n");
}

TEST(Reader, RewindReadsTheSameCtrlZAgain) {
    Source src("a\n\x1A" "b\n");
    EXPECT_TRUE(actline_read(&src.s));
    EXPECT_FALSE(actline_read(&src.s));
    EXPECT_TRUE(actline_at_end(&src.s));
    actline_rewind(&src.s);
    EXPECT_TRUE(actline_read(&src.s));
    EXPECT_FALSE(actline_read(&src.s));
    EXPECT_TRUE(actline_at_end(&src.s));
}

TEST(Reader, AFailedReadEndsTheInputForGood) {
    TempDir dir;
    FakePlatform fake;
    fake.fail_read = [](int index) { return index == 2; };
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "line\n";  // more than one block
    write_file(dir / "src", bytes);
    int fd = ::open((dir / "src").c_str(), O_RDONLY);
    actsrc s;
    actsrc_open(&s, fd);
    int good = 0;
    while (actline_read(&s)) ++good;
    EXPECT_EQ(good, static_cast<int>(actsrc_block_size / 5));
    EXPECT_TRUE(actline_at_end(&s));
    EXPECT_FALSE(actline_read(&s));
    actline_rewind(&s);
    EXPECT_TRUE(actline_at_end(&s));
    EXPECT_FALSE(actline_read(&s));
    ::close(fd);
}

TEST(Reader, MarkAndSeekReturnToTheSameLine) {
    std::string bytes;
    for (int i = 0; i < 40000; ++i) bytes.append("l").append(std::to_string(i)).append("\r\n");
    Source src(bytes);
    for (int i = 0; i < 12345; ++i) ASSERT_TRUE(actline_read(&src.s));
    actsrc_mark m = actsrc_tell(&src.s);
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(actline_read(&src.s));  // several blocks on
    actsrc_seek(&src.s, m);
    ASSERT_TRUE(actline_read(&src.s));
    EXPECT_STREQ(loadbuf, "l12345\n");
    actsrc_seek(&src.s, m);  // within the same block
    ASSERT_TRUE(actline_read(&src.s));
    EXPECT_STREQ(loadbuf, "l12345\n");
}

TEST(Reader, Numbers) {
    const struct {
        const char* line;
        uint32_t value;
    } cases[] = {
        {"0\n", 0},          {"10\n", 10},         {"65536\n", 65536},     {"4294967295\n", 4294967295u},
        {"4294967296\n", 4294967295u},             {"99999999999999999999\n", 4294967295u},
        {"-1\n", 0},         {"+7\n", 7},          {"   12\n", 12},       {"\t\v\f\r12", 12},
        {"12abc\n", 12},     {"abc\n", 0},         {"+ 7\n", 0},         {"0x1F\n", 0},
        {"\n", 0},           {"", 0},              {"\xA0" "5\n", 0},    {"--3\n", 0},
        {"007\n", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(actline_number(c.line), c.value) << c.line;
}

// Reads the configuration block of `bytes`; returns the console output.
std::string read_config(const std::string& bytes, config_info* c, bool* ok) {
    FakePlatform fake;
    Source src(bytes);
    *c = config_info{};
    *ok = actconfig_read(&src.s, c);
    con_flush();
    return fake.console;
}

TEST(Reader, ConfigurationKeywordsOnTheirOwnLinesOnly) {
    const struct {
        const char* block;
        uint16_t min_sec, max_sec;
        uint32_t min_chan, max_chan;
    } cases[] = {
        {"n\n10\nmaxsec\nMINPUB\n4000999999\n", 10, 65535, 1, 4000999999u},
        {"n\nminsec\nMAXSEC\nMINCHA\nMAXPUB\n", 0, 65535, 1, 3999999999u},
        {"n\nMinSecs\n MAXSEC\nminper\nmaxper\n", 0, 0, 4000000000u, 4000999999u},
        {"n\nMAXSEC\n7\nMINCON\nmaxcon\n", 0, 7, 4001000000u, 4294967294u},
        {"n\n65535\n65536\nMIN CHA\nMaxChannel\n", 65535, 0, 0, 4294967294u},
        {"n\n99999999999\n70000\n5\n4294967295\n", 65535, 4464, 5, 4294967295u},
        {"n\nMAXSEC\nMINSEC\nMAXCHA\nMINCHA\n", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        config_info cfg;
        bool ok;
        EXPECT_EQ(read_config(c.block, &cfg, &ok), "");
        EXPECT_TRUE(ok);
        EXPECT_EQ(cfg.MinSec, c.min_sec);
        EXPECT_EQ(cfg.MaxSec, c.max_sec);
        EXPECT_EQ(cfg.MinChan, c.min_chan);
        EXPECT_EQ(cfg.MaxChan, c.max_chan);
    }
}

TEST(Reader, ConfigurationListName) {
    const std::string warning =
        "WARNING!\nList Name too long - truncated to 30 characters.\nContinuing to get configuration information...";
    const std::string n30(30, 'n');
    config_info cfg;
    bool ok;
    EXPECT_EQ(read_config(n30 + "\n1\n2\n3\n4\n", &cfg, &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(cfg.Name), n30);
    EXPECT_EQ(read_config(n30 + "xyz\n1\n2\n3\n4\n", &cfg, &ok), warning);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(cfg.Name), n30);
    EXPECT_EQ(read_config("\n1\n2\n3\n4\n", &cfg, &ok), "");
    EXPECT_EQ(std::string(cfg.Name, sizeof cfg.Name), std::string(31, '\0'));
    // Ill-formed (511 bytes, no LF) and so the block fails, but it still warns.
    EXPECT_EQ(read_config(std::string(600, 'z') + "\n1\n2\n3\n4\n", &cfg, &ok), warning);
    EXPECT_FALSE(ok);
}

TEST(Reader, ConfigurationFailsOnAnyBadLineButReadsAllFive) {
    config_info cfg;
    bool ok;
    read_config("n\n1\n2\n3\n4", &cfg, &ok);  // fifth without LF
    EXPECT_FALSE(ok);
    EXPECT_EQ(cfg.MaxChan, 4u);
    read_config(std::string("n\n1\0\n2\n3\n4\n", 11), &cfg, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(cfg.MaxSec, 2u);
    EXPECT_EQ(cfg.MaxChan, 4u);
    // An empty source leaves loadbuf as it was: a long leftover still warns.
    loadbuf_set("SOME/RATHER/LONG/DIRECTORY/NAME/LIST.BAK");
    std::string out = read_config("", &cfg, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.substr(0, 8), "WARNING!");
    EXPECT_EQ(std::string(cfg.Name), "SOME/RATHER/LONG/DIRECTORY/NAM");
}

TEST(Reader, TypesVerbsAndTexts) {
    const struct {
        const char* line;
        uint8_t type;
    } types[] = {{"NOR\n", 0}, {"nor\n", 0}, {"NORX\n", 0}, {"Tal\n", 1}, {"TALK\n", 1},
                 {"NO\n", 255}, {" NOR\n", 255}, {"\n", 255}, {"xyz\n", 255}};
    for (const auto& t : types) {
        loadbuf_set(t.line);
        EXPECT_EQ(actline_type(), t.type) << t.line;
    }

    const struct {
        const char* line;
        const char* verb;
        bool too_long;
    } verbs[] = {{"wave\n", "wave", false},
                 {"abcdefghij\n", "abcdefghij", false},
                 {"greetingall\n", "greetingal", true},
                 {"\n", "", false},
                 {"abcdefghijklmno", "abcdefghij", true}};
    for (const auto& v : verbs) {
        char Verb[verb_field_size];
        std::memset(Verb, 'x', sizeof Verb);
        loadbuf_set(v.line);
        EXPECT_EQ(actline_verb(Verb), v.too_long) << v.line;
        EXPECT_EQ(std::string(Verb, sizeof Verb), std::string(v.verb) + std::string(11 - std::strlen(v.verb), '\0'));
        EXPECT_EQ(std::string(loadbuf).find('\n'), std::string::npos);  // stripped, still whole
    }

    const struct {
        std::string line;
        std::string text;
    } texts[] = {{"N/A\n", ""},       {"n/a\n", ""},       {"N/a\n", ""},         {"N/A", ""},
                 {" N/A\n", " N/A"},  {"N/A \n", "N/A "}, {"You wave.\n", "You wave."},
                 {"\n", ""},          {std::string(510, 't') + "\n", std::string(510, 't')}};
    for (const auto& t : texts) {
        loadbuf_set(t.line.c_str());
        EXPECT_EQ(actline_text(), t.text.size()) << t.line;
        EXPECT_EQ(std::string(loadbuf), t.text);
    }
}

}  // namespace

namespace {

// Generated sources: lines of 0 to 600 characters with LF or CR LF ends,
// several blocks long; from seed 4 on, now and then a lone CR or a NUL.
std::string generated_source(uint32_t seed) {
    std::string s;
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x]() { return x = x * 1664525u + 1013904223u; };
    while (s.size() < 3 * actsrc_block_size) {
        uint32_t r = next();
        size_t len = (r >> 8) % 16 == 0 ? 400 + (r >> 12) % 201 : (r >> 12) % 120;
        for (size_t i = 0; i < len; ++i) s += static_cast<char>('a' + (next() >> 24) % 26);
        if (seed >= 4 && r % 97 == 0) s.insert(s.size() - len / 2, 1, '\r');
        if (seed >= 4 && r % 89 == 0) s.insert(s.size() - len / 3, 1, '\0');
        s += (seed % 2) ? "\r\n" : "\n";
    }
    return s;
}

// The reference: every read of a source, with its line and whether it is
// well-formed.
std::vector<Line> lines_read_one_by_one(const std::string& bytes) {
    std::vector<Line> lines;
    Source src(bytes);
    while (!actline_at_end(&src.s)) {
        bool ok = actline_read(&src.s);
        lines.push_back({loadbuf, ok});
    }
    return lines;
}

TEST(Reader, SkippingAgreesWithReadingLineByLine) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(seed);
        const std::string bytes = generated_source(seed);
        const std::vector<Line> lines = lines_read_one_by_one(bytes);
        // Skips of every size in turn, each followed by one read: a skip covers
        // only well-formed lines, and the read after it is the next line.
        Source src(bytes);
        size_t at = 0;
        for (size_t want = 1; at < lines.size(); want = want % 2000 + 7) {
            size_t skipped = actline_skip(&src.s, want);
            ASSERT_LE(skipped, want);
            for (size_t i = at; i < at + skipped; ++i) ASSERT_TRUE(lines.at(i).ok) << i;
            at += skipped;
            if (at == lines.size()) break;
            bool ok = actline_read(&src.s);
            ASSERT_EQ(std::string(loadbuf), lines[at].text) << at;
            ASSERT_EQ(ok, lines[at].ok) << at;
            ++at;
        }
    }
}

// Spans deliver the same lines, without their line ends, whether they lie in
// the block or were formed in loadbuf; reads into loadbuf mixed in between
// keep their place in the stream.
TEST(Reader, SpansAgreeWithReadingIntoLoadbuf) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(seed);
        const std::string bytes = generated_source(seed);
        const std::vector<Line> lines = lines_read_one_by_one(bytes);
        Source src(bytes);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i % 3 == 2) {
                ASSERT_EQ(actline_read(&src.s), lines[i].ok) << i;
                ASSERT_EQ(std::string(loadbuf), lines[i].text) << i;
                continue;
            }
            actline_span line{};
            bool ok = actline_next(&src.s, &line);
            ASSERT_EQ(ok, lines[i].ok) << i;
            if (ok) {
                ASSERT_EQ(std::string(line.p, line.n) + "\n", lines[i].text) << i;
            }
        }
        EXPECT_TRUE(actline_at_end(&src.s));
    }
}

}  // namespace
