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

// The longest line one read delivers whole: 510 bytes and the LF.
constexpr size_t kept_max = text_max;

// A line as the reader gives it to the conversions: its CRs removed, cut at
// its first NUL, at most 510 bytes.
void seen_into(std::string_view raw, std::string& s) {
    s.clear();
    for (char c : raw) {
        if (c == '\0' || s.size() == kept_max) break;
        if (c != '\r') s += c;
    }
}
std::string seen(std::string_view raw) {
    std::string s;
    s.reserve(std::min(raw.size(), kept_max));
    seen_into(raw, s);
    return s;
}

// The line's bytes without a CR that ends it.
std::string_view body(const lsp_text& t, size_t i) {
    std::string_view l = t.line(i);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
}

// The read an action's type line is: the line, or for a line of more than
// 510 bytes, the last of the reads the reader splits it into (511 bytes
// each, its CRs dropped), the only one that ends in LF as the type line of
// an action that is compiled must.
std::string type_read(std::string_view raw) {
    std::string s;
    s.reserve(raw.size());
    for (char c : raw)
        if (c != '\r') s += c;
    return seen(std::string_view(s).substr(s.size() / line_max * line_max));
}

// The type an action gets from its type read, said.
std::string type_said(const std::string& type_line) {
    const padded_line tl(type_line.data(), type_line.size());
    const uint8_t type = actline_type(tl.span());
    std::string out = "type " + vkc_num(type);
    if (type == action_other)
        out += " (the line begins with neither " + std::string(action_type_nor) + " nor " + action_type_tal + ")";
    else
        out += std::string(" (") + action_type_name(type) + ")";
    return out;
}

// The role of each line of a group, in order.
constexpr lsp_role group_roles[group_lines] = {lsp_role::type, lsp_role::verb, lsp_role::response,
                                               lsp_role::singular, lsp_role::plural};

const char* const bound_names[4] = {"MinSec", "MaxSec", "MinChan", "MaxChan"};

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
    const uint64_t k = std::min<uint64_t>(line - first, group_lines - 1);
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
    std::string s;
    for (uint64_t i = from; i < to; ++i) {
        const lsp_line_role r = roles.at(i + 1);
        const std::string_view l = body(text, i);
        base = static_cast<size_t>(l.data() - text.bytes().data());
        const size_t kept = std::min(l.size(), kept_max);
        seen_into(l, s);
        const padded_line pl(s.data(), s.size());
        switch (r.role) {
            case lsp_role::unread:
                push(0, l.size(), t_comment, 0);
                continue;
            case lsp_role::list_name: {
                const size_t n = std::min<size_t>(kept, name_field_size - 1);
                push(0, n, t_namespace, m_declaration);
                push(n, kept, t_namespace, m_deprecated);
                break;
            }
            case lsp_role::bound: {
                actconfig_conversion how{};
                s += '\n';
                actconfig_number(r.field - 1, s.c_str(), &how);
                push(0, kept, how == actconfig_conversion::keyword ? t_keyword : t_number,
                     how == actconfig_conversion::not_a_number ? m_deprecated : 0);
                break;
            }
            case lsp_role::type:
                if (actline_type(pl.span()) == action_other) {
                    push(0, kept, t_keyword, m_deprecated);
                } else {
                    push(0, std::min<size_t>(3, kept), t_keyword, 0);
                    push(3, kept, t_comment, 0);
                }
                break;
            case lsp_role::verb: {
                const size_t n = std::min<size_t>(kept, verb_field_size - 1);
                push(0, n, t_function, m_declaration);
                push(n, kept, t_function, m_deprecated);
                break;
            }
            default:
                push(0, kept, actline_text(pl.span()) == 0 && !s.empty() ? t_enum_member : t_string,
                     r.role == lsp_role::response ? 0 : m_readonly);
                break;
        }
        // The bytes past 510, which the compile reads as a line of their own.
        push(kept, l.size(), t_comment, m_deprecated);
    }
}

std::string lsp_hover(const lsp_checked& c, const lsp_text& text, uint64_t line) {
    if (line == 0 || line > text.lines()) return "";
    const lsp_line_role r = lsp_role_of(c, line);
    const std::string s = seen(body(text, static_cast<size_t>(line - 1)));
    std::string out;
    switch (r.role) {
        case lsp_role::unread:
            return "line " + vkc_num(line) + ": never compiled (not part of an action pass 2 builds)";
        case lsp_role::list_name: {
            const std::string kept = s.substr(0, name_field_size - 1);
            out = "list name " + vkc_quote_utf8(kept);
            if (kept.size() < s.size()) out += " (cut from " + vkc_quote_utf8(s) + ")";
            return out;
        }
        case lsp_role::bound: {
            actconfig_conversion how{};
            const uint32_t v = actconfig_number(r.field - 1, (s + "\n").c_str(), &how);
            const uint32_t stored = r.field <= 2 ? v & actconfig_sec_max : v;
            out = std::string(bound_names[r.field - 1]) + " " + vkc_num(stored) + ": ";
            switch (how) {
                case actconfig_conversion::keyword: out += "a range keyword"; break;
                case actconfig_conversion::not_a_number: out += "not a number (as far as digits go)"; break;
                case actconfig_conversion::wrapped: out += "the digits go past " + vkc_num(actline_number_max); break;
                case actconfig_conversion::cut: out += "cut to 16 bits from " + vkc_num(v); break;
                case actconfig_conversion::number: out += "a number"; break;
            }
            return out;
        }
        default:
            break;
    }
    static const char* const fields[group_lines] = {"type line", "verb", "response text", "singular text",
                                                    "plural text"};
    out = std::string(fields[r.field]) + " of action #" + vkc_num(r.action) +
          (r.compiled ? " (slot " + vkc_num(r.slot) + ")" : " (abandoned)");
    // The action as a whole: its verb and its type.
    const auto line_of = [&](uint64_t k) {
        const uint64_t l = r.first_line + k;
        return l <= text.lines() ? seen(body(text, static_cast<size_t>(l - 1))) : std::string();
    };
    const std::string verb_line = line_of(1);
    const padded_line vl(verb_line.data(), verb_line.size());
    char verb[verb_field_size];
    const bool cut = actline_verb(vl.span(), verb);
    out += ", verb " + vkc_quote_utf8(verb);
    if (cut) out += " (cut from " + vkc_quote_utf8(verb_line) + ")";
    const std::string type_line =
        r.first_line <= text.lines() ? type_read(body(text, static_cast<size_t>(r.first_line - 1))) : std::string();
    out += ", " + type_said(type_line);
    if (r.field >= 2) {
        const padded_line pl(s.data(), s.size());
        const uint16_t n = actline_text(pl.span());
        out += n == 0 && !s.empty() ? "; this text is stored as empty (" + std::string(actline_empty_text) + ")"
                                    : "; this text is " + vkc_num(n) + " bytes";
    }
    // A line read as several, whose last read begins the next action.
    if (r.first_line != line) {
        c.tail.each_action([&](uint32_t action, uint64_t first, uint64_t, bool compiled, uint32_t slot) {
            if (first != line) return;
            const std::string last = type_read(body(text, static_cast<size_t>(line - 1)));
            out += "; its last read, " + vkc_quote_utf8(last) + ", is the type line of action #" + vkc_num(action) +
                   (compiled ? " (slot " + vkc_num(slot) + ")" : " (abandoned)") + ", " + type_said(last);
        });
    }
    return out;
}
