#include "check/vkc_check_queue.h"

#include "vkc_text.h"

void check_queue::add(const check_place& at, check_code code, std::string message, uint32_t action,
                      const std::string_view* verb, const check_fix* fix, check_span related, check_why why) {
    const uint64_t line = at.line;
    if (line > crowded_line_) {
        if (any_left_out_) add_left_out();
        for (left_out& c : crowded_) c = {};
        crowded_line_ = line;
    }
    if (line == crowded_line_) {
        left_out& c = crowded_[static_cast<size_t>(code)];
        if (++c.made > check_per_line_max) {
            if (c.count++ == 0) c.first_action = action;
            c.last_action = action;
            any_left_out_ = true;
            return;
        }
    }
    const check_code_info& info = check_code_of(code);
    check_finding f;
    f.line = line;
    f.column = at.column;
    f.end_line = at.end_line;
    f.end_column = at.end_column;
    f.severity = info.severity;
    f.code = info.name;
    f.id = code;
    f.message = std::move(message);
    f.action = action;
    if (verb) {
        f.has_verb = true;
        f.verb = *verb;
    }
    if (fix) {
        f.has_fix = true;
        f.fix = *fix;
    }
    f.related_line = related.first;
    f.related_end_line = related.last;
    f.cause = why.cause;
    f.cause_line = why.line;
    pending_.push({line, info.rank, seq_++, std::move(f)});
}

void check_queue::add_masked(const check_place& at, check_code code, std::string message) {
    const check_code_info& info = check_code_of(code);
    check_finding f;
    f.line = at.line;
    f.column = at.column;
    f.end_line = at.end_line;
    f.end_column = at.end_column;
    f.severity = info.severity;
    f.code = info.name;
    f.id = code;
    f.message = std::move(message);
    f.masked = true;
    pending_.push({at.line, info.rank, seq_++, std::move(f)});
}

void check_queue::add_left_out() {
    const uint64_t line = crowded_line_;
    any_left_out_ = false;
    crowded_line_ = check_no_line;  // the findings below are not counted again
    for (size_t i = 0; i < check_code_count; ++i) {
        const left_out c = crowded_[i];
        crowded_[i] = {};
        if (c.count == 0) continue;
        std::string m = vkc_num(c.count) + " more " + check_code_of(static_cast<check_code>(i)).name +
                        " findings on this line are left out";
        if (c.first_action != 0)
            m += " (actions #" + vkc_num(c.first_action) + " to #" + vkc_num(c.last_action) + ")";
        m += ": only the first " + vkc_num(check_per_line_max) + " of one code on one line are reported";
        add(line, static_cast<check_code>(i), std::move(m));
    }
    crowded_line_ = line;
}

void check_queue::send_before(uint64_t line) {
    if (any_left_out_ && line > crowded_line_) add_left_out();
    while (!pending_.empty() && pending_.top().line < line) {
        // The top is taken out to be marked; it is not looked at again.
        check_finding& f = const_cast<check_finding&>(pending_.top().f);
        if (!folds_.empty() && !f.masked) fold_into(f, pending_.top().line);
        sink_.finding(f);
        ++sent_;
        pending_.pop();
    }
}

void check_queue::fold_into(check_finding& f, uint64_t line) {
    // The findings go out by line, so a range passed is passed for good.
    size_t gone = 0;
    while (gone < folds_.size() && folds_[gone].last < line) ++gone;
    if (gone > 0) folds_.erase(folds_.begin(), folds_.begin() + static_cast<ptrdiff_t>(gone));
    for (const fold_range& r : folds_)
        if (r.code == f.id && line >= r.first && line <= r.last && (line - r.first) % r.step == 0) {
            f.cause = check_cause::line;
            f.cause_line = r.root;
            return;
        }
}
