#include "vkc_check_report.h"

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform.h"
#include "vkc_text.h"

const char vkc_check_help[] = R"(Predicts, with line numbers, what `rirevov SOURCE` would do: the
configuration it stores, the actions pass 1 counts, and for each iteration of
pass 2 the lines it reads and whether it compiles or abandons the action. It
runs the compiler's own passes on the source and writes no file. SOURCE is
used as given when it exists, else as rirevov finds it (".ACT" added, any
letter case).

Text report: one line per finding, in source order,
  FILE:LINE: error: MESSAGE [CODE]
  FILE: warning: MESSAGE [CODE]        (findings about the whole file)
then one summary line per file:
  FILE: N actions counted, N compiled, N abandoned; N errors, N warnings;
  compiled file N bytes
Colours on a terminal, unless NO_COLOR is set.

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
     {"path", "config": null when the block cannot be read, else {"name",
        "min_sec", "max_sec", "min_chan", "max_chan"} as stored,
      "action_count": the header's ActionCount, null when no header is
        written,
      "findings": [{"line": null for the whole file, "severity": "error" or
        "warning", "code", "message", "action" and "verb" where they apply}],
      "actions": [ per iteration of pass 2: {"action", "first_line",
        "last_line" (of its first and last read), "result": "compiled" or
        "abandoned", "slot": the table slot it fills, or null}],
      "output_size": the bytes of the compiled file (for a read-only
        source: what it would be, could rirevov open it),
      "compiled", "abandoned", "errors", "warnings": counts}
     or {"path", "error"} for a SOURCE that cannot be read (with the
     findings so far when reading it failed part way) ],
   "errors", "warnings": the totals}
  Names, verbs and messages are JSON strings in which byte b stands for the
  character U+00bb: bytes 0x80-0xFF become U+0080-U+00FF.

Exit status: 0 no finding in any file, 1 a finding (error or warning), 2 a
usage error or a SOURCE that cannot be read.)";

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

std::string json_str(std::string_view bytes) { return nlohmann::json(vkc_latin1(bytes)).dump(); }

std::string plural(uint64_t n, const char* one, const char* many) {
    return num(n) + " " + (n == 1 ? one : many);
}

bool no_color() {
    const char* v = std::getenv("NO_COLOR");
    return v && *v;
}

}  // namespace

void check_text_report::begin(const check_head& head) {
    head_ = head;
    errors_ = warnings_ = 0;
}

void check_text_report::finding(const check_finding& f) {
    const char* bold = colour_ ? "\033[1m" : "";
    const char* red = colour_ ? "\033[1;31m" : "";
    const char* magenta = colour_ ? "\033[1;35m" : "";
    const char* reset = colour_ ? "\033[0m" : "";
    (f.severity == check_severity::error ? errors_ : warnings_)++;
    (f.severity == check_severity::error ? total_errors_ : total_warnings_)++;
    // Built by appending: g++ 12 warns wrongly (-Wrestrict) about "..." + string.
    std::string& line = line_;
    line.assign(bold);
    line += head_.path;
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
    out_.put(line);
}

void check_text_report::end(const check_tail& r) {
    out_.put(head_.path + ": " + plural(head_.action_count, "action", "actions") + " counted, " +
             num(r.compiled) + " compiled, " + num(r.abandoned) + " abandoned; " + plural(errors_, "error", "errors") +
             ", " + plural(warnings_, "warning", "warnings") + "; compiled file " +
             plural(r.output_size, "byte", "bytes") + "\n");
}

void check_json_report::begin(const check_head& h) {
    begun_ = true;
    first_ = true;
    errors_ = warnings_ = 0;
    s_ = "{\"path\": " + json_str(h.path) + ",\n\"config\": ";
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
    (f.severity == check_severity::error ? errors_ : warnings_)++;
    (f.severity == check_severity::error ? total_errors_ : total_warnings_)++;
    s_ = first_ ? "\n" : ",\n";
    first_ = false;
    s_ += "{\"line\": " + (f.line ? num(f.line) : "null") + ", \"severity\": \"" +
          (f.severity == check_severity::error ? "error" : "warning") + "\", \"code\": \"" + f.code +
          "\", \"message\": " + json_str(f.message);
    if (f.action) s_ += ", \"action\": " + num(f.action);
    if (f.has_verb) s_ += ", \"verb\": " + json_str(f.verb);
    s_ += "}";
    out_.put(s_);
}

void check_json_report::end(const check_tail& r) {
    out_.put("],\n\"actions\": [");
    bool first = true;
    r.each_action([&](uint32_t action, uint64_t first_line, uint64_t last_line, bool compiled, uint32_t slot) {
        s_ = first ? "\n" : ",\n";
        first = false;
        s_ += "{\"action\": " + num(action) + ", \"first_line\": " + num(first_line) +
              ", \"last_line\": " + num(last_line) + ", \"result\": \"" + (compiled ? "compiled" : "abandoned") +
              "\", \"slot\": " + (compiled ? num(slot) : "null") + "}";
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
    vkc_fd_out out(1, vkc_fd_out::stream);
    const bool colour = !args.json && plat->console_is_tty() && !no_color();
    bool unreadable = false;
    if (args.json) out.put("{\"files\": [");
    bool first = true;
    check_text_report text(out, colour);
    check_json_report json(out);
    for (const std::string& source : args.sources) {
        if (args.json) out.put(first ? "\n" : ",\n");
        first = false;
        check_sink& sink = args.json ? static_cast<check_sink&>(json) : text;
        try {
            vkc_check(source, sink);
        } catch (const vkc_failure& e) {
            out.flush();  // the report so far before the error line
            vkc_error(source, e.what());
            unreadable = true;
            if (args.json) json.fail(source, e.what());
        }
    }
    const uint64_t errors = args.json ? json.total_errors() : text.total_errors();
    const uint64_t warnings = args.json ? json.total_warnings() : text.total_warnings();
    if (args.json) out.put("],\n\"errors\": " + num(errors) + ", \"warnings\": " + num(warnings) + "}\n");
    if (!out.flush()) {
        vkc_error("", std::string("standard output: ") + std::strerror(out.error()));
        return 2;
    }
    return unreadable ? 2 : errors + warnings > 0 ? 1 : 0;
}
