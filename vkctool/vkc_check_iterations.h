// Pass 2's iterations as check follows them: the lines each reads, whether
// it compiles (and into which slot) or is abandoned, and the findings about
// it: shifted (built from other lines than pass 1 counted for it),
// abandoned, invalid-type, long-verb and duplicate-verb.
//
// Memory: 24 bytes per distinct verb (at most half of the verb table is used)
// and the iterations as runs (a few entries for a regular source).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "messages.h"
#include "reader.h"
#include "records.h"
#include "vkc_check.h"
#include "vkc_check_queue.h"
#include "vkc_check_text.h"
#include "vkc_check_windows.h"

class check_verb_table {
   public:
    struct entry {
        char verb[verb_field_size];
        uint32_t action;  // 0: the entry is free
        uint64_t line;
    };
    static_assert(sizeof(entry) == 24);

    // The entry of `verb`: the first use, or a new entry holding this one
    // (then *fresh is true).
    const entry& find_or_add(const char (&verb)[verb_field_size], uint32_t action, uint64_t line,
                             bool* fresh) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        entry& e = probe(slots_, verb);
        *fresh = e.action == 0;
        if (*fresh) {
            std::memcpy(e.verb, verb, sizeof e.verb);
            e.action = action;
            e.line = line;
            ++used_;
        }
        return e;
    }

   private:
    // The field's bytes in two words, mixed by multiplying: the table only
    // needs the verbs spread over its slots.
    static uint64_t hash(const char* v) {
        uint64_t a = 0, b = 0;
        std::memcpy(&a, v, 8);
        std::memcpy(&b, v + 8, verb_field_size - 8);
        const uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15u)) * 0xD6E8FEB86659FD93u;
        return h ^ (h >> 32);
    }
    static entry& probe(std::vector<entry>& slots, const char* verb) {
        const size_t mask = slots.size() - 1;
        for (size_t i = hash(verb) & mask;; i = (i + 1) & mask)
            if (slots[i].action == 0 || std::memcmp(slots[i].verb, verb, verb_field_size) == 0)
                return slots[i];
    }
    void grow() {
        std::vector<entry> bigger(slots_.empty() ? 64 : 2 * slots_.size(), entry{});
        for (const entry& e : slots_)
            if (e.action != 0) probe(bigger, e.verb) = e;
        slots_.swap(bigger);
    }
    std::vector<entry> slots_;
    size_t used_ = 0;
};

// One configuration read, kept for the findings about its line.

class check_iterations {
   public:
    // Pass 2's events, and the reads of the stream while an iteration is
    // under way.
    void begin(uint32_t action) {
        action_ = action;
        active_ = true;
        reads_ = 0;
    }
    void read(const actline_event& e) {
        if (active_) iteration_read(e);
    }
    void said(msg id, const msg_arg* args, size_t n, check_queue& q);
    // `past_limit`: a write that failed would have ended past the limit of a
    // compiled file.
    void ended(uint32_t action, uint32_t slot, const action_data* a, bool past_limit, check_windows& windows,
               check_queue& q);

    // The first line of the iteration under way, which can still gain
    // findings; check_no_line when none is.
    uint64_t open_line() const { return active_ && reads_ > 0 ? first_ : check_no_line; }
    // The counts and runs of the iterations so far.
    void tail(check_tail& t) {
        t.compiled = compiled_;
        t.abandoned = abandoned_;
        t.actions = std::move(runs_);
    }

   private:
    void iteration_read(const actline_event& e);
    void push_action(uint32_t action, bool compiled, uint32_t slot);

    bool active_ = false;
    uint32_t action_ = 0;
    uint32_t reads_ = 0;
    uint64_t first_ = 0;
    uint64_t last_ = 0;
    uint64_t verb_line_ = 0;
    char type_text_[check_shown_max + 1];  // enough of the type line to quote
    size_t type_len_ = 0;
    actline_fault last_fault_ = actline_fault::none;  // of the last read
    std::string said_;  // the error message of an abandoned iteration, as a sentence
    bool read_failed_ = false;
    std::string failed_what_;
    check_verb_table verbs_;
    uint32_t compiled_ = 0;
    uint32_t abandoned_ = 0;
    std::vector<check_action_run> runs_;
};
