// The finding codes of `vkctool check`, in one table: each code's name, its
// severity, its rank among findings on one line, its line of --help, its
// hint, what its related lines are and its explanation with an example
// source. The code list, the help footer, the order of findings, the notes,
// the validation of --select, --exclude and --error, the text of --explain
// and vkctool(1)'s list of explanations all come from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class check_severity { error, warning };

// In the order --help lists them.
enum class check_code : uint8_t {
    long_line,
    nul,
    no_final_newline,
    ctrl_z,
    dropped_group,
    trailing_lines,
    never_compiled,
    misaligned,
    shifted,
    abandoned,
    invalid_type,
    long_verb,
    long_name,
    not_a_number,
    number_wraps,
    bounds_order,
    duplicate_verb,
    unreadable_config,
    read_only_source,
    refused,
    output_name,
    too_many_actions,
};
inline constexpr size_t check_code_count = static_cast<size_t>(check_code::too_many_actions) + 1;

// Findings go out by line; on one line, by rank: what the line itself holds
// (rank 0), then what the passes make of it: pass 1's windows, pass 2's
// iterations, the configuration and the file as a whole, the verbs used
// twice. Findings of one rank on one line keep the order they were made in.
enum class check_rank : uint8_t { line, window, iteration, config, duplicate };

// What `vkctool check --explain CODE` tells: what a finding of the code
// means, what the compile does then (limits from the compiler's constants),
// and a short source that shows it (empty for the codes that a file's name,
// permissions or size give, not its text).
struct check_code_explanation {
    std::string means;
    std::string compile;
    std::string example;
};

struct check_code_info {
    check_code code;
    const char* name;
    check_severity severity;
    check_rank rank;
    std::string (*what)();                // as check_code_what says
    std::string (*hint)();                // as check_code_hint says
    const char* related;                  // as check_code_related says
    check_code_explanation (*explain)();  // as check_code_explain says
};

const check_code_info& check_code_of(check_code c);
inline const char* check_code_name(check_code c) { return check_code_of(c).name; }
// The code of a name, if there is one.
std::optional<check_code> check_code_named(std::string_view name);

// What a code finds, as --help says it; "\n" starts a continuation line.
std::string check_code_what(check_code c);

// What the author can do about a finding of the code: the note said after
// it. Limits and keywords come from the compiler's constants.
std::string check_code_hint(check_code c);

// What the lines a finding of the code points to besides its own are
// (check_finding::related_line), or "" for a code whose findings point to
// none.
const char* check_code_related(check_code c);

// The explanation of a code (check_code_explanation).
check_code_explanation check_code_explain(check_code c);
// The whole text of --explain: the code and its severity, what it means,
// the example as its lines (bytes other than printable ASCII as \xNN, a
// long line cut), what the compile does and the hint, as paragraphs.
std::string check_code_explain_text(check_code c);

// The same for every code as vkctool(1) holds it: an mdoc list, one item
// per code (the man page's block is this text; a test compares them).
std::string check_codes_man();

// The "Codes:" section of --help: one line per code (name, severity, what
// it finds), the limits it names taken from the compiler's constants.
std::string check_codes_help();
