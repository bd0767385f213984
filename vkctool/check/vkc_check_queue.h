// The findings of a check on their way to the sink, in source order: a
// finding waits until no finding can come before it. Findings go out by line,
// then by the rank of their code, then in the order they were made.
#pragma once

#include <cstdint>
#include <deque>
#include <queue>
#include <string>
#include <string_view>
#include <vector>

#include "check/vkc_check.h"

inline constexpr uint64_t check_no_line = UINT64_MAX;

// The most findings of one code kept for one line. A line of a gigabyte is
// read as millions of lines, each of which may abandon an action; past this
// many, the findings of that code on that line are counted, and one finding
// that says how many were left out follows the ones kept, so memory does not
// grow with the findings of one line.
inline constexpr uint32_t check_per_line_max = 1000;

// Where a finding points: a line (0: the file as a whole), the byte of it
// (column 1 unless told), and the end of the range it covers, if any (see
// check_finding).
struct check_place {
    uint64_t line = 0, column = 0, end_line = 0, end_column = 0;
    check_place(uint64_t l) : line(l), column(l ? 1 : 0) {}  // NOLINT: a line alone is a place
    check_place(uint64_t l, uint64_t c, uint64_t el = 0, uint64_t ec = 0)
        : line(l), column(c), end_line(el), end_column(ec) {}
};

// Lines a finding points to besides its own: first to last, from 1 (0: none).
struct check_span {
    uint64_t first = 0, last = 0;
};

// What a finding owes to another (see check_cause): none, the root on
// `line`, or the latest fault that put the reading out of step.
struct check_why {
    check_cause cause = check_cause::none;
    uint64_t line = 0;
    static check_why root_on(uint64_t l) { return {check_cause::line, l}; }
    static check_why shift() { return {check_cause::shift, 0}; }
};

class check_queue {
   public:
    explicit check_queue(check_sink& sink) : sink_(sink) {}

    // A finding at `line` (0: about the file as a whole), about action
    // `action` (0: none) and `verb` (null: none).
    // `fix` (null: none) mends it for certain; `related` are the lines
    // elsewhere it points to.
    // `why` says what it owes to another finding.
    void add(const check_place& at, check_code code, std::string message, uint32_t action = 0,
             const std::string_view* verb = nullptr, const check_fix* fix = nullptr, check_span related = {},
             check_why why = {});
    void add(const check_place& at, check_code code, std::string message, uint32_t action,
             std::string_view verb, const check_fix* fix = nullptr, check_span related = {}, check_why why = {}) {
        add(at, code, std::move(message), action, &verb, fix, related, why);
    }
    // A verb used twice: action `action` uses `verb`, which action
    // `first_action` used first, on `first_line`; its message is deferred.
    void add_verb_twice(const check_place& at, uint32_t action, std::string_view verb, uint32_t first_action,
                        uint64_t first_line, check_why why);
    // A fault found by reading the groups as the author laid them out, which
    // the compile does not meet there (check_finding::masked).
    void add_masked(const check_place& at, check_code code, std::string message, check_span related = {});
    // Findings of `code` at lines first, first + step, ... up to `last` are
    // consequences of the root on line `root`: it explains them. They must
    // not have been sent. (`last` may be check_no_line, and be set later by
    // end_fold.)
    void fold(check_code code, uint64_t first, uint64_t last, uint64_t step, uint64_t root) {
        folds_.push_back({code, first, last, step, root});
    }
    // The latest fold ends at `last` after all; nothing after it was sent.
    void end_fold(uint64_t last) {
        if (!folds_.empty()) folds_.back().last = last;
    }
    // Sends every finding before `line` (all of them for check_no_line).
    void flush_before(uint64_t line) {
        if (!fifo_.empty() || !heap_.empty() || any_left_out_) send_before(line);
    }
    // How many findings went to the sink so far.
    uint64_t sent() const { return sent_count_; }

   private:
    // A finding waiting, kept compactly: what every finding has inline, and
    // what few have (a message made now, a verb longer than the verb field,
    // a fix) in rests_, so that the most common findings (a verb used twice,
    // its message deferred) move no string through the queue.
    struct pending {
        uint64_t line;
        uint64_t seq;
        uint64_t column, end_line, end_column;
        uint64_t related_line, related_end_line;
        uint64_t cause_line;
        uint32_t action, first_action;
        uint32_t rest;  // 0: none; else its index in rests_ + 1
        check_rank rank;
        check_code id;
        check_cause cause;
        bool deferred, masked, has_verb;
        uint8_t verb_len;  // with has_verb and no rest: the verb is verb[0, verb_len)
        char verb[verb_field_size - 1];
        bool operator>(const pending& o) const {
            if (line != o.line) return line > o.line;
            if (rank != o.rank) return rank > o.rank;
            return seq > o.seq;
        }
    };
    struct rest {
        std::string message;
        bool has_verb = false;
        std::string verb;
        bool has_fix = false;
        check_fix fix;
    };
    void send_before(uint64_t line);
    // Whether a finding of `code` on `line` is one too many of its code on
    // the line, and only counted.
    bool left_out_on(uint64_t line, check_code code, uint32_t action);
    // A finding begun, to be queued by push().
    pending made(const check_place& at, check_code code);
    // Its rest, made for it.
    rest& rest_of(pending& p);
    void push(const pending& p);
    // Marks a finding a fold covers as its root's consequence.
    void fold_into(pending& p);
    // The finding as the sink gets it, in sent_finding_.
    const check_finding& sent_finding(pending& p);
    // Queues the findings that count what was left out on crowded_line_.
    void add_left_out();

    // Findings made on the latest line, per code, and those left out: the
    // count and the first and last action they were about.
    struct left_out {
        uint64_t line;  // the line counted; another: nothing counted yet
        uint64_t made;
        uint64_t count;
        uint32_t first_action;
        uint32_t last_action;
    };

    struct fold_range {
        check_code code;
        uint64_t first, last, step, root;
    };

    check_sink& sink_;
    std::deque<pending> fifo_;  // in order
    std::priority_queue<pending, std::vector<pending>, std::greater<pending>> heap_;
    std::vector<rest> rests_;
    std::vector<uint32_t> free_rests_;  // indices in rests_ not in use
    check_finding sent_;                // the finding being sent; its strings keep their room
    uint64_t seq_ = 0;
    uint64_t sent_count_ = 0;
    uint64_t crowded_line_ = 0;
    bool any_left_out_ = false;
    left_out crowded_[check_code_count] = {};
    std::vector<fold_range> folds_;  // in source order; those passed are let go
};
