// Byte images of the two records, checked against a hand-made header and
// records laid out field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "records.h"

namespace {

std::string image_of(const config_info& c) {
    unsigned char b[config_info_size];
    std::memset(b, 0xEE, sizeof b);
    config_info_image(c, b);
    return std::string(reinterpret_cast<char*>(b), sizeof b);
}

std::string image_of(const action_data& a) {
    unsigned char b[action_data_size];
    std::memset(b, 0xEE, sizeof b);
    action_data_image_padded(a, b);
    return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// The record laid out field by field, as the loading program reads it: the
// type, the Verb field (its string, then NULs), the offset and the three
// lengths, little-endian.
std::string field_image(const action_data& a) {
    std::string s(1, static_cast<char>(a.Type));
    const size_t n = strnlen(a.Verb, sizeof a.Verb - 1);
    s.append(a.Verb, n).append(sizeof a.Verb - n, '\0');
    auto le = [&s](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    };
    le(a.TextOffset, 4);
    le(a.ResponseLength, 2);
    le(a.SingularLength, 2);
    le(a.PluralLength, 2);
    return s;
}

config_info demo_header() {
    config_info c{};
    c.ActionTableOffset = 55;
    c.TextPoolOffset = 99;
    std::strcpy(c.Name, "Demo");
    c.MinSec = 10;
    c.MaxSec = 65535;
    c.MinChan = 1;
    c.MaxChan = 100;
    c.ActionCount = 2;
    return c;
}

TEST(Records, HeaderImageIsPackedLittleEndian) {
    std::string expected = std::string("\x37\0\0\0\x63\0\0\0", 8) + "Demo" + std::string(27, '\0') +
                           std::string("\x0A\0\xFF\xFF\x01\0\0\0\x64\0\0\0\x02\0\0\0", 16);
    ASSERT_EQ(expected.size(), 55u);
    EXPECT_EQ(image_of(demo_header()), expected);
}

TEST(Records, HeaderNameIsCutAtThirtyAndEndsInNul) {
    config_info c = demo_header();
    // A Name field whose every byte is set: the image still ends it in a NUL.
    std::memset(c.Name, 'x', sizeof c.Name);
    std::string img = image_of(c);
    EXPECT_EQ(img.substr(8, 30), std::string(30, 'x'));
    EXPECT_EQ(img[38], '\0');
    EXPECT_EQ(img[39], '\x0A');  // MinSec 10 stays the one byte 0A
    EXPECT_EQ(img[40], '\0');
}

TEST(Records, HeaderBytesAfterTheNameAreNul) {
    config_info c = demo_header();
    std::memset(c.Name, 'q', sizeof c.Name);
    c.Name[2] = '\0';
    EXPECT_EQ(image_of(c).substr(8, 31), "qq" + std::string(29, '\0'));
}

TEST(Records, HeaderLargeValues) {
    config_info c{};
    c.TextPoolOffset = 0x01020304;
    c.MinChan = 4001000000u;
    c.MaxChan = 4294967294u;
    c.ActionCount = 0xA1B2C3D4;
    std::string img = image_of(c);
    EXPECT_EQ(img.substr(4, 4), "\x04\x03\x02\x01");
    EXPECT_EQ(img.substr(43, 4), std::string("\x40\x6A\x7A\xEE"));  // 4001000000 = 0xEE7A6A40
    EXPECT_EQ(img.substr(47, 4), "\xFE\xFF\xFF\xFF");
    EXPECT_EQ(img.substr(51, 4), "\xD4\xC3\xB2\xA1");
}

TEST(Records, ActionImages) {
    action_data a{};
    a.Type = 1;
    std::strcpy(a.Verb, "nod");
    a.TextOffset = 22;
    a.ResponseLength = 8;
    a.SingularLength = 12;
    a.PluralLength = 5;
    EXPECT_EQ(image_of(a), std::string("\x01nod", 4) + std::string(8, '\0') +
                               std::string("\x16\0\0\0\x08\0\x0C\0\x05\0", 10));

    action_data b{};
    b.Type = 255;
    std::memset(b.Verb, 'v', sizeof b.Verb - 1);  // ten characters, as actline_verb leaves them
    b.TextOffset = 0x12345678;
    b.ResponseLength = 510;
    std::string img = image_of(b);
    EXPECT_EQ(img[0], '\xFF');
    EXPECT_EQ(img.substr(1, 10), std::string(10, 'v'));
    EXPECT_EQ(img[11], '\0');
    EXPECT_EQ(img.substr(12, 4), "\x78\x56\x34\x12");
    EXPECT_EQ(img.substr(16, 6), std::string("\xFE\x01\0\0\0\0", 6));
}

// The word-store image of pass 2 equals the field-by-field one for every
// verb length a line can give, with each byte of the numbers distinct.
TEST(Records, PaddedActionImageMatchesTheFieldImage) {
    for (size_t verb_len = 0; verb_len <= 10; ++verb_len) {
        for (uint8_t type : {uint8_t{0}, uint8_t{1}, uint8_t{255}}) {
            action_data a{};
            a.Type = type;
            std::memcpy(a.Verb, "abcdefghij", verb_len);  // the rest stays NUL
            a.TextOffset = 0xF1E2D3C4u;
            a.ResponseLength = 0x01FE;
            a.SingularLength = static_cast<uint16_t>(verb_len);
            a.PluralLength = 0x0102;
            unsigned char b[action_data_size + 1];
            std::memset(b, 0xEE, sizeof b);
            action_data_image_padded(a, b);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(b), action_data_size), field_image(a)) << verb_len;
            EXPECT_EQ(b[action_data_size], 0xEE) << "a byte written past the record";
        }
    }
}

}  // namespace
