// The reports of `vkctool check`: a line per finding and a summary line per
// file, or one JSON document for the run; and the subcommand itself.
#pragma once

#include <string>
#include <vector>

#include "vkc_check.h"
#include "vkc_out.h"

struct vkc_check_args {
    std::vector<std::string> sources;
    bool json = false;
};

// The text report of one file: "FILE:LINE: error: message [code]" per
// finding (no LINE for a finding about the whole file), then the summary
// line; `colour` adds the terminal colours.
void vkc_check_text(const check_result& r, bool colour, vkc_out& out);

// The JSON object of one file (no trailing newline).
void vkc_check_json(const check_result& r, vkc_out& out);

// The subcommand: checks every source and reports to standard output; the
// exit status (0 no finding, 1 a finding, 2 a source that cannot be read or
// an output that cannot be written).
int vkc_check_main(const vkc_check_args& args);

// What --help tells about the reports, the codes and the exit status.
extern const char vkc_check_help[];
