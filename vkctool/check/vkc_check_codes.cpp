#include "check/vkc_check_codes.h"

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
    {"never-compiled", check_severity::warning, check_rank::window},
    {"misaligned", check_severity::error, check_rank::window},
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

}  // namespace

std::string check_code_what(check_code c) {
    switch (c) {
        case check_code::long_line: return "a line of more than " + vkc_num(text_max) + " bytes";
        case check_code::nul: return "a line holds a NUL byte";
        case check_code::no_final_newline: return "the last line has no LF";
        case check_code::ctrl_z: return "the input ends at a Ctrl-Z before the file does";
        case check_code::dropped_group: return "five lines pass 1 does not count as an action";
        case check_code::trailing_lines: return "1 to 4 lines after the last group, never compiled";
        case check_code::never_compiled:
            return "groups no iteration reaches: the iterations that\nwere abandoned used up the count";
        case check_code::misaligned:
            return "a missing or extra line: from there on the\ngroups are read off their type lines";
        case check_code::shifted: return "pass 2 builds action #k from other lines than\npass 1 counted for it";
        case check_code::abandoned: return "pass 2 abandons action #k";
        case check_code::invalid_type:
            return std::string("a type line that begins with neither ") + action_type_nor + " nor " + action_type_tal;
        case check_code::long_verb: return "a verb longer than " + vkc_num(verb_field_size - 1) + " bytes";
        case check_code::long_name: return "a list name longer than " + vkc_num(name_field_size - 1) + " bytes";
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

namespace {

// The keywords a numeric configuration line may begin with, "A or B" for
// MinSec and MaxSec, "A, B, ... or Z" for the channels.
std::string keywords(size_t first, size_t last) {
    std::string all;
    size_t count = 0;
    for (size_t i = first; i <= last; ++i)
        for (const range_keyword& k : number_lines[i].keywords)
            if (k.word) ++count;
    size_t n = 0;
    for (size_t i = first; i <= last; ++i)
        for (const range_keyword& k : number_lines[i].keywords) {
            if (!k.word) continue;
            if (n > 0) all += n + 1 == count ? " or " : ", ";
            all += k.word;
            ++n;
        }
    return all;
}

}  // namespace

std::string check_code_hint(check_code c) {
    const std::string nor_tal = std::string(action_type_nor) + " or " + action_type_tal;
    switch (c) {
        case check_code::long_line:
            return "shorten the line to at most " + vkc_num(text_max) + " bytes, or split it where a new line belongs";
        case check_code::nul: return "delete the NUL byte (an editor may show it as ^@)";
        case check_code::no_final_newline: return "end the last line with a line break";
        case check_code::ctrl_z:
            return "delete the Ctrl-Z (^Z) if the bytes after it are meant to be compiled, else those bytes";
        case check_code::dropped_group:
            return "mend the line named; the five lines then count as an action again";
        case check_code::trailing_lines:
            return "complete the last group to five lines, or delete the lines if they are left over";
        case check_code::never_compiled:
            return "mend the fault that abandons actions: pass 2 then reaches these groups again";
        case check_code::misaligned:
            return "look between the two lines named for a line lost or added (a blank line counts): each group is "
                   "five lines, its type line first";
        case check_code::shifted:
            return "mend the faulty line before it: pass 1 and pass 2 then read the same lines for each action";
        case check_code::abandoned:
            return "mend the line named; rirevov leaves the action's slot unwritten until then";
        case check_code::invalid_type:
            return "begin the type line with " + nor_tal +
                   "; when it holds a verb or a text, a line is missing or extra above it";
        case check_code::long_verb:
            return "shorten the verb to " + vkc_num(verb_field_size - 1) + " bytes: no more are kept";
        case check_code::long_name:
            return "shorten the list name to " + vkc_num(name_field_size - 1) + " bytes: no more are kept";
        case check_code::not_a_number:
            return "write a number, or for MinSec and MaxSec " + keywords(0, 1) + ", for MinChan and MaxChan " +
                   keywords(2, 3);
        case check_code::number_wraps:
            return "write MinSec and MaxSec as at most " + vkc_num(actconfig_sec_max) + ", the channels as at most " +
                   vkc_num(actline_number_max);
        case check_code::bounds_order: return "swap the two bounds, or mend the one that is wrong";
        case check_code::duplicate_verb:
            return "give one of the two actions another verb (the first " + vkc_num(verb_field_size - 1) +
                   " bytes must differ)";
        case check_code::unreadable_config:
            return "each of the first five lines must end in a line break, hold no NUL and have at most " +
                   vkc_num(text_max) + " bytes";
        case check_code::read_only_source:
            return "make the source writable (chmod u+w): rirevov opens it for reading and writing";
        case check_code::refused: return "give the source, or the output, another name or place";
        case check_code::output_name: return "run rirevov as the message says, or from the source's directory";
        case check_code::too_many_actions: return "split the source into two lists";
    }
    return "";
}

const check_code_info& check_code_of(check_code c) { return codes[static_cast<size_t>(c)]; }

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
        const std::string w = check_code_what(static_cast<check_code>(i));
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

const char* check_code_related(check_code c) {
    switch (c) {
        case check_code::duplicate_verb: return "the verb's first use";
        case check_code::shifted: return "the lines pass 1 counted for the action";
        default: return "";
    }
}
