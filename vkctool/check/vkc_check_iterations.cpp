#include "check/vkc_check_iterations.h"

#include <algorithm>

#include "platform.h"
#include "vkc_text.h"

void check_iterations::iteration_read(const actline_event& e) {
    if (reads_ == 0) {
        first_ = e.line;
        type_begin_ = e.begin;
        layout_.read_as_type(e.line, e.begin);
        // Enough of it to quote: the quote shows check_shown_max bytes and
        // tells whether there are more.
        const std::string_view t = check_without_lf({e.text.data(), e.text.size()});
        type_len_ = std::min(t.size(), sizeof type_text_);
        std::memcpy(type_text_, t.data(), type_len_);
    }
    if (reads_ == 1 && e.well_formed) {
        verb_line_ = e.line;
        verb_begin_ = e.begin;
        layout_.read_as_verb(e.line, e.begin);
        verb_bytes_ = e.end - e.begin;
        verb_chars_ = e.chars;
        verb_lone_cr_ = e.lone_cr;
    }
    ++reads_;
    last_ = e.line;
    last_fault_ = actline_fault_of(e);
}

void check_iterations::said(msg id, const msg_arg* args, size_t n) {
    switch (id) {
        case msg::long_verb: {
            const std::string_view v(args[0].text, args[0].len);
            const std::string_view kept = v.substr(0, verb_field_size - 1);
            std::string m = check_long_verb_message(v);
            const bool cuts_utf8 = check_cuts_utf8(v, kept.size());
            // The verb's line in the file: its bytes before the line break
            // (a CR before the LF is the only CR the compile dropped).
            const uint64_t crs = verb_bytes_ - verb_chars_;
            uint64_t bytes = verb_bytes_ - 1 - crs;
            uint64_t column = kept.size() + 1;
            // CRs within the line: the columns count them too, as the
            // file's bytes (a CR before the LF ends the line with it).
            if (verb_lone_cr_ || crs > 1) {
                uint64_t c = 0, end = 0;
                if (verb_file_columns(kept.size(), &c, &end) && c > 0) {
                    column = c;
                    bytes = end - 1;
                }
            }
            held_verb_ = true;
            held_verb_at_ = check_place(verb_line_, column, verb_line_, bytes + 1);
            held_verb_message_ = std::move(m);
            held_verb_verb_.assign(v);
            // Cutting the line to what is kept compiles into the same bytes;
            // it is certain when the line in the file is the verb read (one
            // read, no CR within it) and the cut leaves whole characters.
            held_verb_fix_ = !cuts_utf8 && !verb_lone_cr_ && crs <= 1 && bytes == v.size();
            if (held_verb_fix_) {
                held_fix_.line = held_fix_.end_line = verb_line_;
                held_fix_.column = kept.size() + 1;
                held_fix_.end_column = bytes + 1;
            }
            break;
        }
        case msg::invalid_type: {
            const std::string_view v(args[0].text, args[0].len);
            held_type_ = true;
            held_type_message_ = check_invalid_type_text(std::string_view(type_text_, type_len_)) + ": action #" +
                                 vkc_num(action_) + " " + check_quoted(v) + " gets type " + vkc_num(action_other);
            held_type_verb_.assign(v);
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

void check_iterations::send_held(check_queue& q) {
    if (held_type_) {
        held_type_ = false;
        const check_why why = layout_.is_type(first_, type_begin_) ? check_why{} : check_why::shift();
        q.add(first_, check_code::invalid_type, std::move(held_type_message_), action_, held_type_verb_, nullptr, {},
              why);
    }
    if (held_verb_) {
        held_verb_ = false;
        // A verb read from another line than the author's verb line is not
        // the author's verb: cutting that line would mend nothing.
        const bool own = layout_.is_verb(verb_line_, verb_begin_);
        q.add(held_verb_at_, check_code::long_verb, std::move(held_verb_message_), action_, held_verb_verb_,
              own && held_verb_fix_ ? &held_fix_ : nullptr, {}, own ? check_why{} : check_why::shift());
    }
}

bool check_iterations::verb_file_columns(uint64_t k, uint64_t* column, uint64_t* end) const {
    if (fd_ < 0) return false;
    char block[4096];
    uint64_t delivered = 0;
    bool cr_before = false;  // the byte before is a CR
    for (uint64_t at = verb_begin_; at < verb_begin_ + verb_bytes_;) {
        const long n = plat_read_at(fd_, block, std::min<uint64_t>(sizeof block, verb_begin_ + verb_bytes_ - at), at);
        if (n <= 0) return false;
        for (long i = 0; i < n; ++i) {
            const uint64_t col = at + static_cast<uint64_t>(i) - verb_begin_ + 1;
            if (block[i] == '\n') {
                *end = col - (cr_before ? 1 : 0);
                return true;
            }
            cr_before = block[i] == '\r';
            if (!cr_before && delivered++ == k) *column = col;
        }
        at += static_cast<uint64_t>(n);
    }
    return false;
}

void check_iterations::ended(uint32_t action, uint32_t slot, const action_data* a, bool past_limit,
                             check_windows& windows, check_queue& q) {
    active_ = false;
    send_held(q);
    if (a) return compiled(action, slot, *a, verbs_.ahead(a->Verb), windows, q);
    const std::string cause =
        read_failed_ ? "line " + vkc_num(last_) + " " + check_fault_text(last_fault_)
        : past_limit ? "its " + failed_what_ + " would end past " + vkc_size_text(plat_write_limit) +
                           ", more than a compiled file can hold"
                     : "its " + failed_what_ + " cannot be written";
    // A read that failed on a faulty line is that line's doing.
    const bool line_fault = read_failed_ && (last_fault_ == actline_fault::nul ||
                                             last_fault_ == actline_fault::too_long ||
                                             last_fault_ == actline_fault::no_lf);
    q.add(last_, check_code::abandoned,
          "action #" + vkc_num(action) + " is abandoned: " + cause + "; rirevov prints \"" + said_ + "\"", action,
          nullptr, nullptr, {}, line_fault ? check_why::root_on(last_) : check_why{});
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
              action, nullptr, nullptr, counted ? check_span{first, last} : check_span{}, check_why::shift());
    bool fresh = false;
    const vkc_verb_use e = verbs_.find_or_add(verb, verb_hash, action, verb_line_, &fresh);
    if (fresh && !layout_.is_verb(verb_line_, verb_begin_)) not_own_first_.push_back(verb_line_);
    if (!fresh) {
        // The most common finding of a large source: its message is made
        // only when it is told.
        const std::string_view v(verb, std::strlen(verb));
        const check_why why = layout_.is_verb(verb_line_, verb_begin_) ? check_why{} : check_why::shift();
        q.add_verb_twice({verb_line_, 1, verb_line_, v.size() + 1}, action, v, e.action, e.line, why);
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
