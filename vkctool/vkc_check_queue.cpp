#include "vkc_check_queue.h"

void check_queue::add(uint64_t line, check_code code, std::string message, uint32_t action,
                      const std::string_view* verb) {
    const check_code_info& info = check_code_of(code);
    check_finding f;
    f.line = line;
    f.severity = info.severity;
    f.code = info.name;
    f.id = code;
    f.message = std::move(message);
    f.action = action;
    if (verb) {
        f.has_verb = true;
        f.verb = *verb;
    }
    pending_.push({line, info.rank, seq_++, std::move(f)});
}

void check_queue::send_before(uint64_t line) {
    while (!pending_.empty() && pending_.top().line < line) {
        sink_.finding(pending_.top().f);
        pending_.pop();
        ++sent_;
    }
}
