#include "check/vkc_check_queue.h"

#include "vkc_text.h"

bool check_queue::left_out_on(uint64_t line, check_code code, uint32_t action) {
    if (line > crowded_line_) {
        if (any_left_out_) add_left_out();
        for (left_out& c : crowded_) c = {};
        crowded_line_ = line;
    }
    if (line != crowded_line_) return false;
    left_out& c = crowded_[static_cast<size_t>(code)];
    if (++c.made <= check_per_line_max) return false;
    if (c.count++ == 0) c.first_action = action;
    c.last_action = action;
    any_left_out_ = true;
    return true;
}

check_finding& check_queue::made(const check_place& at, check_code code) {
    const check_code_info& info = check_code_of(code);
    made_ = check_finding{};
    check_finding& f = made_;
    f.line = at.line;
    f.column = at.column;
    f.end_line = at.end_line;
    f.end_column = at.end_column;
    f.severity = info.severity;
    f.code = info.name;
    f.id = code;
    return f;
}

void check_queue::push() {
    pending p{made_.line, check_code_of(made_.id).rank, seq_++, std::move(made_)};
    // Findings mostly come in the order they go out: those wait in a plain
    // line, the others in the heap.
    if (heap_.empty() && (fifo_.empty() || !(fifo_.back() > p)))
        fifo_.push_back(std::move(p));
    else
        heap_.push(std::move(p));
}

void check_queue::add(const check_place& at, check_code code, std::string message, uint32_t action,
                      const std::string_view* verb, const check_fix* fix, check_span related, check_why why) {
    if (left_out_on(at.line, code, action)) return;
    check_finding& f = made(at, code);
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
    push();
}

void check_queue::add_verb_twice(const check_place& at, uint32_t action, std::string_view verb,
                                 uint32_t first_action, uint64_t first_line, check_why why) {
    if (left_out_on(at.line, check_code::duplicate_verb, action)) return;
    check_finding& f = made(at, check_code::duplicate_verb);
    f.deferred = true;
    f.action = action;
    f.has_verb = true;
    f.verb = verb;
    f.first_action = first_action;
    f.related_line = f.related_end_line = first_line;
    f.cause = why.cause;
    f.cause_line = why.line;
    push();
}

void check_queue::add_masked(const check_place& at, check_code code, std::string message, check_span related) {
    check_finding& f = made(at, code);
    f.message = std::move(message);
    f.related_line = related.first;
    f.related_end_line = related.last;
    f.masked = true;
    push();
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
    for (;;) {
        // The next finding in order: the front of the line or the top of the heap.
        const bool from_fifo = !fifo_.empty() && (heap_.empty() || !(fifo_.front() > heap_.top()));
        if (!from_fifo && heap_.empty()) break;
        const pending& next = from_fifo ? fifo_.front() : heap_.top();
        if (next.line >= line) break;
        // It is taken out to be marked; it is not looked at again.
        check_finding& f = const_cast<check_finding&>(next.f);
        if (!folds_.empty() && !f.masked) fold_into(f, next.line);
        sink_.finding(f);
        ++sent_;
        if (from_fifo)
            fifo_.pop_front();
        else
            heap_.pop();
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
