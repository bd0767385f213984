#include "vkc_check_codes.h"

#include "convert.h"
#include "records.h"
#include "vkc_text.h"

namespace {

constexpr check_code_info codes[check_code_count] = {
    {"long-line", check_severity::error, check_rank::line},
    {"nul", check_severity::error, check_rank::line},
    {"no-final-newline", check_severity::error, check_rank::line},
    {"ctrl-z", check_severity::warning, check_rank::line},
    {"dropped-group", check_severity::error, check_rank::window},
    {"trailing-lines", check_severity::warning, check_rank::window},
    {"shifted", check_severity::error, check_rank::iteration},
    {"abandoned", check_severity::error, check_rank::iteration},
    {"invalid-type", check_severity::warning, check_rank::iteration},
    {"long-verb", check_severity::warning, check_rank::iteration},
    {"long-name", check_severity::warning, check_rank::config},
    {"not-a-number", check_severity::warning, check_rank::config},
    {"number-wraps", check_severity::warning, check_rank::config},
    {"bounds-order", check_severity::warning, check_rank::config},
    {"duplicate-verb", check_severity::warning, check_rank::duplicate},
    {"unreadable-config", check_severity::error, check_rank::config},
    {"read-only-source", check_severity::error, check_rank::config},
    {"refused", check_severity::error, check_rank::config},
    {"output-name", check_severity::warning, check_rank::config},
    {"too-many-actions", check_severity::error, check_rank::config},
};

// What a code finds, as --help says it; "\n" starts a continuation line.
std::string what(check_code c) {
    switch (c) {
        case check_code::long_line: return "a line of more than " + vkc_num(text_max) + " characters";
        case check_code::nul: return "a line holds a NUL byte";
        case check_code::no_final_newline: return "the last line has no LF";
        case check_code::ctrl_z: return "the input ends at a Ctrl-Z before the file does";
        case check_code::dropped_group: return "five lines pass 1 does not count as an action";
        case check_code::trailing_lines: return "1 to 4 lines after the last group, never compiled";
        case check_code::shifted: return "pass 2 builds action #k from other lines than\npass 1 counted for it";
        case check_code::abandoned: return "pass 2 abandons action #k";
        case check_code::invalid_type:
            return std::string("a type line that begins with neither ") + action_type_nor + " nor " + action_type_tal;
        case check_code::long_verb: return "a verb longer than " + vkc_num(verb_field_size - 1) + " characters";
        case check_code::long_name: return "a list name longer than " + vkc_num(name_field_size - 1) + " characters";
        case check_code::not_a_number:
            return "a MinSec, MaxSec, MinChan or MaxChan line that\nis neither a number nor a range keyword";
        case check_code::number_wraps:
            return "MinSec or MaxSec above " + vkc_num(actconfig_sec_max) + ", or a number above\n" +
                   vkc_num(actline_number_max);
        case check_code::bounds_order: return "MinSec above MaxSec, or MinChan above MaxChan";
        case check_code::duplicate_verb: return "two compiled actions with the same verb";
        case check_code::unreadable_config: return "the configuration block cannot be read";
        case check_code::read_only_source: return "rirevov cannot open the source for writing";
        case check_code::refused:
            return "rirevov opens the source but refuses to compile:\nits output or backup name is the source, or the\nbackup or the output cannot be made";
        case check_code::output_name: return "rirevov would put its output or backup\nelsewhere than next to the source";
        case check_code::too_many_actions: return "more actions than a compiled file can hold";
    }
    return "";
}

}  // namespace

// The index is not checked, so the argument must be a real enumerator; names that come from
// outside go through check_code_named first.
const check_code_info& check_code_of(check_code c) { return codes[static_cast<size_t>(c)]; }

// The match is exact, case included, and the row's position is turned back into the enumerator,
// which relies on the table's order. An unknown or empty name gives no value, and it is left to
// the caller to report it.
std::optional<check_code> check_code_named(std::string_view name) {
    for (size_t i = 0; i < check_code_count; ++i)
        if (name == codes[i].name) return static_cast<check_code>(i);
    return std::nullopt;
}

std::string check_codes_help() {
    constexpr size_t name_width = 19, severity_width = 9;
    const std::string indent(2 + name_width + severity_width, ' ');
    std::string s = "Codes:\n";
    for (size_t i = 0; i < check_code_count; ++i) {
        const check_code_info& c = codes[i];
        std::string name = c.name;
        std::string severity = c.severity == check_severity::error ? "error" : "warning";
        name.resize(name_width, ' ');
        severity.resize(severity_width, ' ');
        s += "  " + name + severity;
        const std::string w = what(static_cast<check_code>(i));
        for (size_t at = 0;;) {
            const size_t nl = w.find('\n', at);
            s.append(w, at, nl == std::string::npos ? std::string::npos : nl - at);
            s += '\n';
            if (nl == std::string::npos) break;
            s += indent;
            at = nl + 1;
        }
    }
    return s;
}
