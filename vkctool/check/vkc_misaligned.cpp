#include "check/vkc_misaligned.h"

#include <algorithm>

#include "convert.h"
#include "vkc_text.h"

bool misaligned_type_line(const padded_span& line) {
    // actline_type gives action_other for anything but NOR and TAL.
    return actline_type(line) != action_other;
}

namespace {

std::string lines_off(uint32_t n) { return n == 1 ? "one line" : vkc_num(n) + " lines"; }

}  // namespace

std::string misaligned_message(const misaligned_finding& f) {
    std::string m = f.lines == 1 ? "a line is" : vkc_num(f.lines) + " lines are";
    if (f.last_group) {
        const uint64_t held = f.before_line - f.line;
        return m + " missing from the last group, " +
               (held == 1 ? "line " + vkc_num(f.line) : "lines " + vkc_num(f.line) + "-" + vkc_num(f.before_line - 1)) +
               ": it holds " + lines_off(static_cast<uint32_t>(held)) + " of five, which are never compiled";
    }
    m += f.missing ? " missing" : " extra";
    m += " between lines " + vkc_num(f.after_line) + " and " + vkc_num(f.before_line) + ": from line " +
         vkc_num(f.line) + " on ";
    if (f.offset == 0) return m + "the actions are read in line again";
    m += "every action is read ";
    m += f.offset <= 2 ? lines_off(f.offset) + " late" : lines_off(group_lines - f.offset) + " early";
    m += ": ";
    if (f.more) m += "more than ";
    const bool one = f.shifted == 1 && !f.more;
    m += vkc_num(f.shifted) + (one ? " action gets a " : " actions get a ") + group_line_names[f.offset] +
         (one ? " as its type" : " as their type");
    return m;
}

misaligned_tracker::misaligned_tracker(misaligned_sink& sink, uint64_t groups_line)
    : sink_(sink), groups_line_(groups_line), real_line_(groups_line - 1) {}

bool misaligned_tracker::type_at(int64_t pos) const {
    return pos >= 0 && pos < fed_ && types_[static_cast<uint64_t>(pos) % window];
}

uint64_t misaligned_tracker::line_at(int64_t pos) const {
    return pos < 0 ? groups_line_ - 1 : lines_[static_cast<uint64_t>(pos) % window];
}

void misaligned_tracker::line(uint64_t number, bool type_line) {
    lines_[static_cast<uint64_t>(fed_) % window] = number;
    types_[static_cast<uint64_t>(fed_) % window] = type_line;
    ++fed_;
    judge(false);
    send_early();
}

void misaligned_tracker::group(uint64_t first, unsigned types) {
    for (unsigned k = 0; k < group_lines; ++k) {
        lines_[static_cast<uint64_t>(fed_) % window] = first + k;
        types_[static_cast<uint64_t>(fed_) % window] = (types >> k) & 1;
        ++fed_;
    }
    judge(false);
    send_early();
}

void misaligned_tracker::end() {
    judge(true);
    close(fed_);
    // Where the last group began, fewer than five lines remain.
    const int64_t left = fed_ - base_;
    if (base_ >= 0 && left >= 1 && left < group_lines && type_at(base_)) {
        misaligned_finding f;
        f.line = f.after_line = line_at(base_);
        f.before_line = line_at(fed_ - 1) + 1;
        f.missing = true;
        f.lines = static_cast<uint32_t>(group_lines - left);
        f.first_action = static_cast<uint64_t>(base_ / group_lines) + 1;
        f.last_group = true;
        sink_.found(f);
    }
}

// Decides where the group after the one at base_ begins, once the lines up
// to two groups beyond any place it may begin are known (or the source ended).
void misaligned_tracker::judge(bool at_end) {
    for (;;) {
        const int64_t expected = base_ + group_lines;
        if (expected >= fed_ || (!at_end && fed_ < base_ + 15)) return;
        if (type_at(expected)) {
            real(expected);
            continue;
        }
        int64_t next = -1;
        for (int64_t d = 1; d < 10 && next < 0; ++d)
            if (type_at(base_ + d)) next = base_ + d;
        if (next >= 0 && type_at(next + group_lines)) {
            report(base_, next);
            real(next);
        } else {
            base_ = expected;  // an odd type line: the groups go on as they were
        }
    }
}

// A real group begins at `pos`.
void misaligned_tracker::real(int64_t pos) {
    base_ = pos;
    real_line_ = line_at(pos);
}

void misaligned_tracker::report(int64_t base, int64_t next) {
    // `base` is where the last group began, or would have: after odd type
    // lines the damage may lie anywhere from the last real group on.
    const int64_t d = next - base;
    misaligned_finding f;
    f.after_line = real_line_;
    f.before_line = line_at(next);
    f.missing = d < group_lines || 2 * group_lines - d < d - group_lines;
    f.lines = static_cast<uint32_t>(d < group_lines ? group_lines - d
                                    : f.missing     ? 2 * group_lines - d
                                                    : d - group_lines);
    f.offset = static_cast<uint32_t>((group_lines - next % group_lines) % group_lines);
    // The first window after where the last group began: it already begins
    // off, or, when the groups line up with the windows again, the one at
    // `next`. (After odd type lines, the nearest place the damage may be.)
    const int64_t from = f.offset == 0 ? next : base < 0 ? 0 : (base / group_lines + 1) * group_lines;
    close(from);
    f.line = line_at(from);
    f.first_action = static_cast<uint64_t>(from / group_lines) + 1;
    if (f.offset == 0) {
        sink_.found(f);
        return;
    }
    pending_ = f;
    open_from_ = from;
    open_ = true;
}

// Sends the open finding without its count once more than
// misaligned_count_max windows are known to be read off: those that begin up
// to where the last group began (no later finding can begin before it) and
// are complete.
void misaligned_tracker::send_early() {
    if (!open_ || base_ < open_from_) return;
    const int64_t begun = (base_ - open_from_) / group_lines + 1;
    const int64_t complete = (fed_ - open_from_) / group_lines;
    if (std::min(begun, complete) <= static_cast<int64_t>(misaligned_count_max)) return;
    open_ = false;
    pending_.shifted = misaligned_count_max;
    pending_.more = true;
    sink_.found(pending_);
}

// The open finding's windows end before `boundary`: those complete by then.
void misaligned_tracker::close(int64_t boundary) {
    if (!open_) return;
    open_ = false;
    const int64_t begun =
        (boundary - open_from_ + group_lines - 1) / group_lines;  // windows that begin before it
    const int64_t complete = (fed_ - open_from_) / group_lines;   // windows the source holds
    const int64_t n = begun < complete ? begun : complete;
    pending_.shifted = static_cast<uint32_t>(n);
    if (n > 0) pending_.last_line = line_at(open_from_ + group_lines * (n - 1));
    sink_.found(pending_);
}
