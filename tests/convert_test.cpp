// The line conversions: numbers, the configuration block with its keywords
// and list-name warning, and the type, verb and text of an action line.
#include "convert.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support.h"

namespace {

// A line, padded as the conversions need it.
padded_span line(const std::string& s) {
    // The returned span refers to this holder, which is why it outlives the call. The next call on
    // the same thread replaces it, so use one span before asking for another.
    static thread_local std::unique_ptr<padded_line> held;
    held = std::make_unique<padded_line>(s.data(), s.size());
    return held->span();
}

// Leading whitespace and one sign are passed over, then digits count up to the first other
// character. Values above 4294967295 clamp to it, a negative one gives 0, and so does a line with
// no digits in front, such as "+ 7". The byte 0xA0 is not whitespace here; its literal is split so
// that the 5 is not taken into the hex escape.
TEST(Convert, Numbers) {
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

// Declared ahead because the shorter overload calls it before its definition.
std::string read_config(const std::string& bytes, const char* previous_line, config_info* c, bool* ok);

// Reads the configuration block of `bytes`; returns the console output.
std::string read_config(const std::string& bytes, config_info* c, bool* ok) {
    return read_config(bytes, "", c, ok);
}

std::string read_config(const std::string& bytes, const char* previous_line, config_info* c, bool* ok) {
    FakePlatform fake;
    TempDir dir;
    write_file(dir / "src", bytes);
    actsrc s;
    s.open(::open((dir / "src").c_str(), O_RDONLY));
    *c = config_info{};
    {
        console con;
        *ok = actconfig_read(&s, previous_line, c, con);
    }
    return fake.console;
}

// A keyword counts only on the line of its own field: MAXSEC on the minimum line reads as the
// number 0. Case is ignored and trailing letters are allowed (MaxChannel), but a leading space or
// a split word is not. Seconds keep the low 16 bits of the clamped number: 70000 gives 70000 -
// 65536 = 4464, and 99999999999 clamps to 4294967295, then gives 65535.
TEST(Convert, ConfigurationKeywordsOnTheirOwnLinesOnly) {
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

TEST(Convert, ConfigurationListName) {
    const std::string warning =
        "WARNING!\nList Name too long - truncated to 30 characters.\nContinuing to get configuration information...";
    const std::string n30(30, 'n');
    config_info cfg;
    bool ok;
    EXPECT_EQ(read_config(n30 + "\n1\n2\n3\n4\n", &cfg, &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(cfg.Name), n30);
    // 33 characters lose the last three; the warning alone does not fail the block.
    EXPECT_EQ(read_config(n30 + "xyz\n1\n2\n3\n4\n", &cfg, &ok), warning);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(cfg.Name), n30);
    EXPECT_EQ(read_config("\n1\n2\n3\n4\n", &cfg, &ok), "");
    // Compares all 31 bytes, so leftovers behind the terminator would show.
    EXPECT_EQ(std::string(cfg.Name, sizeof cfg.Name), std::string(31, '\0'));
    // Ill-formed (511 bytes, no LF) and so the block fails, but it still warns.
    EXPECT_EQ(read_config(std::string(600, 'z') + "\n1\n2\n3\n4\n", &cfg, &ok), warning);
    EXPECT_FALSE(ok);
}

TEST(Convert, ConfigurationFailsOnAnyBadLineButReadsAllFive) {
    config_info cfg;
    bool ok;
    read_config("n\n1\n2\n3\n4", &cfg, &ok);  // fifth without LF
    EXPECT_FALSE(ok);
    EXPECT_EQ(cfg.MaxChan, 4u);
    // The explicit length of 11 carries the text past its embedded NUL. That line fails the block,
    // yet the following lines still land in their own fields.
    read_config(std::string("n\n1\0\n2\n3\n4\n", 11), &cfg, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(cfg.MaxSec, 2u);
    EXPECT_EQ(cfg.MaxChan, 4u);
    // An empty source leaves the line buffer as it was: a long previous line
    // still warns.
    std::string out = read_config("", "SOME/RATHER/LONG/DIRECTORY/NAME/LIST.BAK", &cfg, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.substr(0, 8), "WARNING!");
    EXPECT_EQ(std::string(cfg.Name), "SOME/RATHER/LONG/DIRECTORY/NAM");
}

TEST(Convert, TypesVerbsAndTexts) {
    // The first three letters decide, in either case, and anything after them is ignored. A
    // shorter line or a leading space gives 255, the invalid type.
    const struct {
        const char* line;
        uint8_t type;
    } types[] = {{"NOR", 0}, {"nor", 0}, {"NORX", 0}, {"Tal", 1}, {"TALK", 1},
                 {"NO", 255}, {" NOR", 255}, {"", 255}, {"xyz", 255}, {"N", 255}};
    for (const auto& t : types) EXPECT_EQ(actline_type(line(t.line)), t.type) << t.line;

    const struct {
        const char* line;
        const char* verb;
        bool too_long;
    } verbs[] = {{"wave", "wave", false},
                 {"abcdefghij", "abcdefghij", false},
                 {"greetingall", "greetingal", true},
                 {"", "", false},
                 {"abcdefghijklmno", "abcdefghij", true}};
    for (const auto& v : verbs) {
        char Verb[verb_field_size];
        // The filler exposes any byte the conversion leaves unwritten: the field must end up as at
        // most 10 characters, with zeros up to 11.
        std::memset(Verb, 'x', sizeof Verb);
        EXPECT_EQ(actline_verb(line(v.line), Verb), v.too_long) << v.line;
        EXPECT_EQ(std::string(Verb, sizeof Verb), std::string(v.verb) + std::string(11 - std::strlen(v.verb), '\0'));
    }

    const struct {
        std::string line;
        std::string text;
    } texts[] = {{"N/A", ""},        {"n/a", ""},         {"N/a", ""},          {"N/", "N/"},
                 {" N/A", " N/A"},  {"N/A ", "N/A "},   {"You wave.", "You wave."},
                 {"", ""},          {std::string(510, 't'), std::string(510, 't')}};
    // Only the length is checked. N/A in any case counts as empty only when it is the whole line;
    // one space on either side makes it ordinary text of 4 characters.
    for (const auto& t : texts) EXPECT_EQ(actline_text(line(t.line)), t.text.size()) << t.line;
}

}  // namespace
