// The reports of `vkctool check`: a line per finding and a summary line per
// file, or one JSON document for the run; and the subcommand itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vkc_check.h"
#include "vkc_out.h"

struct vkc_check_args {
    std::vector<std::string> sources;
    bool json = false;
    // The least severity reported: warning reports everything, error only
    // the errors.
    check_severity least = check_severity::warning;
    std::vector<std::string> exclude;  // codes left out of the report and the status
    bool quiet = false;                // no report: the exit status alone
    vkc_colour_mode colour = vkc_colour_mode::automatic;
};

// Every finding code, in the order --help lists them.
inline constexpr const char* vkc_check_codes[] = {
    "long-line",        "nul",
    "no-final-newline", "ctrl-z",
    "dropped-group",    "trailing-lines",
    "shifted",          "abandoned",
    "invalid-type",     "long-verb",
    "long-name",        "not-a-number",
    "number-wraps",     "bounds-order",
    "duplicate-verb",   "unreadable-config",
    "read-only-source", "output-name",
    "too-many-actions",
};
bool vkc_check_known_code(std::string_view code);

// Whether a finding is reported under the options: at least the least
// severity, its code not excluded. What is not reported is neither shown,
// nor counted in the summaries and totals, nor decides the exit status.
bool vkc_check_reported(const vkc_check_args& args, const check_finding& f);

// What a report of one file is told besides the result: the options that
// choose the findings shown (null: all of them), and the SOURCE as given,
// named when the file read has another name.
struct vkc_check_shown {
    const vkc_check_args* args = nullptr;
    std::string_view argument;
};

// The text report of one file: "FILE:LINE: error: message [code]" per
// finding (no LINE for a finding about the whole file), then the summary
// line; `colour` adds the terminal colours. The summary counts the findings
// shown; for a source rirevov cannot open it says that nothing is compiled.
void vkc_check_text(const check_result& r, bool colour, vkc_out& out, const vkc_check_shown& shown = {});

// The JSON object of one file (no trailing newline).
void vkc_check_json(const check_result& r, vkc_out& out, const vkc_check_shown& shown = {});

// The subcommand: checks every source and reports to standard output; the
// exit status (0 no finding reported, 1 a finding reported, 2 a source that
// cannot be read or an output that cannot be written).
int vkc_check_main(const vkc_check_args& args);

// What --help tells about the reports, the codes and the exit status.
extern const char vkc_check_help[];
