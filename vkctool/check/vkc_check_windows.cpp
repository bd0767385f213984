#include "check/vkc_check_windows.h"

#include "check/vkc_check_text.h"

void check_windows::window(const pass1_window& w) {
    const bool dropped = !w.counted && w.delivered == group_lines && w.fault != actline_fault::none;
    const bool inside = dropped && w.first_line == w.last_line;
    // Windows that all lie inside one over-long line are told as one
    // finding: a line of n bytes holds some n / 2,555 of them.
    if (inside && same_line_.count > 0 && same_line_.line == w.first_line) {
        ++same_line_.count;
        return;
    }
    end_same_line();
    if (w.counted) {
        push(w.first_line, w.last_line, 1);
        last_counted_first_ = w.first_line;
    } else if (inside) {
        same_line_ = {w.first_line, 1, w.fault_line, w.fault};
    } else if (dropped) {
        notes_.push_back({note::dropped, w.first_line, w.last_line, w.fault_line, w.fault, 1});
    } else if (w.delivered > 0) {
        trailing_first_ = w.first_line;
        notes_.push_back({note::trailing, w.first_line, w.last_line, 0, actline_fault::none, 1});
    }
}

void check_windows::windows(uint64_t count, uint64_t first_line) {
    end_same_line();
    push(first_line, first_line + 4, count);
    last_counted_first_ = first_line + group_lines * (count - 1);
}

void check_windows::push(uint64_t first, uint64_t last, uint64_t count) {
    if (!runs_.empty()) {
        run& r = runs_.back();
        const uint64_t step = group_lines * uint64_t{r.count};
        if (first == r.first + step && last == r.last + step) {
            r.count += count;
            return;
        }
    }
    runs_.push_back({first, last, count});
}

bool check_windows::counted(uint64_t k, uint64_t* first, uint64_t* last) {
    while (cursor_ < runs_.size() && k >= base_ + runs_[cursor_].count) base_ += runs_[cursor_++].count;
    if (cursor_ == runs_.size()) return false;
    const run& r = runs_[cursor_];
    *first = r.first + group_lines * (k - base_);
    *last = r.last + group_lines * (k - base_);
    return true;
}

void check_windows::end_same_line() {
    if (same_line_.count == 0) return;
    notes_.push_back(
        {note::inside, same_line_.line, same_line_.line, same_line_.fault_line, same_line_.fault, same_line_.count});
    same_line_.count = 0;
}

void check_windows::tell_notes(uint64_t line, check_queue& q) {
    for (; told_ < notes_.size() && notes_[told_].line <= line; ++told_) {
        const note& n = notes_[told_];
        if (n.kind == note::inside) {
            std::string m = "line " + vkc_num(n.line) + " is not counted as an action: line " +
                            vkc_num(n.fault_line) + " " + check_fault_text(n.fault);
            if (n.count > 1) m += " (" + vkc_num(n.count) + " groups of five reads inside it, none counted)";
            q.add(n.line, check_code::dropped_group, std::move(m), 0, nullptr, nullptr, {},
                  check_why::root_on(n.fault_line));
        } else if (n.kind == note::dropped) {
            q.add(n.line, check_code::dropped_group,
                  check_lines_text(n.line, n.last) + " are not counted as an action: line " + vkc_num(n.fault_line) +
                      " " + check_fault_text(n.fault),
                  0, nullptr, nullptr, {}, check_why::root_on(n.fault_line));
        } else {
            const uint64_t k = n.last - n.line + 1;
            q.add(n.line, check_code::trailing_lines,
                  check_plural(k, "line", "lines") + " after the last group of five " + (k == 1 ? "is" : "are") +
                      " never compiled (" + check_lines_text(n.line, n.last) + ")");
        }
    }
}
