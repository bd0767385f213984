// The catalogue of messages: every message formats to the bytes printf gives
// for its format, and a message's sentence leaves out the dialogue around it.
#include "messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string put(msg id, std::initializer_list<msg_arg> args, bool sentence_only) {
    std::string s;
    msg_put(
        id, args.begin(), args.size(), sentence_only,
        [](void* out, const char* p, size_t n) { static_cast<std::string*>(out)->append(p, n); }, &s);
    return s;
}

// printf's rendering of a format with arguments of the kinds the catalogue
// uses: strings for %s, numbers for %u and %5u.
std::string printf_of(msg id, const char* a, uint32_t n1, uint32_t n2) {
    std::string f = msg_format(id);
    char out[4096];
    const size_t s = f.find("%s");
    if (s != std::string::npos && f.find("%s", s + 1) != std::string::npos)
        std::snprintf(out, sizeof out, f.c_str(), a, a);
    else if (s != std::string::npos && f.find("%u") != std::string::npos)
        std::snprintf(out, sizeof out, f.c_str(), a, n1, n2);
    else if (s != std::string::npos)
        std::snprintf(out, sizeof out, f.c_str(), a);
    else
        std::snprintf(out, sizeof out, f.c_str(), n1, n2);
    return out;
}

TEST(Messages, EachFormatsAsPrintfWould) {
    for (int i = 0; i <= static_cast<int>(msg::completed); ++i) {
        const msg id = static_cast<msg>(i);
        const std::string f = msg_format(id);
        std::vector<msg_arg> args;
        // Arguments in the order of the placeholders.
        for (size_t at = f.find('%'); at != std::string::npos; at = f.find('%', at + 1))
            args.push_back(f[at + 1] == 's' ? msg_arg("x.ACT") : msg_arg(args.empty() ? 42u : 4294967295u));
        std::string got;
        msg_put(
            id, args.data(), args.size(), false,
            [](void* out, const char* p, size_t n) { static_cast<std::string*>(out)->append(p, n); }, &got);
        const bool number_first = !args.empty() && args[0].text == nullptr;
        EXPECT_EQ(got, printf_of(id, "x.ACT", number_first ? 42u : 4294967295u, 4294967295u)) << f;
    }
}

TEST(Messages, ASentenceIsTheMessageWithoutItsDialogue) {
    EXPECT_EQ(put(msg::cant_read, {"verb", 2u}, true), "Can't read verb for action #2!");
    EXPECT_EQ(put(msg::cant_write, {"action data", 7u}, true), "Can't write action data for action #7!");
    EXPECT_EQ(put(msg::cant_open, {"RO.ACT"}, true), "Can't open RO.ACT!");
    EXPECT_EQ(put(msg::too_many, {}, true), "Too many actions!");
    EXPECT_EQ(put(msg::cant_read, {"verb", 2u}, false), "...ERROR!\nCan't read verb for action #2!\n");
    EXPECT_EQ(put(msg::continuing, {123456u}, false), "Continuing to compile actions...123456");
    EXPECT_EQ(put(msg::long_verb, {std::string_view("abc\0def", 7)}, false),
              std::string("...WARNING!\nVerb \"abc\0def\" is too long.\n", 40));
}

}  // namespace
