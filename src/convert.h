// Line conversions: the configuration block into config_info (with the
// list-name warning), and the type, verb and texts of an action group.
//
// The conversions of action lines take padded spans (lines as the reader
// delivers them) and have no data-dependent branches: which keyword a line
// holds, and how long it is, is as good as random from one line to the next,
// and a branch on it is mispredicted as often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console.h"
#include "reader.h"
#include "records.h"
#include "words.h"

// The largest number a numeric line gives: larger ones saturate at it.
inline constexpr uint32_t actline_number_max = UINT32_MAX;
// MinSec and MaxSec keep the low 16 bits of their line's value: at most this.
inline constexpr uint32_t actconfig_sec_max = UINT16_MAX;

// Decimal conversion of a numeric line: leading white space skipped, "-" gives
// 0, "+" before the digits skipped, saturates at actline_number_max, no
// digits give 0. `saturated` (may be null) tells whether the digits went
// above it.
uint32_t actline_number(const char* line, bool* saturated = nullptr);

// The numeric configuration lines (2 to 5) and the range keywords each may
// begin with: the first six characters, a-z folded, give the fixed value.
struct range_keyword {
    const char* word;
    uint32_t value;
};
struct number_line {
    const char* field;          // as the summary prints it
    range_keyword keywords[4];  // tested in this order; unused ones are null
};
inline constexpr number_line number_lines[4] = {
    {"MinSec", {{"MINSEC", 0}}},
    {"MaxSec", {{"MAXSEC", actconfig_sec_max}}},
    {"MinChan", {{"MINCHA", 1}, {"MINPUB", 1}, {"MINPER", 4000000000u}, {"MINCON", 4001000000u}}},
    {"MaxChan", {{"MAXPUB", 3999999999u}, {"MAXPER", 4000999999u}, {"MAXCON", 4294967294u}, {"MAXCHA", 4294967294u}}},
};
// What the conversion of a numeric configuration line did, for a tool that
// tells the author (in this order of precedence).
enum class actconfig_conversion : uint8_t {
    keyword,       // the line begins with a range keyword: its value
    not_a_number,  // the line is not digits alone (spaces or tabs around them)
    wrapped,       // the digits go above actline_number_max, which is taken
    cut,           // MinSec or MaxSec above actconfig_sec_max: its low 16 bits are kept
    number,        // the number, as it is
};
struct actconfig_report {
    actconfig_conversion how[4];  // MinSec, MaxSec, MinChan, MaxChan
    uint32_t value[4];            // each line's value before MinSec and MaxSec take its low 16 bits
};

// The value of numeric configuration line `index` (0 for MinSec, ... 3 for
// MaxChan) before MinSec and MaxSec take its low 16 bits; `how` (may be
// null) receives what the conversion did.
uint32_t actconfig_number(size_t index, const char* line, actconfig_conversion* how = nullptr);

// True when the string `line` begins with the keyword `kw` (upper case),
// comparing only a-z folded.
bool actline_begins(const char* line, const char* kw);

// Reads the five configuration lines into Name, MinSec, MaxSec, MinChan and
// MaxChan and prints the list-name warning; false if any read was ill-formed.
//
// `previous_line` is what the line buffer holds before the first read. A read
// that delivers nothing leaves the buffer as it was, so for an empty source
// the list name (and its warning) comes from that previous line: the setup
// hands in the backup name it built when it made a backup, as the compiler
// has always done.
// `how` (may be null) receives what the conversion of each numeric line did.
bool actconfig_read(actsrc* s, const char* previous_line, config_info* c, console& con,
                    actconfig_report* how = nullptr);

// True when a line begins with a keyword of three characters (a-z folded).
// The three bytes are compared as one word, with the case bit (0x20) set on
// both sides where the keyword has a letter: only a letter and its other case
// meet that way.
inline bool actline_begins3(const padded_span& line, const char kw[3]) {
    auto word = [](const char(&b)[4]) {
        uint32_t w;
        std::memcpy(&w, b, sizeof w);
        return w;
    };
    auto is_letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    const uint32_t keyword = word({kw[0], kw[1], kw[2], 0});
    const uint32_t case_bits =
        word({static_cast<char>(is_letter(kw[0]) ? 0x20 : 0), static_cast<char>(is_letter(kw[1]) ? 0x20 : 0),
              static_cast<char>(is_letter(kw[2]) ? 0x20 : 0), 0});
    const uint32_t three = word({'\xFF', '\xFF', '\xFF', 0});
    uint32_t w;
    std::memcpy(&w, line.data(), sizeof w);  // a padded span has these bytes
    return (line.size() >= 3) & (((w | case_bits) & three) == (keyword | case_bits));
}

// The type of a line: action_nor when it begins with NOR, action_tal with TAL
// (any case), action_other otherwise.
inline uint8_t actline_type(const padded_span& line) {
    // NOR and TAL exclude each other: one of the three values, no branch.
    return static_cast<uint8_t>(action_other - (action_other - action_nor) * actline_begins3(line, action_type_nor) -
                                (action_other - action_tal) * actline_begins3(line, action_type_tal));
}

// Copies at most 10 characters of a line into Verb (NUL-padded). True when the
// verb was longer than 10 characters.
inline bool actline_verb(const padded_span& line, char Verb[verb_field_size]) {
    // The first 16 bytes in two words (a padded span has them), the bytes
    // from the end of the line on cleared; the field takes ten and a NUL.
    uint64_t w[2];
    std::memcpy(w, line.data(), sizeof w);
    w[0] &= word_keep_bytes(line.size());
    w[1] &= word_keep_bytes(line.size() > 8 ? line.size() - 8 : 0);
    std::memcpy(Verb, &w[0], 8);
    std::memcpy(Verb + 8, &w[1], verb_field_size - 1 - 8);
    Verb[verb_field_size - 1] = '\0';
    return line.size() > verb_field_size - 1;
}

// The line that stands for the empty text (in any letter case).
inline constexpr char actline_empty_text[] = "N/A";

// The length of the text a line gives: 0 when it reads "N/A" in any case, else
// its length (0 to 510).
inline uint16_t actline_text(const padded_span& line) {
    size_t na = size_t{actline_begins3(line, actline_empty_text)} & size_t{line.size() == 3};
    return static_cast<uint16_t>(line.size() & (na - 1));  // the length, or 0 for N/A
}
