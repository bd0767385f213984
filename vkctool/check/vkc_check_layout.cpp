#include "check/vkc_check_layout.h"

#include <algorithm>
#include <cstring>

#include "check/vkc_check_text.h"
#include "check/vkc_misaligned.h"
#include "convert.h"
#include "records.h"

void check_layout::start(uint64_t line) {
    started_ = true;
    next_first_ = line;
    last_line_ = line - 1;
}

void check_layout::line(uint64_t line, uint64_t begin, const padded_span& text, bool whole, check_queue& q) {
    if (!started_ || line <= last_line_) return;
    last_line_ = line;
    kept& k = lines_[line % ring];
    k.line = line;
    k.begin = begin;
    k.type_line = misaligned_type_line(text);
    k.whole = whole;
    k.seen = 0;
    const std::string_view t = check_without_lf({text.data(), text.size()});
    k.verb_bytes = static_cast<uint32_t>(std::min<size_t>(t.size(), UINT32_MAX));
    k.shown_len = static_cast<uint8_t>(std::min(t.size(), sizeof k.shown));
    std::memcpy(k.shown, t.data(), k.shown_len);
    decide(false, q);
    // The compile is done with a group once the stream is two groups past it
    // (an iteration reads at most its five lines, each perhaps in several
    // reads); the lines stay in the ring until then.
    if (line > 2 * group_lines) judge(line - 2 * group_lines, q);
}

void check_layout::group(uint64_t first, uint64_t type_begin, uint64_t verb_begin, unsigned types,
                         check_queue& q) {
    if (!started_ || first <= last_line_) return;
    for (unsigned j = 0; j < group_lines; ++j) {
        kept& k = lines_[(first + j) % ring];
        k.line = first + j;
        k.begin = j == 0 ? type_begin : j == 1 ? verb_begin : 0;
        k.type_line = (types >> j) & 1;
        k.whole = true;
        k.seen = j == 0 ? seen::type : j == 1 ? seen::verb : 0;
        k.verb_bytes = 0;
        k.shown_len = 0;
    }
    last_line_ = first + group_lines - 1;
    decide(false, q);
    if (last_line_ > 2 * group_lines) judge(last_line_ - 2 * group_lines, q);
}

void check_layout::mark(uint64_t line, uint64_t begin, seen s) {
    kept& k = lines_[line % ring];
    if (k.line == line && k.begin == begin) k.seen |= s;
}

void check_layout::decide(bool at_end, check_queue& q) {
    auto type_at = [&](uint64_t l) {
        const kept* k = at(l);
        return k && k->type_line;
    };
    while (next_first_ != 0 && (at_end ? next_first_ <= last_line_ : last_line_ >= next_first_ + group_lines + 1)) {
        const uint64_t s = next_first_;
        unsigned n = group_lines;
        // The next group's type line one line early or late, where it is not
        // in its place: a line was lost or added in this group.
        if (!type_at(s + group_lines)) {
            if (type_at(s + group_lines - 1))
                n = group_lines - 1;
            else if (type_at(s + group_lines + 1))
                n = group_lines + 1;
        }
        // A group whose type and verb lines pass 2 has read as such already
        // has nothing masked: judging it is skipped.
        const kept* type = at(s);
        const kept* verb = at(s + 1);
        const bool read = n == group_lines && type && verb && (type->seen & seen::type) && (verb->seen & seen::verb);
        starts_[groups_ % starts_ring] = {s, n, read};
        ++groups_;
        next_first_ = s + n;
        // A group falling out of the ring is judged now.
        if (groups_ - judged_ > starts_ring - 1) judge_group(starts_[judged_++ % starts_ring], q);
    }
}

bool check_layout::role_of(uint64_t line, uint64_t begin, unsigned offset) const {
    const kept* k = at(line);
    if (!k) return true;                  // not known: taken as the author's
    if (k->begin != begin) return false;  // a later read of a long line
    for (uint64_t i = groups_; i > 0 && groups_ - i < starts_ring; --i) {
        const laid_group& g = starts_[(i - 1) % starts_ring];
        if (line >= g.first && line < g.first + g.lines) return line - g.first == offset;
        if (line >= g.first + g.lines) break;
    }
    if (line >= next_first_) {
        const uint64_t d = line - next_first_;
        return d < group_lines - 1 ? d == offset : true;
    }
    return true;
}

uint64_t check_layout::next_group_after(uint64_t line, uint64_t first) const {
    for (uint64_t i = groups_; i > 0 && groups_ - i < starts_ring; --i) {
        const laid_group& g = starts_[(i - 1) % starts_ring];
        if (line >= g.first && line < g.first + g.lines) return g.first + g.lines;
    }
    if (line >= next_first_ && next_first_ != 0) return next_first_ + group_lines;
    if (line < first) return first;
    return first + group_lines * ((line - first) / group_lines + 1);
}

void check_layout::judge(uint64_t before, check_queue& q) {
    while (judged_ < groups_) {
        const laid_group& g = starts_[judged_ % starts_ring];
        if (g.first + g.lines > before) break;
        if (!g.read) judge_group(g, q);
        ++judged_;
    }
}

void check_layout::judge_group(const laid_group& g, check_queue& q) {
    // Only a group of five lines is read as laid out; in one with a line
    // lost or added, which line is which is not known.
    if (g.lines != group_lines || !at(g.first + group_lines - 1)) return;
    const kept* type = at(g.first);
    if (type && type->whole && !(type->seen & seen::type) && !type->type_line)
        q.add_masked(g.first, check_code::invalid_type,
                     check_invalid_type_text(std::string_view(type->shown, type->shown_len)) +
                         ": its action gets type " + vkc_num(action_other));
    const kept* verb = at(g.first + 1);
    if (!verb || !verb->whole || (verb->seen & seen::verb)) return;
    const std::string_view v(verb->shown, verb->shown_len);
    if (verb->verb_bytes > verb_field_size - 1)
        q.add_masked({g.first + 1, verb_field_size, g.first + 1, verb->verb_bytes + 1ull}, check_code::long_verb,
                     check_long_verb_message(v));
    // A verb an action the compile built from the author's lines used
    // before: the compile will say so once it reads this group.
    char stored[verb_field_size];
    const padded_line line(v.data(), v.size());
    actline_verb(line.span(), stored);
    vkc_verb_use first{};
    if (verbs_ && stored[0] != '\0' && verbs_->find(stored, &first) && first.line < g.first + 1 &&
        (!own_ || own_(first.line))) {
        const std::string_view kept(stored, std::strlen(stored));
        std::string m = "verb ";
        vkc_quote_utf8_to(m, kept, check_shown_max);
        m += " is also the verb of action #" + vkc_num(first.action) + ", line " + vkc_num(first.line);
        q.add_masked({g.first + 1, 1, g.first + 1, kept.size() + 1}, check_code::duplicate_verb, std::move(m),
                     {first.line, first.line});
    }
}

void check_layout::end(check_queue& q) {
    if (!started_) return;
    decide(true, q);
    judge(UINT64_MAX, q);
}
