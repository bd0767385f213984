#include "check/vkc_check_iterations.h"

#include <algorithm>

#include "vkc_text.h"

void check_iterations::iteration_read(const actline_event& e) {
    if (reads_ == 0) {
        first_ = e.line;
        // Enough of it to quote: the quote shows check_shown_max bytes and
        // tells whether there are more.
        const std::string_view t = check_without_lf({e.text.data(), e.text.size()});
        type_len_ = std::min(t.size(), sizeof type_text_);
        std::memcpy(type_text_, t.data(), type_len_);
    }
    if (reads_ == 1 && e.well_formed) {
        verb_line_ = e.line;
        verb_bytes_ = e.end - e.begin;
        verb_chars_ = e.chars;
        verb_lone_cr_ = e.lone_cr;
    }
    ++reads_;
    last_ = e.line;
    last_fault_ = actline_fault_of(e);
}

void check_iterations::said(msg id, const msg_arg* args, size_t n, check_queue& q) {
    switch (id) {
        case msg::long_verb: {
            const std::string_view v(args[0].text, args[0].len);
            const std::string_view kept = v.substr(0, verb_field_size - 1);
            std::string m = "verb " + check_quoted(v) + " is longer than " + vkc_num(verb_field_size - 1) +
                            " bytes; " + check_quoted(kept) + " is kept";
            const bool cuts_utf8 = check_cuts_utf8(v, kept.size());
            if (cuts_utf8) m += ", which cuts a UTF-8 character in two";
            // The verb's line in the file: its bytes before the line break
            // (a CR before the LF is the only CR the compile dropped).
            const uint64_t crs = verb_bytes_ - verb_chars_;
            const uint64_t bytes = verb_bytes_ - 1 - crs;
            const check_place at(verb_line_, kept.size() + 1, verb_line_, bytes + 1);
            // Cutting the line to what is kept compiles into the same bytes;
            // it is certain when the line in the file is the verb read (one
            // read, no CR within it) and the cut leaves whole characters.
            if (!cuts_utf8 && !verb_lone_cr_ && crs <= 1 && bytes == v.size()) {
                check_fix fix;
                fix.line = fix.end_line = verb_line_;
                fix.column = kept.size() + 1;
                fix.end_column = bytes + 1;
                q.add(at, check_code::long_verb, m, action_, v, &fix);
            } else {
                q.add(at, check_code::long_verb, m, action_, v);
            }
            break;
        }
        case msg::invalid_type: {
            const std::string_view v(args[0].text, args[0].len);
            q.add(first_, check_code::invalid_type,
                  "type line " + check_quoted(std::string_view(type_text_, type_len_)) + " begins with neither " +
                      action_type_nor + " nor " + action_type_tal + ": action #" + vkc_num(action_) + " " +
                      check_quoted(v) + " gets type " + vkc_num(action_other),
                  action_, v);
            break;
        }
        case msg::cant_read:
        case msg::cant_write:
            said_ = check_sentence(id, args, n);
            read_failed_ = id == msg::cant_read;
            failed_what_.assign(args[0].text, args[0].len);
            break;
        default:
            break;
    }
}

void check_iterations::ended(uint32_t action, uint32_t slot, const action_data* a, bool past_limit,
                             check_windows& windows, check_queue& q) {
    active_ = false;
    if (a) return compiled(action, slot, *a, verbs_.ahead(a->Verb), windows, q);
    const std::string cause =
        read_failed_ ? "line " + vkc_num(last_) + " " + check_fault_text(last_fault_)
        : past_limit ? "its " + failed_what_ + " would end past " + vkc_size_text(plat_write_limit) +
                           ", more than a compiled file can hold"
                     : "its " + failed_what_ + " cannot be written";
    q.add(last_, check_code::abandoned,
          "action #" + vkc_num(action) + " is abandoned: " + cause + "; rirevov prints \"" + said_ + "\"", action);
    ++abandoned_;
    push_action(action, false, slot);
}

void check_iterations::compiled(uint32_t action, uint32_t slot, const action_data& a, uint64_t verb_hash,
                                check_windows& windows, check_queue& q) {
    const char(&verb)[verb_field_size] = a.Verb;
    uint64_t first = 0, last = 0;
    const bool counted = windows.counted(action - 1, &first, &last);
    if (!counted || first != first_ || last != last_)
        q.add(first_, check_code::shifted,
              "action #" + vkc_num(action) + " is built from " + check_lines_text(first_, last_) +
                  ", but was counted from " + check_lines_text(first, last),
              action, nullptr, nullptr, counted ? check_span{first, last} : check_span{});
    bool fresh = false;
    const vkc_verb_use e = verbs_.find_or_add(verb, verb_hash, action, verb_line_, &fresh);
    if (!fresh) {
        // The most common finding of a large source: built in one string.
        const std::string_view v(verb, std::strlen(verb));
        std::string m;
        m.reserve(160);
        m += "verb ";
        vkc_quote_to(m, v, check_shown_max);
        m += " of action #";
        vkc_append_num(m, action);
        m += " is also the verb of action #";
        vkc_append_num(m, e.action);
        m += ", line ";
        vkc_append_num(m, e.line);
        q.add({verb_line_, 1, verb_line_, v.size() + 1}, check_code::duplicate_verb, std::move(m), action, v,
              nullptr, {e.line, e.line});
    }
    ++compiled_;
    push_action(action, true, slot);
}

void check_iterations::push_action(uint32_t action, bool compiled, uint32_t slot) {
    if (!runs_.empty() && compiled) {
        check_action_run& r = runs_.back();
        const uint64_t step = group_lines * uint64_t{r.count};
        if (r.compiled && action == r.action + r.count && first_ == r.first_line + step &&
            last_ == r.last_line + step && slot == r.slot + r.count) {
            ++r.count;
            return;
        }
    }
    runs_.push_back({action, first_, last_, compiled, slot, 1});
}
