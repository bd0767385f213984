#include "check/vkc_check_config.h"

#include "check/vkc_check_text.h"

void check_config::read(const actline_event& e) {
    if (reads_ >= config_lines) return;
    line& c = lines_[reads_++];
    c.number = e.line;
    c.delivered = e.chars > 0;
    c.well_formed = e.well_formed;
    c.fault = actline_fault_of(e);
    const std::string_view text(e.text.data(), e.text.size());
    // The list name is stripped, as the compiler does.
    c.text = &c == lines_ ? std::string(check_without_lf(text)) : std::string(text);
}

void check_config::findings(uint32_t window_limit, uint64_t last_counted_first, check_queue& q) const {
    name_finding(q);
    if (!read_) return unreadable(q);
    number_findings(q);
    if (!header_)
        q.add(last_counted_first, check_code::too_many_actions,
              "action #" + vkc_num(uint64_t{window_limit} + 1) +
                  " is counted here, and a compiled file holds at most " + vkc_num(window_limit) +
                  "; rirevov stops with \"" + check_sentence(msg::too_many) + "\" and writes nothing");
}

void check_config::name_finding(check_queue& q) const {
    const line& c = lines_[0];
    const size_t n = name_field_size - 1;
    if (c.text.size() <= n) return;
    std::string kept = check_quoted(std::string_view(c.text).substr(0, n)) + " is kept";
    if (check_cuts_utf8(c.text, n)) kept += ", which cuts a UTF-8 character in two";
    const std::string longer = "longer than " + vkc_num(n) + " bytes; ";
    if (c.delivered)
        q.add({c.number, n + 1, c.number, c.text.size() + 1}, check_code::long_name, "list name is " + longer + kept);
    else
        q.add(0, check_code::long_name,
              "the file is empty, so the list name is the backup name " + check_quoted(c.text) +
                  " left in the line buffer, " + longer + kept);
}

void check_config::unreadable(check_queue& q) const {
    const std::string said = "; rirevov stops with \"" + check_sentence(msg::cant_read_config) + "\"";
    for (const line& c : lines_) {
        if (c.well_formed) continue;
        if (c.delivered) {
            // The faulty line is the root; this is what it does to the compile.
            const bool line_fault = c.fault == actline_fault::nul || c.fault == actline_fault::too_long ||
                                    c.fault == actline_fault::no_lf;
            q.add(c.number, check_code::unreadable_config,
                  "the configuration block cannot be read: line " + vkc_num(c.number) + " " +
                      check_fault_text(c.fault) + said,
                  0, nullptr, nullptr, {}, line_fault ? check_why::root_on(c.number) : check_why{});
        } else {
            const uint64_t last = c.number - 1;  // every line before the end ended in LF
            q.add(last, check_code::unreadable_config,
                  (last == 0 ? std::string("the file has no line")
                             : "the file ends after " + check_plural(last, "line", "lines")) +
                      ", and the configuration block takes " + vkc_num(config_lines) + said);
        }
        return;
    }
}

void check_config::number_findings(check_queue& q) const {
    const uint32_t stored[4] = {stored_.MinSec, stored_.MaxSec, stored_.MinChan, stored_.MaxChan};
    for (size_t i = 0; i < 4; ++i) {
        const line& c = lines_[i + 1];
        const actconfig_conversion how = how_.how[i];
        if (how == actconfig_conversion::keyword || how == actconfig_conversion::number) continue;
        const std::string_view text = check_without_lf(c.text);
        const std::string shown = check_quoted(text);
        const std::string field = number_lines[i].field;
        const check_place at(c.number, 1, c.number, text.size() + 1);  // the whole line
        if (how == actconfig_conversion::not_a_number) {
            q.add(at, check_code::not_a_number,
                  field + " " + shown + " is neither a number nor a range keyword; " + vkc_num(stored[i]) +
                      " is stored");
        } else if (how == actconfig_conversion::wrapped) {
            q.add(at, check_code::number_wraps,
                  field + " " + shown + " is above " + vkc_num(actline_number_max) + "; " + vkc_num(stored[i]) +
                      " is stored");
        } else {
            q.add(at, check_code::number_wraps,
                  field + " " + shown + " is above " + vkc_num(actconfig_sec_max) + "; it is stored modulo " +
                      vkc_num(uint64_t{actconfig_sec_max} + 1) + ", as " + vkc_num(stored[i]));
        }
    }
    auto order = [&](size_t lo, size_t hi) {
        if (stored[lo] <= stored[hi]) return;
        // A bound that is not the number written is why the two are out of order.
        auto as_written = [&](size_t i) {
            return how_.how[i] == actconfig_conversion::keyword || how_.how[i] == actconfig_conversion::number;
        };
        const check_why why = !as_written(lo)   ? check_why::root_on(lines_[lo + 1].number)
                              : !as_written(hi) ? check_why::root_on(lines_[hi + 1].number)
                                                : check_why{};
        q.add(lines_[lo + 1].number, check_code::bounds_order,
              std::string(number_lines[lo].field) + " " + vkc_num(stored[lo]) + " is above " +
                  number_lines[hi].field + " " + vkc_num(stored[hi]) + " (line " + vkc_num(lines_[hi + 1].number) +
                  "); both are stored as they are",
              0, nullptr, nullptr, {}, why);
    };
    order(0, 1);
    order(2, 3);
}
