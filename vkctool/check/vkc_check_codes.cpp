#include "check/vkc_check_codes.h"

#include "convert.h"
#include "records.h"
#include "vkc_text.h"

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

std::string nor_tal() { return std::string(action_type_nor) + " or " + action_type_tal; }

// One entry per code, in the order of check_code (checked below): its name,
// severity and rank, its line of --help ("\n" starts a continuation line),
// its hint, and what its related lines are.
constexpr check_code_info codes[check_code_count] = {
    {check_code::long_line, "long-line", check_severity::error, check_rank::line,
     []() -> std::string { return "a line of more than " + vkc_num(text_max) + " bytes"; },
     []() -> std::string {
         return "shorten the line to at most " + vkc_num(text_max) + " bytes, or split it where a new line belongs";
     },
     ""},
    {check_code::nul, "nul", check_severity::error, check_rank::line,
     []() -> std::string { return "a line holds a NUL byte"; },
     []() -> std::string { return "delete the NUL byte (an editor may show it as ^@)"; },
     ""},
    {check_code::no_final_newline, "no-final-newline", check_severity::error, check_rank::line,
     []() -> std::string { return "the last line has no LF"; },
     []() -> std::string { return "end the last line with a line break"; },
     ""},
    {check_code::ctrl_z, "ctrl-z", check_severity::warning, check_rank::line,
     []() -> std::string { return "the input ends at a Ctrl-Z before the file does"; },
     []() -> std::string {
         return "delete the Ctrl-Z (^Z) if the bytes after it are meant to be compiled, else those bytes";
     },
     ""},
    {check_code::dropped_group, "dropped-group", check_severity::error, check_rank::window,
     []() -> std::string { return "five lines pass 1 does not count as an action"; },
     []() -> std::string { return "mend the line named; the five lines then count as an action again"; },
     ""},
    {check_code::trailing_lines, "trailing-lines", check_severity::warning, check_rank::window,
     []() -> std::string { return "1 to 4 lines after the last group, never compiled"; },
     []() -> std::string { return "complete the last group to five lines, or delete the lines if they are left over"; },
     ""},
    {check_code::never_compiled, "never-compiled", check_severity::warning, check_rank::window,
     []() -> std::string {
         return "groups no iteration reaches: the iterations that\nwere abandoned used up the count";
     },
     []() -> std::string { return "mend the fault that abandons actions: pass 2 then reaches these groups again"; },
     ""},
    {check_code::misaligned, "misaligned", check_severity::error, check_rank::window,
     []() -> std::string { return "a missing or extra line: from there on the\ngroups are read off their type lines"; },
     []() -> std::string {
         return "look between the two lines named for a line lost or added (a blank line counts): each group is "
                "five lines, its type line first";
     },
     ""},
    {check_code::shifted, "shifted", check_severity::error, check_rank::iteration,
     []() -> std::string { return "pass 2 builds action #k from other lines than\npass 1 counted for it"; },
     []() -> std::string {
         return "mend the faulty line before it: pass 1 and pass 2 then read the same lines for each action";
     },
     "the lines pass 1 counted for the action"},
    {check_code::abandoned, "abandoned", check_severity::error, check_rank::iteration,
     []() -> std::string { return "pass 2 abandons action #k"; },
     []() -> std::string { return "mend the line named; rirevov leaves the action's slot unwritten until then"; },
     ""},
    {check_code::invalid_type, "invalid-type", check_severity::warning, check_rank::iteration,
     []() -> std::string {
         return std::string("a type line that begins with neither ") + action_type_nor + " nor " + action_type_tal;
     },
     []() -> std::string {
         return "begin the type line with " + nor_tal() +
                "; when it holds a verb or a text, a line is missing or extra above it";
     },
     ""},
    {check_code::long_verb, "long-verb", check_severity::warning, check_rank::iteration,
     []() -> std::string { return "a verb longer than " + vkc_num(verb_field_size - 1) + " bytes"; },
     []() -> std::string { return "shorten the verb to " + vkc_num(verb_field_size - 1) + " bytes: no more are kept"; },
     ""},
    {check_code::long_name, "long-name", check_severity::warning, check_rank::config,
     []() -> std::string { return "a list name longer than " + vkc_num(name_field_size - 1) + " bytes"; },
     []() -> std::string {
         return "shorten the list name to " + vkc_num(name_field_size - 1) + " bytes: no more are kept";
     },
     ""},
    {check_code::not_a_number, "not-a-number", check_severity::warning, check_rank::config,
     []() -> std::string {
         return "a MinSec, MaxSec, MinChan or MaxChan line that\nis neither a number nor a range keyword";
     },
     []() -> std::string {
         return "write a number, or for MinSec and MaxSec " + keywords(0, 1) + ", for MinChan and MaxChan " +
                keywords(2, 3);
     },
     ""},
    {check_code::number_wraps, "number-wraps", check_severity::warning, check_rank::config,
     []() -> std::string {
         return "MinSec or MaxSec above " + vkc_num(actconfig_sec_max) + ", or a number above\n" +
                vkc_num(actline_number_max);
     },
     []() -> std::string {
         return "write MinSec and MaxSec as at most " + vkc_num(actconfig_sec_max) + ", the channels as at most " +
                vkc_num(actline_number_max);
     },
     ""},
    {check_code::bounds_order, "bounds-order", check_severity::warning, check_rank::config,
     []() -> std::string { return "MinSec above MaxSec, or MinChan above MaxChan"; },
     []() -> std::string { return "swap the two bounds, or mend the one that is wrong"; },
     ""},
    {check_code::duplicate_verb, "duplicate-verb", check_severity::warning, check_rank::duplicate,
     []() -> std::string { return "two compiled actions with the same verb"; },
     []() -> std::string {
         return "give one of the two actions another verb (the first " + vkc_num(verb_field_size - 1) +
                " bytes must differ)";
     },
     "the verb's first use"},
    {check_code::unreadable_config, "unreadable-config", check_severity::error, check_rank::config,
     []() -> std::string { return "the configuration block cannot be read"; },
     []() -> std::string {
         return "each of the first five lines must end in a line break, hold no NUL and have at most " +
                vkc_num(text_max) + " bytes";
     },
     ""},
    {check_code::read_only_source, "read-only-source", check_severity::error, check_rank::config,
     []() -> std::string { return "rirevov cannot open the source for writing"; },
     []() -> std::string { return "make the source writable (chmod u+w): rirevov opens it for reading and writing"; },
     ""},
    {check_code::refused, "refused", check_severity::error, check_rank::config,
     []() -> std::string {
         return "rirevov opens the source but refuses to compile:\n"
                "its output or backup name is the source, or the\n"
                "backup or the output cannot be made";
     },
     []() -> std::string { return "give the source, or the output, another name or place"; },
     ""},
    {check_code::output_name, "output-name", check_severity::warning, check_rank::config,
     []() -> std::string { return "rirevov would put its output or backup\nelsewhere than next to the source"; },
     []() -> std::string { return "run rirevov as the message says, or from the source's directory"; },
     ""},
    {check_code::too_many_actions, "too-many-actions", check_severity::error, check_rank::config,
     []() -> std::string { return "more actions than a compiled file can hold"; },
     []() -> std::string { return "split the source into two lists"; },
     ""},
};

constexpr bool in_order() {
    for (size_t i = 0; i < check_code_count; ++i)
        if (static_cast<size_t>(codes[i].code) != i) return false;
    return true;
}
static_assert(in_order(), "codes holds one entry per check_code, in the order of the enum");

}  // namespace

std::string check_code_what(check_code c) { return check_code_of(c).what(); }

std::string check_code_hint(check_code c) { return check_code_of(c).hint(); }

const char* check_code_related(check_code c) { return check_code_of(c).related; }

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
