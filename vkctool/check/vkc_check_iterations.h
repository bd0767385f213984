// Pass 2's iterations as check follows them: the lines each reads, whether
// it compiles (and into which slot) or is abandoned, and the findings about
// it: shifted (built from other lines than pass 1 counted for it),
// abandoned, invalid-type, long-verb and duplicate-verb.
//
// Memory: the distinct verbs as vkc_verbs holds them (26 bytes each plus 8 to
// 16 of index) and the iterations as runs (a few entries for a regular source).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "check/vkc_check.h"
#include "check/vkc_check_layout.h"
#include "check/vkc_check_queue.h"
#include "check/vkc_check_text.h"
#include "check/vkc_check_windows.h"
#include "check/vkc_verbs.h"
#include "messages.h"
#include "observer.h"
#include "reader.h"
#include "records.h"

// A type, verb or verb used twice that an iteration reads from a line that is
// not the author's type or verb line (check_layout) is a consequence of the
// fault that put the reading out of step; an abandoned action is one of the
// line whose read failed.
class check_iterations {
   public:
    // The author's layout, asked whose fault a finding is and told which
    // lines pass 2 reads as types and verbs.
    explicit check_iterations(check_layout& layout) : layout_(layout) {}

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
    void said(msg id, const msg_arg* args, size_t n);
    // `past_limit`: a write that failed would have ended past the limit of a
    // compiled file.
    void ended(uint32_t action, uint32_t slot, const action_data* a, bool past_limit, check_windows& windows,
               check_queue& q);
    // A group pass 2 compiled at once: its iteration, five reads and end.
    // `verb_hash` is what verb_ahead() returned for its verb.
    void group(const pass2_group& g, uint64_t verb_hash, check_windows& windows, check_queue& q) {
        action_ = g.action;
        reads_ = group_lines;
        first_ = g.first_line;
        verb_line_ = first_ + 1;
        type_begin_ = g.begin;
        verb_begin_ = g.begin + static_cast<uint64_t>(g.lines[1].data() - g.lines[0].data());
        layout_.read_as_type(first_, type_begin_);
        layout_.read_as_verb(verb_line_, verb_begin_);
        last_ = first_ + group_lines - 1;
        last_fault_ = actline_fault::none;
        if (held_type_ || held_verb_) send_held(q);
        compiled(g.action, g.slot, g.record, verb_hash, windows, q);
    }
    // A descriptor of the source, read at positions for the columns of a verb
    // line with a CR within it (the reads deliver it without its CRs); -1:
    // none, such columns then count the bytes delivered.
    void source(int fd) { fd_ = fd; }
    // The verbs of the actions compiled so far, and whether the first use of
    // one on `line` was the author's verb line (not a line the compile read
    // out of step).
    const vkc_verbs& verbs() const { return verbs_; }
    bool first_use_own(uint64_t line) const {
        return !std::binary_search(not_own_first_.begin(), not_own_first_.end(), line);
    }
    // Starts the look-up of a verb a later group() makes (see vkc_verbs::ahead).
    uint64_t verb_ahead(const char (&verb)[verb_field_size]) const { return verbs_.ahead(verb); }

    // The first line of the iteration under way, which can still gain
    // findings; check_no_line when none is.
    uint64_t open_line() const { return active_ && reads_ > 0 ? first_ : check_no_line; }
    // The line of the last read of the last iteration (0: none yet).
    uint64_t last_line() const { return last_; }
    uint32_t abandoned() const { return abandoned_; }
    uint32_t action() const { return action_; }  // the latest iteration's action
    // The counts and runs of the iterations so far.
    void tail(check_tail& t) {
        t.compiled = compiled_;
        t.abandoned = abandoned_;
        t.actions = std::move(runs_);
    }

   private:
    void iteration_read(const actline_event& e);
    void compiled(uint32_t action, uint32_t slot, const action_data& a, uint64_t verb_hash, check_windows& windows,
                  check_queue& q);
    void push_action(uint32_t action, bool compiled, uint32_t slot);
    // Sends the type and verb findings held since the iteration's reads,
    // now that whose fault they are is known.
    void send_held(check_queue& q);
    // The verb line as the file holds it, read from the source: the column
    // of the byte delivered as its byte `k` (from 0), and the column after
    // its last byte before the line end (LF, or CR LF). False when it cannot
    // be read.
    bool verb_file_columns(uint64_t k, uint64_t* column, uint64_t* end) const;

    check_layout& layout_;
    bool active_ = false;
    uint32_t action_ = 0;
    uint32_t reads_ = 0;
    uint64_t first_ = 0;
    uint64_t last_ = 0;
    uint64_t verb_line_ = 0;
    uint64_t type_begin_ = 0, verb_begin_ = 0;  // where the type and verb reads began
    // The findings of the iteration's type and verb, held until its end.
    bool held_type_ = false, held_verb_ = false;
    std::string held_type_message_, held_type_verb_;
    std::string held_verb_message_, held_verb_verb_;
    check_place held_verb_at_{0};
    bool held_verb_fix_ = false;
    check_fix held_fix_;
    // The verb's read: its bytes in the file, the bytes delivered (CRs
    // dropped, LF included), and whether a CR stood elsewhere than before
    // the LF.
    uint64_t verb_bytes_ = 0;
    uint32_t verb_chars_ = 0;
    bool verb_lone_cr_ = false;
    char type_text_[check_shown_max + 1];  // enough of the type line to quote
    size_t type_len_ = 0;
    actline_fault last_fault_ = actline_fault::none;  // of the last read
    std::string said_;  // the error message of an abandoned iteration, as a sentence
    bool read_failed_ = false;
    std::string failed_what_;
    vkc_verbs verbs_;
    std::vector<uint64_t> not_own_first_;  // first uses read out of step, by line
    uint32_t compiled_ = 0;
    uint32_t abandoned_ = 0;
    std::vector<check_action_run> runs_;
    int fd_ = -1;
};
