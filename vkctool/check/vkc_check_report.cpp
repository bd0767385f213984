#include "check/vkc_check_report.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "check/vkc_check_causes.h"
#include "check/vkc_check_fix.h"
#include "check/vkc_check_sarif.h"
#include "check/vkc_check_text.h"
#include "platform.h"
#include "vkc_json.h"
#include "vkc_text.h"

namespace {

const char help_head[] = R"(Predicts, with line numbers, what `rirevov SOURCE` would do: the
configuration it stores, the actions pass 1 counts, and for each iteration of
pass 2 the lines it reads and whether it compiles or abandons the action. It
runs the compiler's own passes on the source and writes no file. SOURCE is
looked up as `rirevov SOURCE` looks it up (".ACT" added to a name without a
".", upper case, then any letter case on disk), also when a file of the name
as given exists; the summary names the file read when its name differs.
A SOURCE of - is standard input (a pipe is copied to a temporary file first,
at most {STDIN_MAX}).

The findings are grouped by cause: a root is a fault the author mends where
it stands, its consequences what it does to the compile elsewhere (the
groups it drops, shifts or abandons, the types and verbs read from the wrong
lines, the groups never compiled). Past such a fault the groups are also read
as the author laid them out; what the compile does not reach there is a
masked root ("once line N is mended: ...").
Text report: per root, in source order, a line, its first three
consequences, a note that counts the rest, and a note that says what to do,
  FILE:LINE:COLUMN: error: MESSAGE [CODE]
  FILE:LINE:COLUMN: note: MESSAGE [CODE]    (a consequence)
  FILE:LINE:COLUMN: note: and N more: ACTIONS, LINES
  FILE:LINE:COLUMN: note: HINT
  FILE: warning: MESSAGE [CODE]        (findings about the whole file)
  FILE: note: HINT
(COLUMN counts bytes from 1), then one summary line per file:
  FILE: N actions counted, N compiled, N abandoned; N faults (E errors,
  W warnings); K actions affected; compiled file N bytes
With --show-source (on a terminal unless --show-source=never), the source
line and a caret under the column follow each root's first line:
      7 | wave at everyone
        |           ^~~~~~
The faults are the roots reported (see --severity, --select, --exclude and
--error, which judge the roots: a root's consequences go with it); K counts
the actions their consequences touch. For a source rirevov cannot open (read-only-source)
or will not compile (refused) the summary says "0 actions counted, 0 compiled,
0 abandoned ... no compiled file"; the line findings still tell what a compile
would do once it can.
Colours (--color=auto): on a terminal whose TERM is not "dumb", unless
NO_COLOR is set to a non-empty value. Bytes other than printable ASCII are
shown as \xNN; on a terminal whose locale (LC_ALL, LC_CTYPE, LANG) is UTF-8,
valid UTF-8 is shown as it is. 'vkctool check --explain CODE' tells what a
code means, with an example.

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
      "findings": [ per root reported, in source order: {"line" and
        "column" (bytes, from 1): null for the whole file; "end_line" and
        "end_column" (the column after the range's last byte; none: to the
        end of end_line) where it covers a range; "severity": "error" or
        "warning", "code", "message", "action" and "verb" where they
        apply, "hint", "related" where it points to other lines ("line",
        "end_line", "message": what they are), and "fix" where a change
        mends it for certain: {"line", "column", "end_line", "end_column",
        "text": the bytes from line:column up to end_line:end_column become
        text}, "masked_by": for a masked root, the line of the root that
        masks it (null: none known), "consequences": [ {"line", "column",
        "end_line", "end_column", "code", "message", "action", "verb"
        where they apply} ]}],
      "actions": [ per iteration of pass 2: {"action", "first_line",
        "last_line" (of its first and last read), "result": "compiled" or
        "abandoned", "slot": the table slot it fills, or null}],
      "output_size": the bytes of the compiled file (for a read-only
        source or a refused compile: what it would be, could rirevov
        compile it),
      "compiled", "abandoned": counts, "errors", "warnings": the counts of
        the findings reported}
     or {"path", "error"} for a SOURCE that cannot be read (with the
     findings so far when reading it fails part way) ],
   "errors", "warnings": the totals of the findings reported}
  Names, verbs and messages are JSON strings of text: valid UTF-8 is itself;
  any other byte b is the character U+F7bb (U+F780-U+F7FF), as is each byte
  of a character of that range, so that the bytes can be had back. Messages
  show such bytes as \xNN.

SARIF (--format=sarif): one result per root, its first ten consequences as
  relatedLocations ("[CODE] MESSAGE"), the count of the rest ending its
  message ("; and N more consequences").

Exit status: 0 no finding reported in any file, 1 a finding reported, 2 a
usage error or a SOURCE that cannot be read. With --quiet nothing is printed
on standard output; a SOURCE that cannot be read is still named on standard
error.)";

}  // namespace

std::string vkc_check_help() {
    return vkc_fill(help_head, {{"{STDIN_MAX}", vkc_size_text(vkc_stdin_max)}}) + check_codes_help() + help_tail;
}

namespace {

// The argument, when the file read has another name.
bool names_argument(const check_head& h, const vkc_check_shown& shown) {
    return !shown.argument.empty() && shown.argument != h.path;
}

// Output that goes nowhere: the report of --quiet, which only counts.
class null_out final : public vkc_out {
   public:
    void put(std::string_view) override {}
};

// The report of --quiet: it counts the faults and tells nothing, so no
// message is made.
class counting_report final : public check_sink {
   public:
    void begin(const check_head&) override {}
    void finding(const check_finding& f) override { (f.severity == check_severity::error ? errors : warnings)++; }
    void end(const check_tail&) override {}
    uint64_t errors = 0, warnings = 0;
};

}  // namespace

bool vkc_check_known_code(std::string_view code) { return check_code_named(code).has_value(); }

check_filter::check_filter(check_sink& to, const vkc_check_args& args) : to_(to), least_(args.least) {
    if (!args.select.empty()) std::fill(std::begin(excluded_), std::end(excluded_), true);
    for (const std::string& name : args.select)
        if (const auto c = check_code_named(name)) excluded_[static_cast<size_t>(*c)] = false;
    for (const std::string& name : args.exclude)
        if (const auto c = check_code_named(name)) excluded_[static_cast<size_t>(*c)] = true;
    for (const std::string& name : args.errors) {
        if (name == vkc_check_all_codes) std::fill(std::begin(promoted_), std::end(promoted_), true);
        if (const auto c = check_code_named(name)) promoted_[static_cast<size_t>(*c)] = true;
    }
}

void check_filter::finding(const check_finding& f) {
    const size_t c = static_cast<size_t>(f.id);
    kept_ = false;
    if (excluded_[c]) return;
    const bool promote = promoted_[c] && f.severity != check_severity::error;
    if (!promote && f.severity != check_severity::error && least_ == check_severity::error) return;
    kept_ = true;
    if (!promote) return to_.finding(f);
    copy_ = f;
    copy_.severity = check_severity::error;
    to_.finding(copy_);
}

void check_text_report::begin(const check_head& head) {
    head_ = head;
    path_ = style_.utf8 && !head.path.empty() ? vkc_escape_utf8(head.path) : vkc_name(head.path);
    errors_ = warnings_ = affected_ = 0;
    if (style_.source) lines_.reset(head.source_fd);
}

// FILE:LINE:COL: (FILE: for the file as a whole).
void check_text_report::place(const check_finding& f) {
    using namespace std::string_view_literals;
    line_.append(colour_ ? "\033[1m"sv : ""sv).append(path_);
    if (f.line) {
        line_ += ':';
        vkc_append_num(line_, f.line);
        line_ += ':';
        vkc_append_num(line_, f.column);
    }
    line_ += ':';
    line_.append(colour_ ? "\033[0m"sv : ""sv).append(" "sv);
}

// A message as the terminal gets it: UTF-8 kept where it is shown, else
// every byte but printable ASCII escaped.
void check_text_report::message(const check_finding& f) {
    if (style_.utf8) return check_told_to(line_, f);
    // Made in place; escaped only where a byte needs it.
    const size_t at = line_.size();
    check_told_to(line_, f);
    if (vkc_ascii(std::string_view(line_).substr(at))) return;
    told_.assign(line_, at);
    line_.resize(at);
    vkc_ascii_to(line_, told_);
}

void check_text_report::finding(const check_finding& f) {
    using namespace std::string_view_literals;
    const std::string_view red = colour_ ? "\033[1;31m"sv : ""sv;
    const std::string_view magenta = colour_ ? "\033[1;35m"sv : ""sv;
    const std::string_view reset = colour_ ? "\033[0m"sv : ""sv;
    const bool error = f.severity == check_severity::error;
    (error ? errors_ : warnings_)++;
    line_.clear();
    place(f);
    root_place_.assign(line_);  // its notes begin the same way
    line_.append(error ? red : magenta).append(error ? "error:"sv : "warning:"sv);
    line_.append(reset).append(" "sv);
    message(f);
    line_.append(" ["sv).append(f.code).append("]\n"sv);
    if (style_.source && f.line && lines_.fetch(f.line, f.column, &source_line_)) {
        // The range on the finding's line: to its end when it goes on below.
        const uint64_t end = f.end_line == 0 ? f.column : f.end_line == f.line ? f.end_column : 0;
        check_caret(line_, source_line_, f.column, end, {style_.utf8, colour_});
    }
    out_.put(line_);
    // Only what the hint and the count of the rest need is kept of it.
    root_.line = f.line;
    root_.column = f.column;
    root_.id = f.id;
    consequences_ = 0;
    last_action_ = 0;
    more_first_action_ = more_last_action_ = 0;
    more_first_line_ = more_last_line_ = 0;
}

void check_text_report::consequence(const check_finding& c) {
    using namespace std::string_view_literals;
    if (c.action && c.action != last_action_) {
        ++affected_;
        last_action_ = c.action;
    }
    if (consequences_++ < notes_max) {
        const std::string_view cyan = colour_ ? "\033[1;36m"sv : ""sv;
        const std::string_view reset = colour_ ? "\033[0m"sv : ""sv;
        line_.clear();
        place(c);
        line_.append(cyan).append("note:"sv).append(reset).append(" "sv);
        message(c);
        line_.append(" ["sv).append(c.code).append("]\n"sv);
        out_.put(line_);
        return;
    }
    if (c.action) {
        if (!more_first_action_) more_first_action_ = c.action;
        more_last_action_ = c.action;
    }
    if (c.line) {
        if (!more_first_line_) more_first_line_ = c.line;
        more_last_line_ = c.line;
    }
}

void check_text_report::root_end() {
    using namespace std::string_view_literals;
    const std::string_view cyan = colour_ ? "\033[1;36m"sv : ""sv;
    const std::string_view reset = colour_ ? "\033[0m"sv : ""sv;
    line_.clear();
    if (consequences_ > notes_max) {
        // What the rest touch: the actions built from the wrong lines, and
        // the lines they lie on.
        line_.append(root_place_);
        line_.append(cyan).append("note:"sv).append(reset).append(" and "sv);
        vkc_append_num(line_, consequences_ - notes_max);
        line_.append(" more:"sv);
        if (more_first_action_) {
            line_.append(more_first_action_ == more_last_action_ ? " action #"sv : " actions #"sv);
            vkc_append_num(line_, more_first_action_);
            if (more_last_action_ != more_first_action_) {
                line_.append("-#"sv);
                vkc_append_num(line_, more_last_action_);
            }
            line_.append(more_first_action_ == more_last_action_ ? " is"sv : " are"sv);
            line_.append(" built from the wrong lines"sv);
            if (more_first_line_) line_.append(","sv);
        }
        if (more_first_line_) line_.append(" ").append(check_lines_text(more_first_line_, more_last_line_));
        line_ += '\n';
    }
    line_.append(root_place_);
    line_.append(cyan).append("note:"sv).append(reset).append(" "sv).append(hints_.of(root_.id)).append("\n"sv);
    out_.put(line_);
}

void check_text_report::end(const check_tail& r) {
    // rirevov stops at a source it cannot open: nothing is counted or
    // compiled, and no file is written.
    const bool opens = head_.opens;
    std::string& line = line_;
    line = path_;
    line += ": ";
    line += opens ? check_plural(head_.action_count, "action", "actions") : "0 actions";
    line += " counted, ";
    line += vkc_num(opens ? r.compiled : 0);
    line += " compiled, ";
    line += vkc_num(opens ? r.abandoned : 0);
    line += " abandoned; ";
    line += check_plural(errors_ + warnings_, "fault", "faults");
    line += " (";
    line += check_plural(errors_, "error", "errors");
    line += ", ";
    line += check_plural(warnings_, "warning", "warnings");
    line += "); ";
    line += check_plural(affected_, "action", "actions");
    line += " affected";
    line += opens ? "; compiled file " + check_plural(r.output_size, "byte", "bytes") : "; no compiled file";
    if (names_argument(head_, shown_)) {
        line += " (the file rirevov reads for ";
        line += vkc_name(shown_.argument);
        line += ')';
    }
    line += '\n';
    out_.put(line);
}

void check_json_report::begin(const check_head& h) {
    begun_ = true;
    first_ = true;
    errors_ = warnings_ = 0;
    s_.clear();
    vkc_json_object o(s_, vkc_json_object::spaced);
    o.text("path", h.path);
    if (names_argument(h, shown_)) o.text("argument", shown_.argument);
    o.next_line().key("config");
    if (h.config_read) {
        const config_info& c = h.config;
        vkc_json_object(s_, vkc_json_object::spaced)
            .text("name", std::string_view(c.Name, strnlen(c.Name, sizeof c.Name)))
            .num("min_sec", c.MinSec)
            .num("max_sec", c.MaxSec)
            .num("min_chan", c.MinChan)
            .num("max_chan", c.MaxChan)
            .close();
    } else {
        s_ += "null";
    }
    o.next_line();
    if (h.header)
        o.num("action_count", h.action_count);
    else
        o.null("action_count");
    o.next_line().key("findings") += '[';
    out_.put(s_);
}

namespace {

// The members a finding and a consequence share: where, what and about which
// action and verb.
void json_where_what(vkc_json_object& o, const check_finding& f, bool severity, std::string& scratch) {
    if (f.line)
        o.num("line", f.line).num("column", f.column);
    else
        o.null("line").null("column");
    if (f.end_line) {
        o.num("end_line", f.end_line);
        if (f.end_column) o.num("end_column", f.end_column);
    }
    if (severity) o.word("severity", f.severity == check_severity::error ? "error" : "warning");
    o.word("code", f.code).text("message", check_told(f, scratch));
    if (f.action) o.num("action", f.action);
    if (f.has_verb) o.text("verb", f.verb);
}

}  // namespace

void check_json_report::finding(const check_finding& f) {
    (f.severity == check_severity::error ? errors_ : warnings_)++;
    // Built in place in s_, which keeps its room from one finding to the next.
    s_ = first_ ? "\n" : ",\n";
    first_ = false;
    vkc_json_object o(s_, vkc_json_object::spaced);
    json_where_what(o, f, true, told_);
    o.text("hint", hints_.of(f.id));
    if (f.masked) {
        if (f.masked_by)
            o.num("masked_by", f.masked_by);
        else
            o.null("masked_by");
    }
    if (f.related_line) {
        o.key("related");
        vkc_json_object(s_, vkc_json_object::spaced)
            .num("line", f.related_line)
            .num("end_line", f.related_end_line)
            .word("message", check_code_related(f.id))
            .close();
    }
    if (f.has_fix) {
        o.key("fix");
        vkc_json_object(s_, vkc_json_object::spaced)
            .num("line", f.fix.line)
            .num("column", f.fix.column)
            .num("end_line", f.fix.end_line)
            .num("end_column", f.fix.end_column)
            .text("text", f.fix.text)
            .close();
    }
    o.key("consequences") += '[';
    first_consequence_ = true;
    out_.put(s_);
}

void check_json_report::consequence(const check_finding& c) {
    s_ = first_consequence_ ? "\n  " : ",\n  ";
    first_consequence_ = false;
    vkc_json_object o(s_, vkc_json_object::spaced);
    json_where_what(o, c, false, told_);
    o.close();
    out_.put(s_);
}

void check_json_report::root_end() { out_.put("]}"); }

void check_json_report::end(const check_tail& r) {
    out_.put("],\n\"actions\": [");
    bool first = true;
    r.each_action(
        [&](uint32_t action, uint64_t first_line, uint64_t last_line, bool compiled, uint32_t slot) {
            s_ = first ? "\n" : ",\n";
            first = false;
            vkc_json_object o(s_, vkc_json_object::spaced);
            o.num("action", action).num("first_line", first_line).num("last_line", last_line);
            if (compiled)
                o.word("result", "compiled").num("slot", slot);
            else
                o.word("result", "abandoned").null("slot");
            o.close();
            out_.put(s_);
        });
    s_.clear();
    s_ += ']';
    vkc_json_object::resume(s_, vkc_json_object::spaced)
        .next_line()
        .num("output_size", r.output_size)
        .num("compiled", r.compiled)
        .num("abandoned", r.abandoned)
        .num("errors", errors_)
        .num("warnings", warnings_)
        .close();
    out_.put(s_);
    begun_ = false;
}

void check_json_report::fail(const std::string& path, const std::string& error) {
    s_.clear();
    if (begun_) {
        s_ += ']';
        vkc_json_object::resume(s_, vkc_json_object::spaced).next_line().text("error", error).close();
    } else {
        vkc_json_object(s_, vkc_json_object::spaced).text("path", path).text("error", error).close();
    }
    out_.put(s_);
    begun_ = false;
}

namespace {

// The certain fixes of the roots reported for `source` into `fixes`, and
// the bytes the check read into `kept` (--fix and --diff work on those).
void collect_fixes(const std::string& source, const vkc_check_args& args, const check_options& opt,
                   check_fix_collector& fixes, check_kept& kept) {
    check_filter filter(fixes, args);
    check_options keeping = opt;
    keeping.keep = &kept;
    check_causes causes(filter);
    vkc_check(source, causes, keeping);
}

// check --diff: the certain fixes of every SOURCE as one unified diff; no
// report. 0: nothing to fix, 1: a diff printed, 2: a SOURCE that cannot be
// read or checked.
int diff_main(const vkc_check_args& args, const check_options& opt, vkc_out& out) {
    bool failed = false, any = false;
    for (const std::string& source : args.sources) {
        try {
            check_fix_collector fixes;
            check_kept kept;
            collect_fixes(source, args, opt, fixes, kept);
            if (fixes.edits().empty()) continue;
            const std::string diff = check_unified_diff(fixes.path(), kept.bytes, fixes.edits());
            // On a terminal, the source's bytes are shown escaped, as every
            // byte from outside is; to a file or pipe they go as they are, so
            // that the diff applies.
            out.put(plat_console_is_tty() ? vkc_escape_lines(diff) : diff);
            any = any || !diff.empty();
        } catch (const vkc_failure& e) {
            out.flush();
            vkc_error(source, e.what());
            failed = true;
        }
    }
    return failed ? 2 : any ? 1 : 0;
}

// check --fix on one SOURCE: applies the certain fixes of the findings
// reported, and says what it changed (on `said`). Throws vkc_failure.
void fix_source(const std::string& source, const vkc_check_args& args, const check_options& opt, vkc_out& said) {
    check_fix_collector fixes;
    check_kept kept;
    collect_fixes(source, args, opt, fixes, kept);
    if (fixes.edits().empty()) return;
    check_replace_source(fixes.path(), kept, fixes.edits());
    const std::string path = vkc_name(fixes.path());
    for (const check_edit& e : fixes.edits())
        said.put(path + ":" + vkc_num(e.fix.line) + ":" + vkc_num(e.fix.column) + ": fixed: " + e.message + " [" +
                 check_code_name(e.code) + "]\n");
}

}  // namespace

int vkc_check_main(const vkc_check_args& args) {
    vkc_fd_out stdout_out(1, vkc_fd_out::stream);
    null_out nowhere;
    vkc_out& out = args.quiet ? static_cast<vkc_out&>(nowhere) : stdout_out;
    check_options opt;
    opt.stdin_name = args.stdin_name;
    if (args.diff) {
        const int status = diff_main(args, opt, out);
        if (!out.flush()) {
            vkc_error(std::string("standard output: ") + vkc_errno_text(stdout_out.error()));
            return 2;
        }
        return status;
    }
    const bool text_format = args.format == vkc_check_format::text;
    const bool json_format = args.format == vkc_check_format::json;
    const bool colour = text_format && vkc_colour_on(args.colour);
    // On a terminal, the source lines (unless asked otherwise) and UTF-8 as
    // the locale has it; into a file or pipe, neither unless asked.
    check_text_style text_style;
    text_style.source = text_format && !args.quiet &&
                        (args.show_source == vkc_colour_mode::always ||
                         (args.show_source == vkc_colour_mode::automatic && plat_console_is_tty()));
    text_style.utf8 = plat_console_is_tty() && vkc_locale_utf8();
    // What --fix changed: before the text report, or on standard error
    // beside a JSON or SARIF document.
    vkc_fd_out stderr_out(2, vkc_fd_out::stream);
    vkc_out& said = text_format ? out : static_cast<vkc_out&>(stderr_out);
    bool unreadable = false;
    uint64_t errors = 0, warnings = 0;
    check_sarif_report sarif(out);
    if (json_format) out.put("{\"files\": [");
    if (args.format == vkc_check_format::sarif) sarif.start();
    bool first = true;
    for (const std::string& source : args.sources) {
        if (json_format) out.put(first ? "\n" : ",\n");
        first = false;
        const vkc_check_shown shown{source == "-" && !args.stdin_name.empty() ? args.stdin_name : source};
        check_text_report text(out, colour, shown, text_style);
        check_json_report json(out, shown);
        counting_report counted;
        check_sink& report = args.quiet    ? static_cast<check_sink&>(counted)
                             : json_format ? static_cast<check_sink&>(json)
                             : text_format ? static_cast<check_sink&>(text)
                                           : static_cast<check_sink&>(sarif);
        check_filter filter(report, args);
        check_causes sink(filter);
        // One source's failure ends its report and not the others'. Running
        // out of memory is such a failure: what the check held is freed as
        // the exception unwinds, and the document is still closed.
        // Named as the findings are: standard input by --stdin-filename.
        auto failed = [&](const vkc_failure& e) {
            out.flush();  // the report so far before the error line
            const std::string name(shown.argument);
            vkc_error(name, e.what());
            unreadable = true;
            if (json_format) json.fail(name, e.what());
            if (args.format == vkc_check_format::sarif) sarif.fail(name, e.what());
        };
        try {
            if (args.fix) fix_source(source, args, opt, said);
            vkc_check(source, sink, opt);
        } catch (const vkc_failure& e) {
            failed(e);
        } catch (const std::bad_alloc&) {
            failed(vkc_failure(vkc_fail::out_of_memory));
        }
        // (the SARIF report counts the run's)
        errors += args.quiet ? counted.errors : json_format ? json.errors() : text.errors();
        warnings += args.quiet ? counted.warnings : json_format ? json.warnings() : text.warnings();
        if (out.failed()) break;  // nothing more can be reported
    }
    if (json_format) out.put("],\n\"errors\": " + vkc_num(errors) + ", \"warnings\": " + vkc_num(warnings) + "}\n");
    if (args.format == vkc_check_format::sarif) {
        sarif.finish();
        if (!args.quiet) {
            errors = sarif.errors();
            warnings = sarif.warnings();
        }
    }
    if (!out.flush()) {
        vkc_error(std::string("standard output: ") + vkc_errno_text(stdout_out.error()));
        return 2;
    }
    return unreadable ? 2 : errors + warnings > 0 ? 1 : 0;
}
