#include "check/vkc_check_queue.h"

#include <cstring>

#include "vkc_text.h"

bool check_queue::left_out_on(uint64_t line, check_code code, uint32_t action) {
    if (line > crowded_line_) {
        if (any_left_out_) add_left_out();
        crowded_line_ = line;  // the counts of an earlier line are let go as each code comes
    }
    if (line != crowded_line_) return false;
    left_out& c = crowded_[static_cast<size_t>(code)];
    if (c.line != line) c = {line, 0, 0, 0, 0};
    if (++c.made <= check_per_line_max) return false;
    if (c.count++ == 0) c.first_action = action;
    c.last_action = action;
    any_left_out_ = true;
    return true;
}

check_queue::pending check_queue::made(const check_place& at, check_code code) {
    pending p;
    p.line = at.line;
    p.seq = seq_++;
    p.column = at.column;
    p.end_line = at.end_line;
    p.end_column = at.end_column;
    p.related_line = p.related_end_line = 0;
    p.cause_line = 0;
    p.action = p.first_action = 0;
    p.rest = 0;
    p.rank = check_code_of(code).rank;
    p.id = code;
    p.cause = check_cause::none;
    p.deferred = p.masked = p.has_verb = false;
    p.verb_len = 0;
    return p;
}

check_queue::rest& check_queue::rest_of(pending& p) {
    if (p.rest == 0) {
        if (free_rests_.empty()) {
            rests_.emplace_back();
            p.rest = static_cast<uint32_t>(rests_.size());
        } else {
            p.rest = free_rests_.back() + 1;
            free_rests_.pop_back();
        }
    }
    return rests_[p.rest - 1];
}

void check_queue::push(const pending& p) {
    // Findings mostly come in the order they go out: those wait in a plain
    // line, the others in the heap.
    if (heap_.empty() && (fifo_.empty() || !(fifo_.back() > p)))
        fifo_.push_back(p);
    else
        heap_.push(p);
}

void check_queue::add(const check_place& at, check_code code, std::string message, uint32_t action,
                      const std::string_view* verb, const check_fix* fix, check_span related, check_why why) {
    if (left_out_on(at.line, code, action)) return;
    pending p = made(at, code);
    p.action = action;
    p.related_line = related.first;
    p.related_end_line = related.last;
    p.cause = why.cause;
    p.cause_line = why.line;
    p.has_verb = verb != nullptr;
    const bool verb_inline = verb && verb->size() <= sizeof p.verb;
    if (verb_inline) {
        p.verb_len = static_cast<uint8_t>(verb->size());
        std::memcpy(p.verb, verb->data(), verb->size());
    }
    if (!message.empty() || (verb && !verb_inline) || fix) {
        rest& r = rest_of(p);
        r.message = std::move(message);
        r.has_verb = verb && !verb_inline;
        if (r.has_verb) r.verb = *verb;
        r.has_fix = fix != nullptr;
        if (fix) r.fix = *fix;
    }
    push(p);
}

void check_queue::add_verb_twice(const check_place& at, uint32_t action, std::string_view verb,
                                 uint32_t first_action, uint64_t first_line, check_why why) {
    if (left_out_on(at.line, check_code::duplicate_verb, action)) return;
    pending p = made(at, check_code::duplicate_verb);
    p.deferred = true;
    p.action = action;
    p.first_action = first_action;
    p.related_line = p.related_end_line = first_line;
    p.cause = why.cause;
    p.cause_line = why.line;
    p.has_verb = true;
    if (verb.size() <= sizeof p.verb) {
        p.verb_len = static_cast<uint8_t>(verb.size());
        std::memcpy(p.verb, verb.data(), verb.size());
    } else {
        rest& r = rest_of(p);
        r.has_verb = true;
        r.verb = verb;
    }
    push(p);
}

void check_queue::add_masked(const check_place& at, check_code code, std::string message, check_span related) {
    pending p = made(at, code);
    p.related_line = related.first;
    p.related_end_line = related.last;
    p.masked = true;
    if (!message.empty()) rest_of(p).message = std::move(message);
    push(p);
}

const check_finding& check_queue::sent_finding(pending& p) {
    const check_code_info& info = check_code_of(p.id);
    check_finding& f = sent_;
    f.line = p.line;
    f.column = p.column;
    f.end_line = p.end_line;
    f.end_column = p.end_column;
    f.severity = info.severity;
    f.code = info.name;
    f.id = p.id;
    f.deferred = p.deferred;
    f.first_action = p.first_action;
    f.action = p.action;
    f.has_verb = p.has_verb;
    f.related_line = p.related_line;
    f.related_end_line = p.related_end_line;
    f.cause = p.cause;
    f.cause_line = p.cause_line;
    f.masked = p.masked;
    f.masked_by = 0;
    if (f.has_fix) {
        f.has_fix = false;
        f.fix = {};
    }
    if (p.rest == 0) {
        f.message.clear();
        f.verb.assign(p.verb, p.verb_len);
        return f;
    }
    // The rest's strings are swapped in; what they held goes back with it.
    rest& r = rests_[p.rest - 1];
    f.message.swap(r.message);
    r.message.clear();
    if (r.has_verb)
        f.verb.swap(r.verb);
    else
        f.verb.assign(p.verb, p.verb_len);
    if (r.has_fix) {
        f.has_fix = true;
        f.fix = std::move(r.fix);
    }
    r.has_verb = r.has_fix = false;
    free_rests_.push_back(p.rest - 1);
    return f;
}

void check_queue::add_left_out() {
    const uint64_t line = crowded_line_;
    any_left_out_ = false;
    crowded_line_ = check_no_line;  // the findings below are not counted again
    for (size_t i = 0; i < check_code_count; ++i) {
        const left_out c = crowded_[i];
        crowded_[i] = {};
        if (c.line != line || c.count == 0) continue;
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
        pending& next = const_cast<pending&>(from_fifo ? fifo_.front() : heap_.top());
        if (next.line >= line) break;
        // It is taken out to be marked; it is not looked at again.
        if (!folds_.empty() && !next.masked) fold_into(next);
        sink_.finding(sent_finding(next));
        ++sent_count_;
        if (from_fifo)
            fifo_.pop_front();
        else
            heap_.pop();
    }
}

void check_queue::fold_into(pending& p) {
    // The findings go out by line, so a range passed is passed for good.
    const uint64_t line = p.line;
    size_t gone = 0;
    while (gone < folds_.size() && folds_[gone].last < line) ++gone;
    if (gone > 0) folds_.erase(folds_.begin(), folds_.begin() + static_cast<ptrdiff_t>(gone));
    for (const fold_range& r : folds_)
        if (r.code == p.id && line >= r.first && line <= r.last && (line - r.first) % r.step == 0) {
            p.cause = check_cause::line;
            p.cause_line = r.root;
            return;
        }
}
