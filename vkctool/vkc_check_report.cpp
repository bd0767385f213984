#include "vkc_check_report.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform.h"
#include "vkc_text.h"

namespace {

const char help_head[] = R"(Predicts, with line numbers, what `rirevov SOURCE` would do: the
configuration it stores, the actions pass 1 counts, and for each iteration of
pass 2 the lines it reads and whether it compiles or abandons the action. It
runs the compiler's own passes on the source and writes no file. SOURCE is
looked up as `rirevov SOURCE` looks it up (".ACT" added to a name without a
".", upper case, then any letter case on disk), also when a file of the name
as given exists; the summary names the file read when its name differs.
A SOURCE of - is standard input (a pipe is copied to a temporary file first).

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

)";
const char help_tail[] = R"(
JSON (--json), one document for the run:
  {"files": [ per SOURCE:
     {"path": the file read, "argument": the SOURCE as given, only when
      the file read has another name, "config": null when the block
      cannot be read, else {"name",
        "min_sec", "max_sec", "min_chan", "max_chan"} as stored,
      "action_count": the header's ActionCount, null when no header is
        written,
      "findings": [ per finding reported, as it is found: {"line": null for
        the whole file, "severity": "error" or "warning", "code",
        "message", "action" and "verb" where they apply}],
      "actions": [ per iteration of pass 2: {"action", "first_line",
        "last_line" (of its first and last read), "result": "compiled" or
        "abandoned", "slot": the table slot it fills, or null}],
      "output_size": the bytes of the compiled file (for a read-only
        source: what it would be, could rirevov open it),
      "compiled", "abandoned": counts, "errors", "warnings": the counts of
        the findings reported}
     or {"path", "error"} for a SOURCE that cannot be read (with the
     findings so far when reading it fails part way) ],
   "errors", "warnings": the totals of the findings reported}
  Names, verbs and messages are JSON strings in which byte b stands for the
  character U+00bb: bytes 0x80-0xFF become U+0080-U+00FF.

Exit status: 0 no finding reported in any file, 1 a finding reported, 2 a
usage error or a SOURCE that cannot be read. With --quiet nothing is printed
on standard output; a SOURCE that cannot be read is still named on standard
error.)";

}  // namespace

std::string vkc_check_help() { return help_head + check_codes_help() + help_tail; }

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

// Appends `bytes` as a JSON string to `s`.
void append_json_str(std::string& s, std::string_view bytes) {
    // Printable ASCII needs no escape but for quote and backslash; anything
    // else goes through the JSON library.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b >= 0x20 && b < 0x7F;
    });
    if (!ascii) {
        s += nlohmann::json(vkc_latin1(bytes)).dump();
        return;
    }
    s += '"';
    for (char ch : bytes) {
        if (ch == '"' || ch == '\\') s += '\\';
        s += ch;
    }
    s += '"';
}

std::string json_str(std::string_view bytes) {
    std::string s;
    s.reserve(bytes.size() + 8);
    append_json_str(s, bytes);
    return s;
}

// Appends the decimal digits of `v` to `s`.
void append_num(std::string& s, uint64_t v) {
    char digits[20];
    s.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
}

std::string plural(uint64_t n, const char* one, const char* many) {
    return num(n) + " " + (n == 1 ? one : many);
}

bool shows(const vkc_check_shown& shown, const check_finding& f) {
    return !shown.args || vkc_check_reported(*shown.args, f);
}

// The argument, when the file read has another name.
bool names_argument(const check_head& h, const vkc_check_shown& shown) {
    // An empty argument means the caller gave no name to show, as with the reports' default
    // vkc_check_shown, and then nothing is added.
    return !shown.argument.empty() && shown.argument != h.path;
}

// Output that goes nowhere: the report of --quiet, which only counts.
class null_out final : public vkc_out {
   public:
    // The check still runs in full and the reports still count, because the counters sit in the
    // reports and not in the output; the exit status is thus the same with and without --quiet.
    void put(std::string_view) override {}
};

}  // namespace

// Uses the same lookup as check_filter, which skips unknown names silently; a misspelt code has to
// be caught here, before the filter is built.
bool vkc_check_known_code(std::string_view code) { return check_code_named(code).has_value(); }

bool vkc_check_reported(const vkc_check_args& args, const check_finding& f) {
    if (args.least == check_severity::error && f.severity != check_severity::error) return false;
    return std::find(args.exclude.begin(), args.exclude.end(), f.code) == args.exclude.end();
}

void check_text_report::begin(const check_head& head) {
    head_ = head;
    errors_ = warnings_ = 0;
}

void check_text_report::finding(const check_finding& f) {
    if (!shows(shown_, f)) return;
    using namespace std::string_view_literals;
    const std::string_view bold = colour_ ? "\033[1m"sv : ""sv;
    const std::string_view red = colour_ ? "\033[1;31m"sv : ""sv;
    const std::string_view magenta = colour_ ? "\033[1;35m"sv : ""sv;
    const std::string_view reset = colour_ ? "\033[0m"sv : ""sv;
    const bool error = f.severity == check_severity::error;
    (error ? errors_ : warnings_)++;
    std::string& line = line_;
    line.clear();
    line.append(bold).append(head_.path);
    if (f.line) {
        char digits[20];
        line += ':';
        line.append(digits,
                    static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, f.line).ptr - digits));
    }
    line += ':';
    line.append(reset).append(" "sv).append(error ? red : magenta).append(error ? "error:"sv : "warning:"sv);
    line.append(reset).append(" "sv).append(f.message).append(" ["sv).append(f.code).append("]\n"sv);
    out_.put(line);
}

void check_text_report::end(const check_tail& r) {
    // rirevov stops at a source it cannot open: nothing is counted or
    // compiled, and no file is written.
    const bool opens = head_.opens;
    std::string& line = line_;
    line = head_.path;
    line += ": ";
    line += opens ? plural(head_.action_count, "action", "actions") : "0 actions";
    line += " counted, ";
    line += num(opens ? r.compiled : 0);
    line += " compiled, ";
    line += num(opens ? r.abandoned : 0);
    line += " abandoned; ";
    line += plural(errors_, "error", "errors");
    line += ", ";
    line += plural(warnings_, "warning", "warnings");
    line += opens ? "; compiled file " + plural(r.output_size, "byte", "bytes") : "; no compiled file";
    if (names_argument(head_, shown_)) {
        line += " (the file rirevov reads for ";
        line += shown_.argument;
        line += ')';
    }
    line += '\n';
    out_.put(line);
}

void check_json_report::begin(const check_head& h) {
    begun_ = true;
    first_ = true;
    errors_ = warnings_ = 0;
    s_ = "{\"path\": " + json_str(h.path);
    if (names_argument(h, shown_)) s_ += ", \"argument\": " + json_str(shown_.argument);
    s_ += ",\n\"config\": ";
    if (h.config_read) {
        const config_info& c = h.config;
        s_ += "{\"name\": " + json_str(std::string_view(c.Name, strnlen(c.Name, sizeof c.Name))) +
              ", \"min_sec\": " + num(c.MinSec) + ", \"max_sec\": " + num(c.MaxSec) +
              ", \"min_chan\": " + num(c.MinChan) + ", \"max_chan\": " + num(c.MaxChan) + "}";
    } else {
        s_ += "null";
    }
    s_ += ",\n\"action_count\": " + (h.header ? num(h.action_count) : "null") + ",\n\"findings\": [";
    out_.put(s_);
}

void check_json_report::finding(const check_finding& f) {
    if (!shows(shown_, f)) return;
    (f.severity == check_severity::error ? errors_ : warnings_)++;
    // Built in place in s_, which keeps its room from one finding to the next.
    s_ = first_ ? "\n" : ",\n";
    first_ = false;
    s_ += "{\"line\": ";
    if (f.line)
        append_num(s_, f.line);
    else
        s_ += "null";
    s_ += ", \"severity\": \"";
    s_ += f.severity == check_severity::error ? "error" : "warning";
    s_ += "\", \"code\": \"";
    s_ += f.code;
    s_ += "\", \"message\": ";
    append_json_str(s_, f.message);
    if (f.action) {
        s_ += ", \"action\": ";
        append_num(s_, f.action);
    }
    if (f.has_verb) {
        s_ += ", \"verb\": ";
        append_json_str(s_, f.verb);
    }
    s_ += "}";
    out_.put(s_);
}

void check_json_report::end(const check_tail& r) {
    out_.put("],\n\"actions\": [");
    bool first = true;
    r.each_action(
        [&](uint32_t action, uint64_t first_line, uint64_t last_line, bool compiled, uint32_t slot) {
            s_ = first ? "\n" : ",\n";
            first = false;
            s_ += "{\"action\": ";
            append_num(s_, action);
            s_ += ", \"first_line\": ";
            append_num(s_, first_line);
            s_ += ", \"last_line\": ";
            append_num(s_, last_line);
            if (compiled) {
                s_ += ", \"result\": \"compiled\", \"slot\": ";
                append_num(s_, slot);
            } else {
                s_ += ", \"result\": \"abandoned\", \"slot\": null";
            }
            s_ += "}";
            out_.put(s_);
        });
    out_.put("],\n\"output_size\": " + num(r.output_size) + ", \"compiled\": " + num(r.compiled) +
             ", \"abandoned\": " + num(r.abandoned) + ", \"errors\": " + num(errors_) +
             ", \"warnings\": " + num(warnings_) + "}");
    begun_ = false;
}

void check_json_report::fail(const std::string& path, const std::string& error) {
    if (begun_)
        out_.put("],\n\"error\": " + json_str(error) + "}");
    else
        out_.put("{\"path\": " + json_str(path) + ", \"error\": " + json_str(error) + "}");
    begun_ = false;
}

int vkc_check_main(const vkc_check_args& args) {
    vkc_fd_out stdout_out(1, vkc_fd_out::stream);
    null_out nowhere;
    vkc_out& out = args.quiet ? static_cast<vkc_out&>(nowhere) : stdout_out;
    const bool colour = !args.json && vkc_colour_on(args.colour);
    bool unreadable = false;
    uint64_t errors = 0, warnings = 0;
    if (args.json) out.put("{\"files\": [");
    bool first = true;
    for (const std::string& source : args.sources) {
        if (args.json) out.put(first ? "\n" : ",\n");
        first = false;
        const vkc_check_shown shown{&args, source};
        check_text_report text(out, colour, shown);
        check_json_report json(out, shown);
        check_sink& sink = args.json ? static_cast<check_sink&>(json) : text;
        try {
            vkc_check(source, sink);
        } catch (const vkc_failure& e) {
            out.flush();  // the report so far before the error line
            vkc_error(source, e.what());
            unreadable = true;
            if (args.json) json.fail(source, e.what());
        }
        errors += args.json ? json.errors() : text.errors();
        warnings += args.json ? json.warnings() : text.warnings();
    }
    if (args.json) out.put("],\n\"errors\": " + num(errors) + ", \"warnings\": " + num(warnings) + "}\n");
    if (!out.flush()) {
        vkc_error("", std::string("standard output: ") + std::strerror(stdout_out.error()));
        return 2;
    }
    return unreadable ? 2 : errors + warnings > 0 ? 1 : 0;
}
