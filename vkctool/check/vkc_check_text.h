// The pieces of check's messages: quoted lines, line ranges, the
// compiler's sentences and why a read is ill-formed (numbers: vkc_text).
#pragma once

#include "check/vkc_check.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "messages.h"
#include "reader.h"
#include "vkc_text.h"  // vkc_num, vkc_append_num

inline constexpr size_t check_shown_max = 40;  // bytes of a line quoted in a message

// Quoted and escaped, at most check_shown_max bytes shown; well-formed
// UTF-8 is kept (a report that does not show it escapes it).
std::string check_quoted(std::string_view s);
std::string_view check_without_lf(std::string_view s);
// What a verb longer than the verb field becomes: "verb V is longer than N
// bytes; K is kept" (and whether the cut splits a UTF-8 character).
std::string check_long_verb_message(std::string_view verb);
// What finding `f` says: its message, or, for a deferred one, the message
// made from its members into `scratch`.
std::string_view check_told(const check_finding& f, std::string& scratch);
// The same, appended to `out`.
void check_told_to(std::string& out, const check_finding& f);
// "type line T begins with neither NOR nor TAL", T quoted.
std::string check_invalid_type_text(std::string_view type_line);
// "line N" or "lines N-M".
std::string check_lines_text(uint64_t first, uint64_t last);
// "1 line", "2 lines".
std::string check_plural(uint64_t n, const char* one, const char* many);
// A message of the compiler's catalogue as a sentence ("Can't read verb for
// action #2!").
std::string check_sentence(msg id, const msg_arg* args, size_t n);
inline std::string check_sentence(msg id, std::initializer_list<msg_arg> args = {}) {
    return check_sentence(id, args.begin(), args.size());
}
// Why an ill-formed read is ill-formed, as a message says it after "line N".
std::string check_fault_text(actline_fault f);
// Whether keeping the first `n` bytes cuts a UTF-8 sequence in two.
bool check_cuts_utf8(std::string_view s, size_t n);
