#include "check/vkc_check_causes.h"

#include <algorithm>

#include "reader.h"
#include "vkc_text.h"

namespace {

// The faults after which the compile reads other lines than the author
// wrote for the groups.
bool shifts_reading(check_code c) {
    switch (c) {
        case check_code::long_line:
        case check_code::nul:
        case check_code::misaligned:
        case check_code::ctrl_z: return true;
        default: return false;
    }
}

// The codes of the roots a consequence can name by their line
// (check_cause::line): the line faults, a Ctrl-Z, a misaligned group, the
// configuration's numbers.
bool named_by_consequences(check_code c) {
    switch (c) {
        case check_code::long_line:
        case check_code::nul:
        case check_code::no_final_newline:
        case check_code::ctrl_z:
        case check_code::misaligned:
        case check_code::not_a_number:
        case check_code::number_wraps: return true;
        default: return false;
    }
}

}  // namespace

void check_causes::begin(const check_head& head) {
    open_ = false;
    held_.clear();
    pending_.clear();
    masked_waiting_.clear();
    to_.begin(head);
}

void check_causes::finding(const check_finding& f) {
    release_before(f.line);
    if (f.masked) return root(f);
    switch (f.cause) {
        case check_cause::line:
            if (open_ && open_line_ == f.cause_line) return to_.consequence(f);
            for (auto h = held_.rbegin(); h != held_.rend(); ++h)
                if (h->root.line == f.cause_line) return h->consequences.push_back(f);
            if (f.cause_line >= f.line) return pending_.push_back(f);
            // Its root was told before a later fault put the reading out of
            // step again: it is that fault's doing now.
            if (open_) return to_.consequence(f);
            break;
        case check_cause::shift:
            if (open_) return to_.consequence(f);
            break;
        case check_cause::none:
            // Lines after the last group are left over when the reading is
            // out of step.
            if (open_ && f.id == check_code::trailing_lines && !f.masked) return to_.consequence(f);
            // A last group cut short that ends without its LF is one fault.
            if (open_ && open_code_ == check_code::misaligned && f.id == check_code::no_final_newline &&
                f.line < open_line_ + group_lines)
                return to_.consequence(f);
            break;
    }
    root(f);
}

// The faults that can keep the compile from reading a group as laid out:
// those that shift the reading, and the last line's missing LF.
bool masks(check_code c) { return shifts_reading(c) || c == check_code::no_final_newline; }

void check_causes::hold_masked(check_finding f, uint64_t by) {
    f.masked_by = by;
    f.message = "once line " + vkc_num(by) + " is mended: " + f.message;
    held_.push_back({std::move(f), {}});
}

void check_causes::root(const check_finding& f) {
    if (f.masked && !open_) {
        // The fault that masks it is further down its group.
        masked_waiting_.push_back(f);
        return;
    }
    if (shifts_reading(f.id)) {
        close();
        to_.finding(f);
        open_ = true;
        open_line_ = f.line;
        open_code_ = f.id;
        attach_pending(f.line, true);
        for (check_finding& m : masked_waiting_) hold_masked(std::move(m), f.line);
        masked_waiting_.clear();
        return;
    }
    // A root no consequence can name (none is on its line but after it)
    // goes on at once when nothing waits before it.
    if (!open_ && held_.empty() && pending_.empty() && masked_waiting_.empty() && !named_by_consequences(f.id) &&
        !f.masked) {
        to_.finding(f);
        to_.root_end();
        return;
    }
    if (f.masked) return hold_masked(f, open_line_);
    held_.push_back({f, {}});
    held_.back().root.cause = check_cause::none;
    attach_pending(f.line, false);
    if (masks(f.id)) {
        for (check_finding& m : masked_waiting_) hold_masked(std::move(m), f.line);
        masked_waiting_.clear();
    }
}

void check_causes::attach_pending(uint64_t line, bool to_open) {
    size_t kept = 0;
    for (check_finding& c : pending_) {
        if (c.cause_line != line) {
            if (&pending_[kept] != &c) pending_[kept] = std::move(c);
            ++kept;
        } else if (to_open) {
            to_.consequence(c);
        } else {
            held_.back().consequences.push_back(std::move(c));
        }
    }
    pending_.resize(kept);
}

void check_causes::release_before(uint64_t line) {
    // A masked root whose group has passed without the fault that masks it
    // is told as it is.
    while (!masked_waiting_.empty() && masked_waiting_.front().line + 2 * group_lines < line) {
        held_.push_back({std::move(masked_waiting_.front()), {}});
        masked_waiting_.erase(masked_waiting_.begin());
    }
    if (!pending_.empty()) {
        // A consequence whose root's line has passed without that root is a
        // root itself.
        released_.clear();
        size_t kept = 0;
        for (check_finding& c : pending_)
            if (c.cause_line < line) {
                released_.push_back(std::move(c));
            } else {
                if (&pending_[kept] != &c) pending_[kept] = std::move(c);
                ++kept;
            }
        pending_.resize(kept);
        for (check_finding& c : released_) {
            c.cause = check_cause::none;
            root(c);
        }
    }
    // No root is open: the roots held on lines passed can gain nothing more
    // (nor go before a masked root still waiting).
    if (!masked_waiting_.empty()) line = std::min(line, masked_waiting_.front().line);
    if (open_ || held_.empty() || held_.front().root.line >= line) return;
    size_t sent = 0;
    for (; sent < held_.size() && held_[sent].root.line < line; ++sent) {
        to_.finding(held_[sent].root);
        for (const check_finding& c : held_[sent].consequences) to_.consequence(c);
        to_.root_end();
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(sent));
}

void check_causes::close() {
    if (open_) to_.root_end();
    open_ = false;
    for (const held& h : held_) {
        to_.finding(h.root);
        for (const check_finding& c : h.consequences) to_.consequence(c);
        to_.root_end();
    }
    held_.clear();
}

void check_causes::end(const check_tail& tail) {
    release_before(UINT64_MAX);
    close();
    to_.end(tail);
}
