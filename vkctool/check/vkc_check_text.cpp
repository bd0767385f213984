#include "check/vkc_check_text.h"

#include "records.h"

std::string check_quoted(std::string_view s) {
    std::string out;
    vkc_quote_utf8_to(out, s, check_shown_max);
    return out;
}


std::string_view check_without_lf(std::string_view s) {
    return !s.empty() && s.back() == '\n' ? s.substr(0, s.size() - 1) : s;
}

std::string check_lines_text(uint64_t first, uint64_t last) {
    return first == last ? "line " + vkc_num(first) : "lines " + vkc_num(first) + "-" + vkc_num(last);
}

std::string check_plural(uint64_t n, const char* one, const char* many) {
    return vkc_num(n) + " " + (n == 1 ? one : many);
}

std::string check_sentence(msg id, const msg_arg* args, size_t n) {
    std::string s;
    msg_put(
        id, args, n, true,
        [](void* out, const char* p, size_t k) { static_cast<std::string*>(out)->append(p, k); }, &s);
    return s;
}

std::string check_fault_text(actline_fault f) {
    switch (f) {
        case actline_fault::past_end: return "is past the end of the file";
        case actline_fault::nul: return "holds a NUL byte";
        case actline_fault::too_long: return "is longer than " + vkc_num(text_max) + " bytes";
        case actline_fault::no_lf: return "has no LF at its end";
        case actline_fault::none:
        case actline_fault::error: break;
    }
    return "cannot be read";
}

bool check_cuts_utf8(std::string_view s, size_t n) {
    if (s.size() <= n || (static_cast<unsigned char>(s[n]) & 0xC0) != 0x80) return false;
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(s[n - back]);
        if ((c & 0xC0) == 0x80) continue;
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return len > back;
    }
    return false;
}

std::string check_long_verb_message(std::string_view v) {
    const std::string_view kept = v.substr(0, verb_field_size - 1);
    std::string m = "verb " + check_quoted(v) + " is longer than " + vkc_num(verb_field_size - 1) + " bytes; " +
                    check_quoted(kept) + " is kept";
    if (check_cuts_utf8(v, kept.size())) m += ", which cuts a UTF-8 character in two";
    return m;
}

std::string check_invalid_type_text(std::string_view type_line) {
    return "type line " + check_quoted(type_line) + " begins with neither " + action_type_nor + " nor " +
           action_type_tal;
}

std::string_view check_told(const check_finding& f, std::string& scratch) {
    if (!f.deferred) return f.message;
    scratch.clear();
    check_told_to(scratch, f);
    return scratch;
}

void check_told_to(std::string& out, const check_finding& f) {
    if (!f.deferred) {
        out += f.message;
        return;
    }
    // A verb used twice: the most common finding of a large source.
    out += "verb ";
    vkc_quote_utf8_to(out, f.verb, check_shown_max);
    out += " of action #";
    vkc_append_num(out, f.action);
    out += " is also the verb of action #";
    vkc_append_num(out, f.first_action);
    out += ", line ";
    vkc_append_num(out, f.related_line);
}
