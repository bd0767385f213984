#include "lsp/vkc_lsp_roles.h"

#include <algorithm>
#include <cstring>

#include "convert.h"
#include "reader.h"
#include "records.h"
#include "vkc_text.h"

namespace {

// The legend's indexes.
enum tok : uint64_t { t_namespace, t_number, t_keyword, t_function, t_string, t_enum_member, t_comment };
constexpr uint64_t m_declaration = 1, m_deprecated = 2, m_readonly = 4;

// The line's bytes without a CR that ends it.
std::string_view body(const lsp_text& t, size_t i) {
    std::string_view l = t.line(i);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
}

// Where line i (from 0) begins in the text.
uint64_t line_start(const lsp_text& t, size_t i) {
    return static_cast<uint64_t>(t.line(i).data() - t.bytes().data());
}

// The bytes of a line the compile reads as the line's own: all of them,
// or up to where its first read ended.
size_t kept_of(const lsp_line_role& r, const lsp_text& t, size_t i, size_t length) {
    if (!r.read) return length;
    return static_cast<size_t>(std::min<uint64_t>(length, r.read->end - line_start(t, i)));
}

// The stored facts of action `action` (from 1).
const check_fact_action& action_of(const lsp_checked& c, uint32_t action) {
    static const check_fact_action none{};
    return action >= 1 && action <= c.facts.actions.size() ? c.facts.actions[action - 1] : none;
}

// The type an action stored, said.
std::string type_said(uint8_t type) {
    std::string out = "type " + vkc_num(type);
    if (type == action_other)
        out += " (the line begins with neither " + std::string(action_type_nor) + " nor " + action_type_tal + ")";
    else
        out += std::string(" (") + action_type_name(type) + ")";
    return out;
}

// Whether action `action` was compiled, and into which slot.
bool slot_of(const check_tail& t, uint32_t action, uint32_t* slot) {
    const auto run = std::upper_bound(t.actions.begin(), t.actions.end(), action,
                                      [](uint32_t a, const check_action_run& r) { return a < r.action; });
    if (run == t.actions.begin()) return false;
    const check_action_run& r = run[-1];
    if (!r.compiled || action >= r.action + r.count) return false;
    *slot = r.slot + (action - r.action);
    return true;
}

// The role of each line of a group, in order.
constexpr lsp_role group_roles[group_lines] = {lsp_role::type, lsp_role::verb, lsp_role::response,
                                               lsp_role::singular, lsp_role::plural};

}  // namespace

lsp_line_role lsp_role_cursor::at(uint64_t line) {
    lsp_line_role r;
    if (c_.head.config_read && line >= 1 && line <= config_lines) {
        r.role = line == 1 ? lsp_role::list_name : lsp_role::bound;
        r.field = static_cast<uint8_t>(line - 1);
        return r;
    }
    const std::vector<check_action_run>& runs = c_.tail.actions;
    // Past the iterations that end above the line.
    while (run_ < runs.size()) {
        const check_action_run& run = runs[run_];
        if (run.last_line + group_lines * uint64_t{i_} >= line) break;
        if (++i_ >= run.count) ++run_, i_ = 0;
    }
    if (run_ >= runs.size()) return r;
    const check_action_run& run = runs[run_];
    const uint64_t first = run.first_line + group_lines * uint64_t{i_};
    if (line < first) return r;
    uint64_t k = std::min<uint64_t>(line - first, group_lines - 1);
    // An irregular iteration: the field of the first read on the line.
    if (const check_fact_reads* reads = c_.facts.reads_of(run.action + i_))
        for (uint32_t j = 0; j < reads->n; ++j)
            if (reads->reads[j].line == line) {
                k = j;
                r.read = &reads->reads[j];
                break;
            }
    r.role = group_roles[k];
    r.field = static_cast<uint8_t>(k);
    r.action = run.action + i_;
    r.compiled = run.compiled;
    r.slot = run.compiled ? run.slot + i_ : 0;
    r.first_line = first;
    return r;
}

lsp_line_role lsp_role_of(const lsp_checked& c, uint64_t line) { return lsp_role_cursor(c).at(line); }

const std::vector<std::string>& lsp_token_types() {
    static const std::vector<std::string> t = {"namespace",  "number",  "keyword", "function",
                                               "string",     "enumMember", "comment"};
    return t;
}

const std::vector<std::string>& lsp_token_modifiers() {
    static const std::vector<std::string> m = {"declaration", "deprecated", "readonly"};
    return m;
}

void lsp_tokens(const lsp_checked& c, const lsp_text& text, lsp_encoding enc, uint64_t from, uint64_t to,
                const std::function<void(const uint64_t (&token)[5])>& each) {
    to = std::min<uint64_t>(to, text.lines());
    if (from >= to) return;
    uint64_t prev_line = 0, prev_start = 0;
    size_t base = 0;  // the offset of the line under way
    const auto put = [&](const lsp_pos& a, uint64_t length, uint64_t type, uint64_t mods) {
        const uint64_t token[5] = {a.line - prev_line, a.line == prev_line ? a.character - prev_start : a.character,
                                   length, type, mods};
        each(token);
        prev_line = a.line;
        prev_start = a.character;
    };
    const auto push = [&](size_t a, size_t b, uint64_t type, uint64_t mods) {
        if (b <= a) return;
        lsp_pos pa = text.pos(base + a, enc);
        const lsp_pos pb = text.pos(base + b, enc);
        // A lone CR inside ends a protocol line: a token for each piece.
        while (pa.line < pb.line) {
            const size_t next = text.offset({pa.line + 1, 0}, enc);
            const lsp_pos end = text.pos(next - 1, enc);
            if (end.character > pa.character) put(pa, end.character - pa.character, type, mods);
            pa = text.pos(next, enc);
        }
        if (pb.character > pa.character) put(pa, pb.character - pa.character, type, mods);
    };
    lsp_role_cursor roles(c);
    const size_t name_kept = strnlen(c.head.config.Name, sizeof c.head.config.Name);
    for (uint64_t i = from; i < to; ++i) {
        const lsp_line_role r = roles.at(i + 1);
        const std::string_view l = body(text, i);
        base = static_cast<size_t>(l.data() - text.bytes().data());
        const size_t kept = kept_of(r, text, static_cast<size_t>(i), l.size());
        const check_fact_action& a = action_of(c, r.action);
        switch (r.role) {
            case lsp_role::unread:
                push(0, l.size(), t_comment, 0);
                continue;
            case lsp_role::list_name: {
                const size_t n = std::min(kept, name_kept);
                push(0, n, t_namespace, m_declaration);
                push(n, kept, t_namespace, m_deprecated);
                break;
            }
            case lsp_role::bound: {
                const actconfig_conversion how = c.facts.config_how.how[r.field - 1];
                push(0, kept, how == actconfig_conversion::keyword ? t_keyword : t_number,
                     how == actconfig_conversion::not_a_number ? m_deprecated : 0);
                break;
            }
            case lsp_role::type:
                if (a.type == action_other) {
                    push(0, kept, t_keyword, m_deprecated);
                } else {
                    const size_t n = std::min(kept, std::strlen(action_type_name(a.type)));
                    push(0, n, t_keyword, 0);
                    push(n, kept, t_comment, 0);
                }
                break;
            case lsp_role::verb: {
                const size_t n = std::min(kept, strnlen(a.verb, sizeof a.verb));
                push(0, n, t_function, m_declaration);
                push(n, kept, t_function, m_deprecated);
                break;
            }
            default:
                push(0, kept, a.flags & (fact_empty_text << (r.field - 2)) ? t_enum_member : t_string,
                     r.role == lsp_role::response ? 0 : m_readonly);
                break;
        }
        // The bytes the compile reads as a line of their own.
        push(kept, l.size(), t_comment, m_deprecated);
    }
}

std::string lsp_hover(const lsp_checked& c, const lsp_text& text, uint64_t line) {
    if (line == 0 || line > text.lines()) return "";
    const lsp_line_role r = lsp_role_of(c, line);
    const size_t at = static_cast<size_t>(line - 1);
    std::string out;
    switch (r.role) {
        case lsp_role::unread:
            return "line " + vkc_num(line) + ": never compiled (not part of an action pass 2 builds)";
        case lsp_role::list_name: {
            const config_info& k = c.head.config;
            const std::string kept(k.Name, strnlen(k.Name, sizeof k.Name));
            out = "list name " + vkc_quote_utf8(kept);
            if (kept.size() < c.facts.name_read.size()) out += " (cut from " + vkc_quote_utf8(c.facts.name_read) + ")";
            return out;
        }
        case lsp_role::bound: {
            const size_t i = r.field - 1;
            const config_info& k = c.head.config;
            const uint32_t stored[4] = {k.MinSec, k.MaxSec, k.MinChan, k.MaxChan};
            out = std::string(number_lines[i].field) + " " + vkc_num(stored[i]) + ": ";
            switch (c.facts.config_how.how[i]) {
                case actconfig_conversion::keyword: out += "a range keyword"; break;
                case actconfig_conversion::not_a_number: out += "not a number (as far as digits go)"; break;
                case actconfig_conversion::wrapped: out += "the digits go past " + vkc_num(actline_number_max); break;
                case actconfig_conversion::cut:
                    out += "cut to 16 bits from " + vkc_num(c.facts.config_how.value[i]);
                    break;
                case actconfig_conversion::number: out += "a number"; break;
            }
            return out;
        }
        default:
            break;
    }
    // The group's line by the name the compile's messages give it (the
    // type's as "type line", as the findings say).
    out = std::string(group_line_names[r.field]) + (r.field == 0 ? " line" : "") + " of action #" + vkc_num(r.action) +
          (r.compiled ? " (slot " + vkc_num(r.slot) + ")" : " (abandoned)");
    // The action as a whole: its verb and its type, as stored.
    const check_fact_action& a = action_of(c, r.action);
    out += ", verb " + vkc_quote_utf8(c.facts.verb(r.action));
    if (a.flags & fact_verb_cut) {
        // The verb's read: the line after the type line, read whole, unless
        // the reads were irregular.
        const check_fact_reads* reads = c.facts.reads_of(r.action);
        std::string_view verb_read;
        if (reads && reads->n > 1) verb_read = c.facts.delivered(reads->reads[1], text.bytes());
        else if (r.first_line < text.lines()) verb_read = body(text, static_cast<size_t>(r.first_line));
        out += " (cut from " + vkc_quote_utf8(std::string(verb_read)) + ")";
    }
    out += ", " + type_said(a.type);
    if (r.field >= 2) {
        const unsigned k = r.field - 2u;
        out += a.flags & (fact_empty_text << k)
                   ? "; this text is stored as empty (" + std::string(actline_empty_text) + ")"
                   : "; this text is " + vkc_num(a.length[k]) + " bytes";
    }
    // A line read as several: the later actions whose type line is a read
    // within it.
    const uint64_t start = line_start(text, at);
    const uint64_t next = at + 1 < text.lines() ? line_start(text, at + 1) : text.bytes().size();
    const auto later = std::lower_bound(c.facts.irregular.begin(), c.facts.irregular.end(), r.action + 1,
                                        [](const check_fact_reads& x, uint32_t v) { return x.action < v; });
    for (auto it = later; it != c.facts.irregular.end() && it->n > 0 && it->reads[0].line == line; ++it) {
        const check_fact_read& t = it->reads[0];
        if (t.begin == start) break;
        uint32_t slot = 0;
        const bool compiled = slot_of(c.tail, it->action, &slot);
        const std::string whose = "the type line of action #" + vkc_num(it->action) +
                                  (compiled ? " (slot " + vkc_num(slot) + ")" : " (abandoned)");
        if (t.end >= next)
            out += "; its last read, " + vkc_quote_utf8(std::string(c.facts.delivered(t, text.bytes()))) + ", is " +
                   whose + ", " + type_said(action_of(c, it->action).type);
        else
            out += "; its read from byte " + vkc_num(t.begin - start + 1) + " is " + whose;
    }
    return out;
}
