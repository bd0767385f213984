#include "vkc_check.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "compile.h"
#include "convert.h"
#include "vkc_check_source.h"
#include "vkc_text.h"

namespace {

constexpr size_t shown_max = 40;  // bytes of a line quoted in a message

std::string num(uint64_t v) { return std::to_string(v); }

std::string quoted(std::string_view s) { return vkc_quote(s, shown_max); }

std::string_view without_lf(std::string_view s) {
    return !s.empty() && s.back() == '\n' ? s.substr(0, s.size() - 1) : s;
}

std::string lines_text(uint64_t first, uint64_t last) {
    return first == last ? "line " + num(first) : "lines " + num(first) + "-" + num(last);
}

std::string plural(uint64_t n, const char* one, const char* many) {
    return num(n) + " " + (n == 1 ? one : many);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number: digits only, with spaces or tabs around them.
bool plain_number(std::string_view line) {
    line = without_lf(line);
    const size_t a = line.find_first_not_of(" \t");
    if (a == std::string_view::npos) return false;
    const size_t b = line.find_last_not_of(" \t");
    return std::all_of(line.begin() + static_cast<long>(a), line.begin() + static_cast<long>(b) + 1,
                       is_digit);
}

// Whether keeping the first `n` bytes cuts a UTF-8 sequence in two.
bool cuts_utf8(std::string_view s, size_t n) {
    if (s.size() <= n || (static_cast<unsigned char>(s[n]) & 0xC0) != 0x80) return false;
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(s[n - back]);
        if ((c & 0xC0) == 0x80) continue;
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return len > back;
    }
    return false;
}

// Runs of consecutive line ranges five lines apart, each run one entry: a
// source of regular groups takes a few entries, however many actions it has.
class range_runs {
   public:
    void push(uint64_t first, uint64_t last) {
        if (!runs_.empty()) {
            run& r = runs_.back();
            const uint64_t step = 5 * uint64_t{r.count};
            if (first == r.first + step && last == r.last + step) {
                ++r.count;
                return;
            }
        }
        runs_.push_back({first, last, 1});
    }
    // Range k (from 0); k never goes down from one call to the next.
    bool at(uint64_t k, uint64_t* first, uint64_t* last) {
        while (cursor_ < runs_.size() && k >= base_ + runs_[cursor_].count) base_ += runs_[cursor_++].count;
        if (cursor_ == runs_.size()) return false;
        const run& r = runs_[cursor_];
        *first = r.first + 5 * (k - base_);
        *last = r.last + 5 * (k - base_);
        return true;
    }

   private:
    struct run {
        uint64_t first, last;
        uint64_t count;
    };
    std::vector<run> runs_;
    size_t cursor_ = 0;
    uint64_t base_ = 0;
};

// One configuration read, kept for the findings about its line.
struct config_line {
    uint64_t line = 0;
    bool delivered = false;
    bool well_formed = false;
    std::string fault;
    std::string text;  // the line buffer's string after the read (the name stripped)
};

// A compiled action's stored verb, for the duplicate-verb finding.
struct verb_use {
    char verb[verb_field_size];
    uint32_t action;
    uint64_t line;
};

class checker : public pass_observer {
   public:
    checker(const check_source& src, const check_options& opt, check_result& res)
        : src_(src), opt_(opt), res_(res) {}

    void run() {
        uint64_t size;
        auto passes_src = std::make_unique<actsrc>();
        actline_open(passes_src.get(), check_open(src_.path, &size));
        a_ = std::make_unique<check_walker>(src_.path, src_.previous_line.c_str());
        output_file out;
        console con("vkctool", true);
        compile_io io{*passes_src, out, con, opt_.compile, this};
        actfile_passes(io, src_.previous_line.c_str(), cfg_);
        if (passes_src->error) throw check_error("read error");

        file_findings();
        walk_config();
        name_finding();
        if (!count_seen_) {
            config_failed();
        } else {
            number_findings();
            if (!skip_seen_) too_many();
        }
        while (!a_->at_end()) walk_a();
        end_lines();
        ctrl_z_finding();
        duplicate_verbs();
        // In source order; on one line, what the line itself holds comes
        // before what the passes make of it.
        auto rank = [](const check_finding& f) {
            const std::string_view c = f.code;
            return c == "long-line" || c == "nul" || c == "no-final-newline" || c == "ctrl-z" ? 0 : 1;
        };
        std::stable_sort(res_.findings.begin(), res_.findings.end(),
                         [&](const check_finding& x, const check_finding& y) {
                             return x.line != y.line ? x.line < y.line : rank(x) < rank(y);
                         });

        res_.config_read = count_seen_;
        res_.config = cfg_;
        res_.header = skip_seen_;
        res_.action_count = skip_seen_ ? cfg_.ActionCount : 0;
        res_.output_size = out.end();
    }

    // The passes' events.

    void stage(pass_stage s) override {
        if (s == pass_stage::count) {
            count_seen_ = true;
            walk_config();
        } else if (s == pass_stage::skip) {
            skip_seen_ = true;
            b_ = std::make_unique<check_walker>(src_.path, "");
        }
    }

    void read(uint64_t offset, bool well_formed) override {
        if (!skip_seen_) return count_read(offset, well_formed);
        const check_read& r = b_->next();
        expect(r, offset, well_formed);
        if (skip_left_ > 0) {
            --skip_left_;  // the configuration block read again
            return;
        }
        iteration_read(r);
    }

    void window(bool counted) override {
        if (counted) {
            windows_.push(win_first_, win_last_);
            last_counted_first_ = win_first_;
        } else if (win_delivered_ == 5 && !win_fault_.empty()) {
            add(win_first_, check_severity::error, "dropped-group",
                lines_text(win_first_, win_last_) + (win_first_ == win_last_ ? " is" : " are") +
                    " not counted as an action: line " + num(win_fault_line_) + " " + win_fault_);
        } else if (win_delivered_ > 0) {
            const uint64_t n = win_last_ - win_first_ + 1;
            add(win_first_, check_severity::warning, "trailing-lines",
                plural(n, "line", "lines") + " after the last group of five " + (n == 1 ? "is" : "are") +
                    " never compiled (" + lines_text(win_first_, win_last_) + ")");
        }
        win_reads_ = 0;
    }

    void warn(warning w, const char* text, size_t n) override {
        const uint32_t action = ended_ + 1;
        const std::string_view v(text, n);
        if (w == warning::long_verb) {
            const std::string_view kept = v.substr(0, verb_field_size - 1);
            std::string m =
                "verb " + quoted(v) + " is longer than 10 characters; " + quoted(kept) + " is kept";
            if (cuts_utf8(v, kept.size())) m += ", which cuts a UTF-8 character in two";
            add(verb_line_, check_severity::warning, "long-verb", m, action, v);
        } else {
            add(it_first_, check_severity::warning, "invalid-type",
                "type line " + quoted(type_text_) + " begins with neither NOR nor TAL: action #" +
                    num(action) + " " + quoted(v) + " gets type 255",
                action, v);
        }
    }

    void compiled(uint32_t action, uint32_t slot) override {
        uint64_t first = 0, last = 0;
        if (!windows_.at(action - 1, &first, &last) || first != it_first_ || last != it_last_)
            add(it_first_, check_severity::error, "shifted",
                "action #" + num(action) + " is built from " + lines_text(it_first_, it_last_) +
                    ", but was counted from " + lines_text(first, last),
                action);
        verb_use u;
        std::memcpy(u.verb, verb_, sizeof u.verb);
        u.action = action;
        u.line = verb_line_;
        verbs_.push_back(u);
        push_action(action, true, slot);
        ++res_.compiled;
    }

    void abandoned(uint32_t action, bool read_failed, const char* what) override {
        const std::string n = num(action);
        const std::string said =
            std::string(read_failed ? "Can't read " : "Can't write ") + what + " for action #" + n + "!";
        const std::string cause =
            read_failed
                ? "line " + num(it_last_) + " " + it_fault_
                : std::string("its ") + what + " would end past 4 GiB, more than a compiled file can hold";
        add(it_last_, check_severity::error, "abandoned",
            "action #" + n + " is abandoned: " + cause + "; rirevov prints \"" + said + "\"", action);
        push_action(action, false, 0);
        ++res_.abandoned;
    }

   private:
    const check_source& src_;
    const check_options& opt_;
    check_result& res_;
    config_info cfg_{};
    std::unique_ptr<check_walker> a_;  // every read once: pass 1, then on to the end
    std::unique_ptr<check_walker> b_;  // pass 2's reads, from the rewind on
    bool count_seen_ = false;
    bool skip_seen_ = false;
    bool config_walked_ = false;
    config_line conf_[5];

    // The line the last delivered read of walker A stood on, while it lasts.
    uint64_t line_ = 0;
    uint64_t line_chars_ = 0;
    uint32_t line_reads_ = 0;
    bool line_nul_ = false;
    bool line_lone_cr_ = false;
    bool last_lf_ = true;

    // The window of pass 1 under way.
    uint32_t win_reads_ = 0;
    uint32_t win_delivered_ = 0;
    uint64_t win_first_ = 0;
    uint64_t win_last_ = 0;
    uint64_t win_fault_line_ = 0;
    std::string win_fault_;
    uint64_t last_counted_first_ = 0;
    range_runs windows_;  // the counted windows

    // The iteration of pass 2 under way.
    uint32_t skip_left_ = 5;
    uint32_t ended_ = 0;  // iterations ended
    uint32_t it_reads_ = 0;
    uint64_t it_first_ = 0;
    uint64_t it_last_ = 0;
    uint64_t verb_line_ = 0;
    std::string type_text_;
    std::string it_fault_;
    char verb_[verb_field_size] = {};
    std::vector<verb_use> verbs_;

    void add(uint64_t line, check_severity s, const char* code, std::string message, uint32_t action = 0) {
        check_finding f;
        f.line = line;
        f.severity = s;
        f.code = code;
        f.message = std::move(message);
        f.action = action;
        res_.findings.push_back(std::move(f));
    }
    void add(uint64_t line, check_severity s, const char* code, std::string message, uint32_t action,
             std::string_view verb) {
        add(line, s, code, std::move(message), action);
        res_.findings.back().has_verb = true;
        res_.findings.back().verb = verb;
    }

    static void expect(const check_read& r, uint64_t offset, bool well_formed) {
        if (r.offset != offset || r.well_formed != well_formed)
            throw check_error("the file changed while it was read");
    }

    // Walker A: every read of the file once, in order; the line findings.

    const check_read& walk_a() {
        const check_read& r = a_->next();
        if (r.delivered()) {
            if (r.line != line_) {
                end_line();
                line_ = r.line;
                line_chars_ = 0;
                line_reads_ = 0;
                line_nul_ = line_lone_cr_ = false;
            }
            line_chars_ += r.chars - (r.lf ? 1 : 0);
            ++line_reads_;
            line_nul_ = line_nul_ || r.nul;
            line_lone_cr_ = line_lone_cr_ || r.lone_cr;
            last_lf_ = r.lf;
        }
        return r;
    }

    std::string cr_hint() const { return line_lone_cr_ ? " (a CR alone does not end a line)" : ""; }

    void end_line() {
        if (line_ == 0) return;
        if (line_chars_ > text_max)
            add(line_, check_severity::error, "long-line",
                "line is " + num(line_chars_) + " characters long, more than 510: rirevov reads it as " +
                    num(line_reads_) + " lines" + cr_hint());
        if (line_nul_)
            add(line_, check_severity::error, "nul", "line holds a NUL byte: rirevov cannot read it");
    }

    void end_lines() {
        end_line();
        if (line_ != 0 && !last_lf_) {
            const bool cut = a_->ctrl_z() != check_no_offset && a_->ctrl_z_line() == line_;
            add(line_, check_severity::error, "no-final-newline",
                std::string(cut ? "the last line ends at a Ctrl-Z without an LF"
                                : "the last line has no LF") +
                    ": rirevov cannot read it" + cr_hint());
        }
    }

    void walk_config() {
        if (config_walked_) return;
        config_walked_ = true;
        for (config_line& c : conf_) {
            const check_read& r = walk_a();
            if (&c == conf_) a_->strip();  // the list name, stripped as the compiler does
            c.line = r.line;
            c.delivered = r.delivered();
            c.well_formed = r.well_formed;
            c.fault = r.well_formed ? "" : check_read_fault(r);
            c.text = a_->last().text;
        }
    }

    // Pass 1's counting, read by read.

    void count_read(uint64_t offset, bool well_formed) {
        const check_read& r = walk_a();
        expect(r, offset, well_formed);
        if (win_reads_++ == 0) {
            win_first_ = win_last_ = r.line;
            win_delivered_ = 0;
            win_fault_.clear();
        }
        if (!r.delivered()) return;
        ++win_delivered_;
        win_last_ = r.line;
        if (!r.well_formed && win_fault_.empty()) {
            win_fault_line_ = r.line;
            win_fault_ = check_read_fault(r);
        }
    }

    // Pass 2's iterations, read by read.

    void iteration_read(const check_read& r) {
        if (it_reads_ == 0) {
            it_first_ = r.line;
            type_text_ = without_lf(r.text);
        }
        if (it_reads_ == 1 && r.well_formed) {
            verb_line_ = r.line;
            const padded_line line(r.text.data(), r.text.size() - 1);
            actline_verb(line.span(), verb_);
        }
        ++it_reads_;
        it_last_ = r.line;
        it_fault_ = r.well_formed ? "" : check_read_fault(r);
    }

    std::vector<check_action_run>& runs() { return res_.actions; }

    void push_action(uint32_t action, bool compiled, uint32_t slot) {
        ++ended_;
        it_reads_ = 0;
        if (!runs().empty() && compiled) {
            check_action_run& r = runs().back();
            const uint64_t step = 5 * uint64_t{r.count};
            if (r.compiled && action == r.action + r.count && it_first_ == r.first_line + step &&
                it_last_ == r.last_line + step && slot == r.slot + r.count) {
                ++r.count;
                return;
            }
        }
        runs().push_back({action, it_first_, it_last_, compiled, slot, 1});
    }

    // The findings made once the passes are over.

    void file_findings() {
        if (!src_.writable)
            add(0, check_severity::error, "read-only-source",
                "rirevov opens its source for reading and writing and cannot open this file: it prints "
                "\"Can't open " +
                    src_.compiler_name + "!\" and compiles nothing");
        if (!src_.output_warning.empty()) add(0, check_severity::warning, "output-name", src_.output_warning);
    }

    void name_finding() {
        const config_line& c = conf_[0];
        if (c.text.size() <= name_field_size - 1) return;
        const size_t n = name_field_size - 1;
        std::string kept = quoted(std::string_view(c.text).substr(0, n)) + " is kept";
        if (cuts_utf8(c.text, n)) kept += ", which cuts a UTF-8 character in two";
        if (c.delivered)
            add(c.line, check_severity::warning, "long-name",
                "list name is longer than 30 characters; " + kept);
        else
            add(0, check_severity::warning, "long-name",
                "the file is empty, so the list name is the backup name " + quoted(c.text) +
                    " left in the line buffer, longer than 30 characters; " + kept);
    }

    void config_failed() {
        const std::string said = "; rirevov stops with \"Can't read configuration information!\"";
        for (const config_line& c : conf_) {
            if (c.well_formed) continue;
            if (c.delivered) {
                add(c.line, check_severity::error, "unreadable-config",
                    "the configuration block cannot be read: line " + num(c.line) + " " + c.fault + said);
            } else {
                const uint64_t last = c.line - 1;  // every line before the end ended in LF
                add(last, check_severity::error, "unreadable-config",
                    (last == 0 ? std::string("the file has no line")
                               : "the file ends after " + plural(last, "line", "lines")) +
                        ", and the configuration block takes 5" + said);
            }
            return;
        }
    }

    void too_many() {
        const uint32_t limit = opt_.compile.window_limit;
        add(last_counted_first_, check_severity::error, "too-many-actions",
            "action #" + num(uint64_t{limit} + 1) + " is counted here, and a compiled file holds at most " +
                num(limit) + "; rirevov stops with \"Too many actions!\" and writes nothing");
    }

    void number_findings() {
        const uint32_t stored[4] = {cfg_.MinSec, cfg_.MaxSec, cfg_.MinChan, cfg_.MaxChan};
        for (int i = 0; i < 4; ++i) {
            const config_line& c = conf_[i + 1];
            const number_line& n = number_lines[i];
            bool keyword = false;
            for (const range_keyword& k : n.keywords)
                keyword = keyword || (k.word && actline_begins(c.text.c_str(), k.word));
            if (keyword) continue;
            const std::string shown = quoted(without_lf(c.text));
            const std::string field = n.field;
            if (!plain_number(c.text)) {
                add(c.line, check_severity::warning, "not-a-number",
                    field + " " + shown + " is neither a number nor a range keyword; " + num(stored[i]) +
                        " is stored");
            } else if (bool saturated; actline_number(c.text.c_str(), &saturated), saturated) {
                add(c.line, check_severity::warning, "number-wraps",
                    field + " " + shown + " is above 4294967295; " + num(stored[i]) + " is stored");
            } else if (i < 2 && actline_number(c.text.c_str()) > 65535) {
                add(c.line, check_severity::warning, "number-wraps",
                    field + " " + shown + " is above 65535; it is stored modulo 65536, as " + num(stored[i]));
            }
        }
        auto order = [&](int lo, int hi) {
            if (stored[lo] <= stored[hi]) return;
            add(conf_[lo + 1].line, check_severity::warning, "bounds-order",
                std::string(number_lines[lo].field) + " " + num(stored[lo]) + " is above " +
                    number_lines[hi].field + " " + num(stored[hi]) + " (line " + num(conf_[hi + 1].line) +
                    "); both are stored as they are");
        };
        order(0, 1);
        order(2, 3);
    }

    void ctrl_z_finding() {
        const uint64_t z = a_->ctrl_z();
        if (z == check_no_offset || z + 1 >= a_->size()) return;
        add(a_->ctrl_z_line(), check_severity::warning, "ctrl-z",
            "the input ends at a Ctrl-Z; the " + plural(a_->size() - z - 1, "byte", "bytes") +
                " after it are ignored");
    }

    void duplicate_verbs() {
        std::stable_sort(verbs_.begin(), verbs_.end(), [](const verb_use& x, const verb_use& y) {
            return std::memcmp(x.verb, y.verb, sizeof x.verb) < 0;
        });
        for (size_t i = 0, j; i < verbs_.size(); i = j) {
            const verb_use& first = verbs_[i];
            for (j = i + 1;
                 j < verbs_.size() && std::memcmp(verbs_[j].verb, first.verb, sizeof first.verb) == 0; ++j) {
                const verb_use& u = verbs_[j];
                const std::string_view v(u.verb, std::strlen(u.verb));
                add(u.line, check_severity::warning, "duplicate-verb",
                    "verb " + quoted(v) + " of action #" + num(u.action) + " is also the verb of action #" +
                        num(first.action) + ", line " + num(first.line),
                    u.action, v);
            }
        }
        verbs_.clear();
        verbs_.shrink_to_fit();
    }
};

}  // namespace

size_t check_result::count(check_severity s) const {
    return static_cast<size_t>(std::count_if(findings.begin(), findings.end(),
                                             [s](const check_finding& f) { return f.severity == s; }));
}

check_result vkc_check(const std::string& given, const check_options& opt) {
    const check_source src = check_locate(given);
    check_result res;
    res.path = src.path;
    checker c(src, opt, res);
    c.run();
    return res;
}
