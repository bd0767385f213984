#include "check/vkc_check_facts.h"

#include <algorithm>
#include <cstring>

#include "check/vkc_check_text.h"

namespace {

// The string a read left in the line buffer, without its LF.
padded_span without_lf(const padded_span& t) {
    return t.size() > 0 && t.data()[t.size() - 1] == '\n' ? t.prefix(t.size() - 1) : t;
}

// The bytes a read delivered are the file's from its beginning: no CR but
// the one before its LF, no NUL.
bool as_in_file(const actline_event& e) {
    const uint64_t crs = e.end - e.begin - e.chars;
    return !e.lone_cr && !e.nul && (crs == 0 || (crs == 1 && e.lf));
}

}  // namespace

const check_fact_reads* check_facts::reads_of(uint32_t action) const {
    const auto it = std::lower_bound(irregular.begin(), irregular.end(), action,
                                     [](const check_fact_reads& r, uint32_t a) { return r.action < a; });
    return it != irregular.end() && it->action == action ? &*it : nullptr;
}

std::string_view check_facts::delivered(const check_fact_read& r, std::string_view file) const {
    if (r.text != check_fact_none) return std::string_view(texts).substr(r.text, r.chars);
    if (r.begin >= file.size()) return {};
    return file.substr(static_cast<size_t>(r.begin), r.chars);
}

std::string check_facts::verb(uint32_t action) const {
    const check_fact_action& a = actions[action - 1];
    return std::string(a.verb, strnlen(a.verb, sizeof a.verb));
}

void check_facts::clear() {
    *this = check_facts();
}

void check_facts::config(const actline_event& e) {
    if (config_reads_++ == 0) name_read.assign(check_without_lf({e.text.data(), e.text.size()}));
}

void check_facts::begin(uint32_t) {
    active_ = true;
    irregular_ = false;
    said_cut_ = false;
    now_ = check_fact_reads{};
    made_ = check_fact_action{};
}

void check_facts::read(const actline_event& e) {
    const bool line_begins = after_lf_;
    after_lf_ = e.lf;
    if (!active_ || now_.n >= group_lines) return;
    check_fact_read& r = now_.reads[now_.n];
    r.line = e.line;
    r.begin = e.begin;
    r.end = e.end;
    const padded_span text = without_lf(e.text);
    r.chars = e.chars == 0 ? 0 : static_cast<uint32_t>(text.size());
    r.text = check_fact_none;
    const bool in_file = as_in_file(e);
    if (!in_file && now_.n < 2 && texts.size() < check_fact_none - line_max) {
        r.text = static_cast<uint32_t>(texts.size());
        texts.append(text.data(), r.chars);
    }
    // In step: the next line, read whole.
    const bool next = now_.n == 0 ? line_begins
                                  : e.line == now_.reads[0].line + now_.n && e.begin == now_.reads[now_.n - 1].end;
    if (!(next && e.well_formed && e.lf && in_file)) irregular_ = true;
    // What the conversions make of it, for an action that is abandoned
    // before it stores anything.
    if (e.chars > 0) {
        const padded_span t = text;
        if (now_.n == 0) {
            made_.type = actline_type(t);
        } else if (now_.n == 1) {
            char v[verb_field_size];
            if (actline_verb(t, v)) made_.flags |= fact_verb_cut;
            std::memcpy(made_.verb, v, sizeof made_.verb);
        } else {
            const padded_line kept(t.data(), t.size());
            const uint16_t n = actline_text(kept.span());
            made_.length[now_.n - 2] = n;
            if (n == 0 && t.size() > 0) made_.flags |= fact_empty_text << (now_.n - 2);
        }
    }
    ++now_.n;
}

void check_facts::said(msg id) {
    if (active_ && id == msg::long_verb) said_cut_ = true;
}

void check_facts::ended(uint32_t action, const action_data* a) {
    active_ = false;
    now_.action = action;
    if (a) {
        check_fact_action f;
        f.type = a->Type;
        std::memcpy(f.verb, a->Verb, sizeof f.verb);
        f.flags = said_cut_ ? fact_verb_cut : 0;
        const uint16_t lengths[3] = {a->ResponseLength, a->SingularLength, a->PluralLength};
        for (unsigned k = 0; k < 3; ++k) {
            f.length[k] = lengths[k];
            if (lengths[k] == 0 && now_.reads[k + 2].chars > 0) f.flags |= fact_empty_text << k;
        }
        actions.push_back(f);
    } else {
        actions.push_back(made_);
    }
    if (irregular_ || now_.n < group_lines) irregular.push_back(now_);
}

void check_facts::group(const pass2_group& g) {
    after_lf_ = true;
    check_fact_action f;
    f.type = g.record.Type;
    std::memcpy(f.verb, g.record.Verb, sizeof f.verb);
    const uint16_t lengths[3] = {g.record.ResponseLength, g.record.SingularLength, g.record.PluralLength};
    for (unsigned k = 0; k < 3; ++k) {
        f.length[k] = lengths[k];
        if (lengths[k] == 0 && g.lines[k + 2].size() > 0) f.flags |= fact_empty_text << k;
    }
    actions.push_back(f);
}
