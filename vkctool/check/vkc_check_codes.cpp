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

// The configuration block of the examples of --explain, and one action group.
std::string example_config() { return "List\n0\n10\n1\n2\n"; }
std::string example_group(const std::string& type, const std::string& verb, const std::string& text = "You wave.") {
    return type + "\n" + verb + "\n" + text + "\n\n\n";
}
std::string wave() { return example_group("NOR", "wave"); }

// One entry per code, in the order of check_code (checked below): its name,
// severity and rank, its line of --help ("\n" starts a continuation line),
// its hint, what its related lines are, and its explanation (limits from the
// compiler's constants).
constexpr check_code_info codes[check_code_count] = {
    {check_code::long_line, "long-line", check_severity::error, check_rank::line,
     []() -> std::string { return "a line of more than " + vkc_num(text_max) + " bytes"; },
     []() -> std::string {
         return "shorten the line to at most " + vkc_num(text_max) + " bytes, or split it where a new line belongs";
     },
     "",
     []() -> check_code_explanation {
         return {"A line holds more than " + vkc_num(text_max) + " bytes before its line break.",
                 "rirevov reads at most " + vkc_num(text_max) +
                     " bytes and the line break as one line: the rest of the line is read as further lines, and "
                     "every group from there on is read off its lines.",
                 example_config() + "NOR\nwave\n" + std::string(text_max + 20, 'x') + "\n\n\n"};
     }},
    {check_code::nul, "nul", check_severity::error, check_rank::line,
     []() -> std::string { return "a line holds a NUL byte"; },
     []() -> std::string { return "delete the NUL byte (an editor may show it as ^@)"; },
     "",
     []() -> check_code_explanation {
         return {"A line holds a NUL byte, which no line of a source may hold.",
                 "rirevov cannot read the line: pass 1 does not count its group, and pass 2 abandons the action "
                 "that reads it.",
                 example_config() + example_group("NOR", "wave", std::string("You\0wave.", 9))};
     }},
    {check_code::no_final_newline, "no-final-newline", check_severity::error, check_rank::line,
     []() -> std::string { return "the last line has no LF"; },
     []() -> std::string { return "end the last line with a line break"; },
     "",
     []() -> check_code_explanation {
         return {"The last line of the file does not end in a line break.",
                 "rirevov cannot read the last line: the group it belongs to is not counted.",
                 example_config() + "NOR\nwave\nYou wave.\n\nwaves"};
     }},
    {check_code::ctrl_z, "ctrl-z", check_severity::warning, check_rank::line,
     []() -> std::string { return "the input ends at a Ctrl-Z before the file does"; },
     []() -> std::string {
         return "delete the Ctrl-Z (^Z) if the bytes after it are meant to be compiled, else those bytes";
     },
     "",
     []() -> check_code_explanation {
         return {"A Ctrl-Z byte (0x1a) stands before the end of the file.",
                 "rirevov reads the input only up to the Ctrl-Z: the bytes after it are never compiled.",
                 example_config() + wave() + "\x1a" + example_group("TAL", "nod", "You nod.")};
     }},
    {check_code::dropped_group, "dropped-group", check_severity::error, check_rank::window,
     []() -> std::string { return "five lines pass 1 does not count as an action"; },
     []() -> std::string { return "mend the line named; the five lines then count as an action again"; },
     "",
     []() -> check_code_explanation {
         return {"Five lines that pass 1 reads as an action's group hold a line it cannot read.",
                 "pass 1 does not count them as an action: the compiled file holds one action fewer than the "
                 "source has groups.",
                 example_config() + example_group("NOR", "wave", std::string("You\0wave.", 9))};
     }},
    {check_code::trailing_lines, "trailing-lines", check_severity::warning, check_rank::window,
     []() -> std::string { return "1 to 4 lines after the last group, never compiled"; },
     []() -> std::string { return "complete the last group to five lines, or delete the lines if they are left over"; },
     "",
     []() -> check_code_explanation {
         return {"One to four lines follow the last complete group of five.",
                 "rirevov counts no action for them and never compiles them.",
                 example_config() + wave() + "You wave again.\n"};
     }},
    {check_code::never_compiled, "never-compiled", check_severity::warning, check_rank::window,
     []() -> std::string {
         return "groups no iteration reaches: the iterations that\nwere abandoned used up the count";
     },
     []() -> std::string { return "mend the fault that abandons actions: pass 2 then reaches these groups again"; },
     "",
     []() -> check_code_explanation {
         return {"Groups written after the last one pass 2 reaches: the actions it abandoned used up the "
                 "iterations pass 1 counted for them.",
                 "rirevov never compiles these groups; their slots at the end of the table stay unwritten.",
                 example_config() + example_group("NOR", "wave") + "NOR\nnod\n" + std::string(text_max + 20, 'x') +
                     "\n\n\n" + example_group("TAL", "bow", "You bow.") + example_group("NOR", "sit", "You sit.")};
     }},
    {check_code::misaligned, "misaligned", check_severity::error, check_rank::window,
     []() -> std::string { return "a missing or extra line: from there on the\ngroups are read off their type lines"; },
     []() -> std::string {
         return "look between the two lines named for a line lost or added (a blank line counts): each group is "
                "five lines, its type line first";
     },
     "",
     []() -> check_code_explanation {
         return {"A line is missing from a group, or one is extra (a blank line counts): from there on the "
                 "groups are read off their type lines.",
                 "each later action is built from the wrong lines: a text becomes a verb, a verb a type line.",
                 example_config() + "NOR\nwave\nYou wave.\n\n" + example_group("TAL", "nod", "You nod.") +
                     example_group("NOR", "bow", "You bow.")};
     }},
    {check_code::shifted, "shifted", check_severity::error, check_rank::iteration,
     []() -> std::string { return "pass 2 builds action #k from other lines than\npass 1 counted for it"; },
     []() -> std::string {
         return "mend the faulty line before it: pass 1 and pass 2 then read the same lines for each action";
     },
     "the lines pass 1 counted for the action",
     []() -> check_code_explanation {
         return {"Pass 2 builds an action from other lines than pass 1 counted for it, after a line pass 2 "
                 "reads otherwise (a long line, a NUL).",
                 "the action is compiled from the wrong lines, and its slot in the compiled file holds them.",
                 example_config() + example_group("NOR", "wave") + example_group(std::string(text_max + 90, 'T'), "nod") +
                     example_group("NOR", "bow") + example_group("NOR", "grin")};
     }},
    {check_code::abandoned, "abandoned", check_severity::error, check_rank::iteration,
     []() -> std::string { return "pass 2 abandons action #k"; },
     []() -> std::string { return "mend the line named; rirevov leaves the action's slot unwritten until then"; },
     "",
     []() -> check_code_explanation {
         return {"Pass 2 cannot read a line of an action: too long, holding a NUL, or past the end.",
                 "rirevov prints that it cannot read the line and leaves the action's slot in the compiled file "
                 "unwritten.",
                 example_config() + example_group("NOR", "wave", std::string("You\0wave.", 9)) +
                     example_group("TAL", "nod", "You nod.")};
     }},
    {check_code::invalid_type, "invalid-type", check_severity::warning, check_rank::iteration,
     []() -> std::string {
         return std::string("a type line that begins with neither ") + action_type_nor + " nor " + action_type_tal;
     },
     []() -> std::string {
         return "begin the type line with " + nor_tal() +
                "; when it holds a verb or a text, a line is missing or extra above it";
     },
     "",
     []() -> check_code_explanation {
         return {std::string("The type line of an action begins with neither ") + action_type_nor + " nor " +
                     action_type_tal + " (in any letter case).",
                 "rirevov stores the type " + vkc_num(action_other) + ", which the loading program knows no "
                 "use for.",
                 example_config() + example_group("NRO", "wave")};
     }},
    {check_code::long_verb, "long-verb", check_severity::warning, check_rank::iteration,
     []() -> std::string { return "a verb longer than " + vkc_num(verb_field_size - 1) + " bytes"; },
     []() -> std::string { return "shorten the verb to " + vkc_num(verb_field_size - 1) + " bytes: no more are kept"; },
     "",
     []() -> check_code_explanation {
         return {"A verb is longer than the " + vkc_num(verb_field_size - 1) + " bytes a compiled action keeps.",
                 "rirevov warns and keeps the first " + vkc_num(verb_field_size - 1) + " bytes.",
                 example_config() + example_group("NOR", "wave at everyone")};
     }},
    {check_code::long_name, "long-name", check_severity::warning, check_rank::config,
     []() -> std::string { return "a list name longer than " + vkc_num(name_field_size - 1) + " bytes"; },
     []() -> std::string {
         return "shorten the list name to " + vkc_num(name_field_size - 1) + " bytes: no more are kept";
     },
     "",
     []() -> check_code_explanation {
         return {"The list name, the first line, is longer than the " + vkc_num(name_field_size - 1) +
                     " bytes the header keeps.",
                 "rirevov keeps its first " + vkc_num(name_field_size - 1) + " bytes.",
                 "The longest list name of them all\n0\n10\n1\n2\n" + wave()};
     }},
    {check_code::not_a_number, "not-a-number", check_severity::warning, check_rank::config,
     []() -> std::string {
         return "a MinSec, MaxSec, MinChan or MaxChan line that\nis neither a number nor a range keyword";
     },
     []() -> std::string {
         return "write a number, or for MinSec and MaxSec " + keywords(0, 1) + ", for MinChan and MaxChan " +
                keywords(2, 3);
     },
     "",
     []() -> check_code_explanation {
         return {"A MinSec, MaxSec, MinChan or MaxChan line is neither a number nor a range keyword.",
                 "rirevov stores 0 for it.", "List\nten\n10\n1\n2\n" + wave()};
     }},
    {check_code::number_wraps, "number-wraps", check_severity::warning, check_rank::config,
     []() -> std::string {
         return "MinSec or MaxSec above " + vkc_num(actconfig_sec_max) + ", or a number above\n" +
                vkc_num(actline_number_max);
     },
     []() -> std::string {
         return "write MinSec and MaxSec as at most " + vkc_num(actconfig_sec_max) + ", the channels as at most " +
                vkc_num(actline_number_max);
     },
     "",
     []() -> check_code_explanation {
         return {"MinSec or MaxSec is above " + vkc_num(actconfig_sec_max) + ", or a number above " +
                     vkc_num(actline_number_max) + ".",
                 "rirevov stores the number wrapped: MinSec and MaxSec as their low 16 bits.",
                 "List\n70000\n10\n1\n2\n" + wave()};
     }},
    {check_code::bounds_order, "bounds-order", check_severity::warning, check_rank::config,
     []() -> std::string { return "MinSec above MaxSec, or MinChan above MaxChan"; },
     []() -> std::string { return "swap the two bounds, or mend the one that is wrong"; },
     "",
     []() -> check_code_explanation {
         return {"MinSec is above MaxSec, or MinChan above MaxChan.",
                 "rirevov stores the bounds as they are: no value lies between them.",
                 "List\n10\n0\n1\n2\n" + wave()};
     }},
    {check_code::duplicate_verb, "duplicate-verb", check_severity::warning, check_rank::duplicate,
     []() -> std::string { return "two compiled actions with the same verb"; },
     []() -> std::string {
         return "give one of the two actions another verb (the first " + vkc_num(verb_field_size - 1) +
                " bytes must differ)";
     },
     "the verb's first use",
     []() -> check_code_explanation {
         return {"Two compiled actions have the same verb (as stored: its first " + vkc_num(verb_field_size - 1) +
                     " bytes).",
                 "rirevov compiles both; the loading program finds only one of them by its verb.",
                 example_config() + wave() + example_group("TAL", "wave", "You wave again.")};
     }},
    {check_code::unreadable_config, "unreadable-config", check_severity::error, check_rank::config,
     []() -> std::string { return "the configuration block cannot be read"; },
     []() -> std::string {
         return "each of the first five lines must end in a line break, hold no NUL and have at most " +
                vkc_num(text_max) + " bytes";
     },
     "",
     []() -> check_code_explanation {
         return {"One of the five lines of the configuration block cannot be read.",
                 "rirevov stops before the actions: the compiled file holds no header and no action.",
                 "List\n0\n10\n"};
     }},
    {check_code::read_only_source, "read-only-source", check_severity::error, check_rank::config,
     []() -> std::string { return "rirevov cannot open the source for writing"; },
     []() -> std::string { return "make the source writable (chmod u+w): rirevov opens it for reading and writing"; },
     "",
     []() -> check_code_explanation {
         return {"The source cannot be opened for writing (its permissions, or a read-only file system).",
                 "rirevov opens its source for reading and writing: it cannot open this one and compiles "
                 "nothing.",
                 ""};
     }},
    {check_code::refused, "refused", check_severity::error, check_rank::config,
     []() -> std::string {
         return "rirevov opens the source but refuses to compile:\n"
                "its output or backup name is the source, or the\n"
                "backup or the output cannot be made";
     },
     []() -> std::string { return "give the source, or the output, another name or place"; },
     "",
     []() -> check_code_explanation {
         return {"The output or backup name of the source is the source itself, or the backup or output file "
                 "cannot be made.",
                 "rirevov opens the source, then refuses to compile it and writes nothing.", ""};
     }},
    {check_code::output_name, "output-name", check_severity::warning, check_rank::config,
     []() -> std::string { return "rirevov would put its output or backup\nelsewhere than next to the source"; },
     []() -> std::string { return "run rirevov as the message says, or from the source's directory"; },
     "",
     []() -> check_code_explanation {
         return {"rirevov cuts a name at its first dot: a dot in a directory part puts the output or backup "
                 "somewhere else than next to the source.",
                 "rirevov writes the compiled file under the name it makes, which may be in another directory.",
                 ""};
     }},
    {check_code::too_many_actions, "too-many-actions", check_severity::error, check_rank::config,
     []() -> std::string { return "more actions than a compiled file can hold"; },
     []() -> std::string { return "split the source into two lists"; },
     "",
     []() -> check_code_explanation {
         return {"The source has more actions than a compiled file can hold.",
                 "rirevov stops: the compiled file cannot hold them.", ""};
     }},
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

check_code_explanation check_code_explain(check_code c) { return check_code_of(c).explain(); }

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

namespace {

// The example's lines as --explain shows them: numbered as the text report
// numbers a source line, bytes other than printable ASCII as \xNN (UTF-8
// kept), a long line cut, and the last one's missing line break said.
std::string example_lines(const std::string& example) {
    constexpr size_t shown = 60;
    std::string s;
    uint64_t number = 0;
    for (size_t at = 0; at < example.size();) {
        size_t lf = example.find('\n', at);
        const bool last = lf == std::string::npos;
        if (last) lf = example.size();
        const std::string_view line(example.data() + at, lf - at);
        const std::string n = vkc_num(++number);
        s += std::string(n.size() < 5 ? 5 - n.size() : 0, ' ') + n + " |";
        if (!line.empty()) s += ' ';
        s += line.size() > shown ? vkc_escape_utf8(line.substr(0, shown)) + "... (" + vkc_num(line.size()) + " bytes)"
                                 : vkc_escape_utf8(line);
        if (last) s += "    (no line break)";
        s += '\n';
        at = lf + 1;
    }
    return s;
}

// Text as an mdoc line holds it: a backslash as \e, a line that would begin
// with a control character guarded by \&.
std::string mdoc(std::string_view text) {
    std::string s;
    bool line_start = true;
    for (char c : text) {
        if (line_start && (c == '.' || c == '\'')) s += "\\&";
        if (c == '\\')
            s += "\\e";
        else
            s += c;
        line_start = c == '\n';
    }
    return s;
}

// Prose as mdoc lines of at most 80 bytes, broken at spaces.
std::string mdoc_prose(const std::string& text) {
    constexpr size_t width = 80;
    std::string s, line;
    for (size_t at = 0; at <= text.size();) {
        size_t sp = text.find(' ', at);
        if (sp == std::string::npos) sp = text.size();
        const std::string word = text.substr(at, sp - at);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            s += mdoc(line) + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = sp + 1;
    }
    return s + mdoc(line) + "\n";
}

}  // namespace

std::string check_codes_man() {
    std::string s = ".Bl -tag -width Ds\n";
    for (size_t i = 0; i < check_code_count; ++i) {
        const check_code c = static_cast<check_code>(i);
        const check_code_explanation e = check_code_explain(c);
        s += std::string(".It Li ") + codes[i].name + " Pq " +
             (codes[i].severity == check_severity::error ? "error" : "warning") + "\n";
        s += mdoc_prose(e.means);
        if (!e.example.empty()) s += "For example:\n.Bd -literal -offset indent\n" + mdoc(example_lines(e.example)) + ".Ed\n";
        s += mdoc_prose("The compile: " + e.compile) + ".Pp\n" + mdoc_prose("To mend it: " + check_code_hint(c) + ".");
    }
    return s + ".El\n";
}

std::string check_code_explain_text(check_code c) {
    const check_code_info& i = check_code_of(c);
    const check_code_explanation e = check_code_explain(c);
    std::string s = std::string(i.name) + " (" + (i.severity == check_severity::error ? "error" : "warning") +
                    ")\n\n" + e.means + "\n\n";
    if (!e.example.empty()) s += "For example:\n\n" + example_lines(e.example) + "\n";
    s += "The compile: " + e.compile + "\n\nTo mend it: " + check_code_hint(c) + ".\n";
    return s;
}
