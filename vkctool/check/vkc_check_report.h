// The reports of `vkctool check`: a line per finding and a summary line per
// file, or one JSON document for the run; and the subcommand itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/vkc_check.h"
#include "check/vkc_check_caret.h"
#include "vkc_file.h"
#include "vkc_out.h"

enum class vkc_check_format { text, json, sarif };

struct vkc_check_args {
    std::vector<std::string> sources;
    vkc_check_format format = vkc_check_format::text;
    // The least severity reported: warning reports everything, error only
    // the errors.
    check_severity least = check_severity::warning;
    std::vector<std::string> select;   // the codes reported (empty: all), before `exclude` applies
    std::vector<std::string> exclude;  // codes left out of the report and the status
    // Warning codes reported as errors (before `least` applies); "all" for
    // every code.
    std::vector<std::string> errors;
    bool quiet = false;                // no report: the exit status alone
    vkc_colour_mode colour = vkc_colour_mode::automatic;
    // The name of standard input (SOURCE "-") in findings and for the
    // compile's name rules; empty: "-".
    std::string stdin_name;
    // The source line and a caret under each finding of the text report.
    vkc_colour_mode show_source = vkc_colour_mode::automatic;
    bool fix = false;   // apply the certain fixes to each SOURCE, then report
    bool diff = false;  // print the certain fixes as a unified diff instead of a report
};

// The hint of every code, made once for a report.
class check_hints {
   public:
    check_hints() {
        for (size_t i = 0; i < check_code_count; ++i) hints_[i] = check_code_hint(static_cast<check_code>(i));
    }
    const std::string& of(check_code c) const { return hints_[static_cast<size_t>(c)]; }

   private:
    std::string hints_[check_code_count];
};

// Whether `code` names a finding code (see vkc_check_codes.h).
bool vkc_check_known_code(std::string_view code);
// The word --error takes for every code.
inline constexpr std::string_view vkc_check_all_codes = "all";

// The findings reported under the options, on their way to a report: those
// of codes not selected (--select) or excluded (-e) are dropped, --error's
// codes become errors, then those below the least severity are dropped. What is not reported is neither
// shown, nor counted in the summaries and totals, nor decides the exit status.
//
// Behind check_causes it judges the roots: a root's consequences go where it
// goes, and are never judged apart.
class check_filter final : public check_sink {
   public:
    check_filter(check_sink& to, const vkc_check_args& args);
    void begin(const check_head& head) override { to_.begin(head); }
    void finding(const check_finding& f) override;
    void consequence(const check_finding& c) override {
        if (kept_) to_.consequence(c);
    }
    void root_end() override {
        if (kept_) to_.root_end();
    }
    void end(const check_tail& tail) override { to_.end(tail); }
    bool stopped() const override { return to_.stopped(); }

   private:
    check_sink& to_;
    bool kept_ = false;  // the latest root goes on
    check_severity least_;
    bool excluded_[check_code_count] = {};  // not selected, or excluded
    bool promoted_[check_code_count] = {};
    check_finding copy_;
};

// What a report of one file is told besides the result: the SOURCE as
// given, named when the file read has another name.
struct vkc_check_shown {
    std::string_view argument;
};

// How the text report shows what comes from the source: the source line
// under each finding (check_caret), and UTF-8 as it is (else escaped as
// \xNN, as every byte but printable ASCII).
struct check_text_style {
    bool source = false;
    bool utf8 = false;
};

// The text report, behind check_causes: per root "FILE:LINE:COL: error:
// message [code]" (no LINE:COL for a finding about the whole file), with
// style.source the source line and its caret, its first consequences as
// "FILE:LINE:COL: note: message [code]", one note for the rest ("and N
// more: ..."), then "FILE:LINE:COL: note: hint"; at the end the summary
// line, which counts the roots shown (the faults) and the actions their
// consequences touch and, for a source rirevov cannot open, says that
// nothing is compiled; `colour` adds the terminal colours.
class check_text_report final : public check_sink {
   public:
    // The consequences told one by one under their root.
    static constexpr unsigned notes_max = 3;
    check_text_report(vkc_out& out, bool colour, const vkc_check_shown& shown = {},
                      const check_text_style& style = {})
        : out_(out), colour_(colour), shown_(shown), style_(style) {}
    void begin(const check_head& head) override;
    void finding(const check_finding& f) override;
    void consequence(const check_finding& c) override;
    void root_end() override;
    void end(const check_tail& tail) override;
    bool stopped() const override { return out_.failed(); }
    // The findings of the file shown so far.
    uint64_t errors() const { return errors_; }
    uint64_t warnings() const { return warnings_; }

   private:
    vkc_out& out_;
    bool colour_;
    vkc_check_shown shown_;
    check_text_style style_;
    check_hints hints_;
    check_head head_;
    std::string path_;  // head_.path as shown
    uint64_t errors_ = 0, warnings_ = 0;
    uint64_t affected_ = 0;  // actions the consequences touch
    std::string line_;
    std::string told_;  // a deferred message, made
    // The root under way: where it is ("FILE:LINE:COL: " as shown), its
    // code, and its consequences.
    check_finding root_;
    std::string root_place_;
    uint64_t consequences_ = 0;
    uint32_t last_action_ = 0;
    // The consequences not told one by one: their actions and lines.
    uint32_t more_first_action_ = 0, more_last_action_ = 0;
    uint64_t more_first_line_ = 0, more_last_line_ = 0;
    void place(const check_finding& f);
    void message(const check_finding& f);
    check_line_reader lines_;
    check_source_line source_line_;
};

// The JSON object of one file, written as it comes (no trailing newline):
// "path" (and "argument", the SOURCE as given, when the file read has another
// name), "config", "action_count", the "findings" shown as they come, then the
// "actions", "output_size" and the counts. A check that fails part way ends
// the object with its "error" instead (see fail()).
class check_json_report final : public check_sink {
   public:
    explicit check_json_report(vkc_out& out, const vkc_check_shown& shown = {}) : out_(out), shown_(shown) {}
    void begin(const check_head& head) override;
    // A root's object stays open for its "consequences" until root_end().
    void finding(const check_finding& f) override;
    void consequence(const check_finding& c) override;
    void root_end() override;
    void end(const check_tail& tail) override;
    // Ends the object after a failure: after begin(), the findings so far
    // and "error"; before it, {"path", "error"}.
    void fail(const std::string& path, const std::string& error);
    bool stopped() const override { return out_.failed(); }
    // The findings of the file shown so far.
    uint64_t errors() const { return errors_; }
    uint64_t warnings() const { return warnings_; }

   private:
    vkc_out& out_;
    vkc_check_shown shown_;
    check_hints hints_;
    bool begun_ = false;
    bool first_ = true;
    bool first_consequence_ = true;
    uint64_t errors_ = 0, warnings_ = 0;
    std::string s_;
    std::string told_;  // a deferred message, made
};

// The subcommand: checks every source and reports to standard output; the
// exit status (0 no finding reported, 1 a finding reported, 2 a source that
// cannot be read or an output that cannot be written).
int vkc_check_main(const vkc_check_args& args);

// What --help tells about the reports, the codes and the exit status.
std::string vkc_check_help();
