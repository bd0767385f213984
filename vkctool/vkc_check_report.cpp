#include "vkc_check_report.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform.h"
#include "vkc_text.h"

const char vkc_check_help[] = R"(Predicts, with line numbers, what `rirevov SOURCE` would do: the
configuration it stores, the actions pass 1 counts, and for each iteration of
pass 2 the lines it reads and whether it compiles or abandons the action. It
runs the compiler's own passes on the source and writes no file. SOURCE is
looked up as `rirevov SOURCE` looks it up (".ACT" added to a name without a
".", upper case, then any letter case on disk), also when a file of the name
as given exists; the summary names the file read when its name differs.

Text report: one line per finding, in source order,
  FILE:LINE: error: MESSAGE [CODE]
  FILE: warning: MESSAGE [CODE]        (findings about the whole file)
then one summary line per file:
  FILE: N actions counted, N compiled, N abandoned; N errors, N warnings;
  compiled file N bytes
The counts of errors and warnings are those of the findings reported (see
--severity and --exclude). For a source rirevov cannot open (read-only-source)
the summary says "0 actions counted, 0 compiled, 0 abandoned ... no compiled
file"; the line findings still tell what a compile would do once it can.
Colours (--color=auto): on a terminal whose TERM is not "dumb", unless
NO_COLOR is set to a non-empty value.

Codes:
  long-line          error    a line of more than 510 characters
  nul                error    a line holds a NUL byte
  no-final-newline   error    the last line has no LF
  ctrl-z             warning  the input ends at a Ctrl-Z before the file does
  dropped-group      error    five lines pass 1 does not count as an action
  trailing-lines     warning  1 to 4 lines after the last group, never compiled
  shifted            error    pass 2 builds action #k from other lines than
                              pass 1 counted for it
  abandoned          error    pass 2 abandons action #k
  invalid-type       warning  a type line that begins with neither NOR nor TAL
  long-verb          warning  a verb longer than 10 characters
  long-name          warning  a list name longer than 30 characters
  not-a-number       warning  a MinSec, MaxSec, MinChan or MaxChan line that
                              is neither a number nor a range keyword
  number-wraps       warning  MinSec or MaxSec above 65535, or a number above
                              4294967295
  bounds-order       warning  MinSec above MaxSec, or MinChan above MaxChan
  duplicate-verb     warning  two compiled actions with the same verb
  unreadable-config  error    the configuration block cannot be read
  read-only-source   error    rirevov cannot open the source for writing
  output-name        warning  rirevov would put its output or backup
                              elsewhere than next to the source
  too-many-actions   error    more actions than a compiled file can hold

JSON (--json), one document for the run:
  {"files": [ per SOURCE:
     {"path": the file read, "argument": the SOURCE as given, only when
      the file read has another name, "config": null when the block
      cannot be read, else {"name",
        "min_sec", "max_sec", "min_chan", "max_chan"} as stored,
      "action_count": the header's ActionCount, null when no header is
        written, "output_size": the bytes of the compiled file (for a
        read-only source: what it would be, could rirevov open it),
      "compiled", "abandoned": counts, "errors", "warnings": the counts of
        the findings reported,
      "findings": [ per finding reported: {"line": null for the whole file,
        "severity": "error" or "warning", "code", "message", "action" and
        "verb" where they apply}],
      "actions": [ per iteration of pass 2: {"action", "first_line",
        "last_line" (of its first and last read), "result": "compiled" or
        "abandoned", "slot": the table slot it fills, or null}]}
     or {"path", "error"} for a SOURCE that cannot be read ],
   "errors", "warnings": the totals of the findings reported}
  Names, verbs and messages are JSON strings in which byte b stands for the
  character U+00bb: bytes 0x80-0xFF become U+0080-U+00FF.

Exit status: 0 no finding reported in any file, 1 a finding reported, 2 a
usage error or a SOURCE that cannot be read. With --quiet nothing is printed
on standard output; a SOURCE that cannot be read is still named on standard
error.)";

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

std::string json_str(std::string_view bytes) { return nlohmann::json(vkc_latin1(bytes)).dump(); }

std::string plural(uint64_t n, const char* one, const char* many) {
    return num(n) + " " + (n == 1 ? one : many);
}

bool is_read_only(const check_finding& f) { return std::string_view(f.code) == "read-only-source"; }

// The errors and warnings a report shows of one result.
struct shown_counts {
    uint64_t errors = 0, warnings = 0;
};

bool shows(const vkc_check_shown& shown, const check_finding& f) {
    return !shown.args || vkc_check_reported(*shown.args, f);
}

shown_counts count_shown(const check_result& r, const vkc_check_shown& shown) {
    shown_counts c;
    for (const check_finding& f : r.findings)
        if (shows(shown, f)) ++(f.severity == check_severity::error ? c.errors : c.warnings);
    return c;
}

// The argument, when the file read has another name.
bool names_argument(const check_result& r, const vkc_check_shown& shown) {
    return !shown.argument.empty() && shown.argument != r.path;
}

}  // namespace

bool vkc_check_known_code(std::string_view code) {
    return std::find(std::begin(vkc_check_codes), std::end(vkc_check_codes), code) !=
           std::end(vkc_check_codes);
}

bool vkc_check_reported(const vkc_check_args& args, const check_finding& f) {
    if (args.least == check_severity::error && f.severity != check_severity::error) return false;
    return std::find(args.exclude.begin(), args.exclude.end(), f.code) == args.exclude.end();
}

void vkc_check_text(const check_result& r, bool colour, vkc_out& out, const vkc_check_shown& shown) {
    const char* bold = colour ? "\033[1m" : "";
    const char* red = colour ? "\033[1;31m" : "";
    const char* magenta = colour ? "\033[1;35m" : "";
    const char* reset = colour ? "\033[0m" : "";
    // Built by appending: g++ 12 warns wrongly (-Wrestrict) about "..." + string.
    std::string line;
    for (const check_finding& f : r.findings) {
        if (!shows(shown, f)) continue;
        line.assign(bold);
        line += r.path;
        if (f.line) {
            line += ':';
            line += num(f.line);
        }
        line += ':';
        line += reset;
        line += ' ';
        line += f.severity == check_severity::error ? red : magenta;
        line += f.severity == check_severity::error ? "error:" : "warning:";
        line += reset;
        line += ' ';
        line += f.message;
        line += " [";
        line += f.code;
        line += "]\n";
        out.put(line);
    }
    // rirevov stops at a source it cannot open: nothing is counted or
    // compiled, and no file is written.
    const bool opens = std::none_of(r.findings.begin(), r.findings.end(), is_read_only);
    const shown_counts c = count_shown(r, shown);
    line = r.path;
    line += ": ";
    line += opens ? plural(r.action_count, "action", "actions") : "0 actions";
    line += " counted, ";
    line += num(opens ? r.compiled : 0);
    line += " compiled, ";
    line += num(opens ? r.abandoned : 0);
    line += " abandoned; ";
    line += plural(c.errors, "error", "errors");
    line += ", ";
    line += plural(c.warnings, "warning", "warnings");
    line += opens ? "; compiled file " + plural(r.output_size, "byte", "bytes") : "; no compiled file";
    if (names_argument(r, shown)) {
        line += " (the file rirevov reads for ";
        line += shown.argument;
        line += ')';
    }
    line += '\n';
    out.put(line);
}

void vkc_check_json(const check_result& r, vkc_out& out, const vkc_check_shown& shown) {
    std::string s = "{\"path\": " + json_str(r.path);
    if (names_argument(r, shown)) s += ", \"argument\": " + json_str(shown.argument);
    s += ",\n\"config\": ";
    if (r.config_read) {
        const config_info& c = r.config;
        s += "{\"name\": " + json_str(std::string_view(c.Name, strnlen(c.Name, sizeof c.Name))) +
             ", \"min_sec\": " + num(c.MinSec) + ", \"max_sec\": " + num(c.MaxSec) +
             ", \"min_chan\": " + num(c.MinChan) + ", \"max_chan\": " + num(c.MaxChan) + "}";
    } else {
        s += "null";
    }
    s += ",\n\"action_count\": " + (r.header ? num(r.action_count) : "null") +
         ", \"output_size\": " + num(r.output_size) + ", \"compiled\": " + num(r.compiled) +
         ", \"abandoned\": " + num(r.abandoned) + ", \"errors\": " + num(count_shown(r, shown).errors) +
         ", \"warnings\": " + num(count_shown(r, shown).warnings) + ",\n\"findings\": [";
    out.put(s);
    bool first = true;
    for (const check_finding& f : r.findings) {
        if (!shows(shown, f)) continue;
        s = first ? "\n" : ",\n";
        first = false;
        s += "{\"line\": " + (f.line ? num(f.line) : "null") + ", \"severity\": \"" +
             (f.severity == check_severity::error ? "error" : "warning") + "\", \"code\": \"" + f.code +
             "\", \"message\": " + json_str(f.message);
        if (f.action) s += ", \"action\": " + num(f.action);
        if (f.has_verb) s += ", \"verb\": " + json_str(f.verb);
        s += "}";
        out.put(s);
    }
    out.put("],\n\"actions\": [");
    first = true;
    r.each_action([&](uint32_t action, uint64_t first_line, uint64_t last_line, bool compiled,
                      uint32_t slot) {
        s = first ? "\n" : ",\n";
        first = false;
        s += "{\"action\": " + num(action) + ", \"first_line\": " + num(first_line) +
             ", \"last_line\": " + num(last_line) + ", \"result\": \"" +
             (compiled ? "compiled" : "abandoned") + "\", \"slot\": " + (compiled ? num(slot) : "null") + "}";
        out.put(s);
    });
    out.put("]}");
}

int vkc_check_main(const vkc_check_args& args) {
    vkc_fd_out out(1, vkc_fd_out::stream);
    const bool colour = !args.json && vkc_colour_on(args.colour);
    const bool report = !args.quiet;
    bool unreadable = false;
    uint64_t errors = 0, warnings = 0;
    if (args.json && report) out.put("{\"files\": [");
    bool first = true;
    for (const std::string& source : args.sources) {
        if (args.json && report) out.put(first ? "\n" : ",\n");
        first = false;
        try {
            const check_result r = vkc_check(source);
            const vkc_check_shown shown{&args, source};
            const shown_counts c = count_shown(r, shown);
            errors += c.errors;
            warnings += c.warnings;
            if (report && args.json) vkc_check_json(r, out, shown);
            if (report && !args.json) vkc_check_text(r, colour, out, shown);
        } catch (const check_error& e) {
            out.flush();  // the report so far before the error line
            vkc_error(source, e.what());
            unreadable = true;
            if (args.json && report)
                out.put("{\"path\": " + json_str(source) + ", \"error\": " + json_str(e.what()) + "}");
        }
    }
    if (args.json && report)
        out.put("],\n\"errors\": " + num(errors) + ", \"warnings\": " + num(warnings) + "}\n");
    if (!out.flush()) {
        vkc_error("", std::string("standard output: ") + std::strerror(out.error()));
        return 2;
    }
    return unreadable ? 2 : errors + warnings > 0 ? 1 : 0;
}
