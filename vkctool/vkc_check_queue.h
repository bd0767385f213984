// The findings of a check on their way to the sink, in source order: a
// finding waits until no finding can come before it. Findings go out by line,
// then by the rank of their code, then in the order they were made.
#pragma once

#include <cstdint>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "vkc_check.h"

inline constexpr uint64_t check_no_line = UINT64_MAX;

class check_queue {
   public:
    explicit check_queue(check_sink& sink) : sink_(sink) {}

    // A finding at `line` (0: about the file as a whole), about action
    // `action` (0: none) and `verb` (null: none).
    void add(uint64_t line, check_code code, std::string message, uint32_t action = 0,
             const std::string_view* verb = nullptr);
    void add(uint64_t line, check_code code, std::string message, uint32_t action, std::string_view verb) {
        add(line, code, std::move(message), action, &verb);
    }
    // Sends every finding before `line` (all of them for check_no_line).
    void flush_before(uint64_t line) {
        if (!pending_.empty()) send_before(line);
    }
    // How many findings went to the sink so far.
    uint64_t sent() const { return sent_; }

   private:
    struct pending {
        uint64_t line;
        check_rank rank;
        uint64_t seq;
        check_finding f;
        bool operator>(const pending& o) const {
            if (line != o.line) return line > o.line;
            if (rank != o.rank) return rank > o.rank;
            return seq > o.seq;
        }
    };
    void send_before(uint64_t line);

    check_sink& sink_;
    std::priority_queue<pending, std::vector<pending>, std::greater<pending>> pending_;
    uint64_t seq_ = 0;
    uint64_t sent_ = 0;
};
