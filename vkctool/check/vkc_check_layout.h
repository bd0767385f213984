// The action groups as the author laid them out, for check: five lines each
// from the first line after the configuration block, realigned where a line
// was lost or added (the next type line stands one line early or late). It
// tells whether a read of the compile begins an author's type or verb line,
// which decides whether what the compile makes of that read is the author's
// fault or the consequence of an earlier one; and it finds the faults of the
// groups the compile does not read as laid out (it reads them shifted,
// abandons them or never reaches them): a type line that begins with neither
// type keyword and a verb longer than the verb field, told as masked.
//
// Memory: the last few lines and group starts, in rings of fixed size.
#pragma once

#include <cstdint>
#include <functional>

#include "check/vkc_check_queue.h"
#include "check/vkc_check_text.h"
#include "check/vkc_verbs.h"
#include "reader.h"

class check_layout {
   public:
    // The groups begin on `line`, the first line after the configuration block.
    void start(uint64_t line);
    // The first read of each line from the groups' first line on, in order:
    // where it begins in the file, its bytes as read, and whether it is the
    // whole line (one well-formed read).
    void line(uint64_t line, uint64_t begin, const padded_span& text, bool whole, check_queue& q);
    // A group pass 2 compiled at once from five lines read whole, in the
    // place of five line() calls: its type and verb lines begin at
    // `type_begin` and `verb_begin`, bit j of `types` says whether its line
    // j begins with a type keyword. The compile read it as its own group, so
    // nothing of it is masked and no other read begins on its lines.
    void group(uint64_t first, uint64_t type_begin, uint64_t verb_begin, unsigned types, check_queue& q);
    // Pass 2 read line `line` (from its first byte, at `begin`) as an
    // action's type line, or as its verb line.
    void read_as_type(uint64_t line, uint64_t begin) { mark(line, begin, seen::type); }
    void read_as_verb(uint64_t line, uint64_t begin) { mark(line, begin, seen::verb); }
    // Whether the read of `line` at `begin` is the author's type line, or
    // verb line, of a group (true too when that is not yet known).
    bool is_type(uint64_t line, uint64_t begin) const { return role_of(line, begin, 0); }
    bool is_verb(uint64_t line, uint64_t begin) const { return role_of(line, begin, 1); }
    // The first line of the first group the author began after `line`: from
    // the groups laid out when it is among the last few, else counted in
    // fives from `first` (the groups' first line).
    uint64_t next_group_after(uint64_t line, uint64_t first) const;
    // The first line that can still gain a masked finding.
    uint64_t unsettled() const {
        if (!started_) return UINT64_MAX;
        return judged_ < groups_ ? starts_[judged_ % starts_ring].first : next_first_;
    }
    // The verbs the compile has met, to find a masked verb used before:
    // `verbs`, whose first uses are the author's verb lines where `own` says so.
    void verbs_from(const vkc_verbs* verbs, std::function<bool(uint64_t)> own) {
        verbs_ = verbs;
        own_ = std::move(own);
    }
    // The input ended: the groups still open are judged.
    void end(check_queue& q);

   private:
    static constexpr unsigned ring = 32;  // lines kept; a power of two
    static constexpr unsigned starts_ring = 8;
    enum seen : uint8_t { type = 1, verb = 2 };
    struct kept {
        uint64_t line = 0;  // 0: empty
        uint64_t begin = 0;
        bool type_line = false;  // begins with a type keyword
        bool whole = false;
        uint8_t seen = 0;
        uint32_t verb_bytes = 0;  // the bytes a verb read takes from it (no line end)
        uint8_t shown_len = 0;
        char shown[check_shown_max + 1];  // its first bytes, enough to quote
    };
    struct laid_group {
        uint64_t first = 0;
        unsigned lines = 0;  // 4 to 6; 0: not yet known
        bool read = false;   // pass 2 read its type and verb lines as such
    };

    const kept* at(uint64_t line) const {
        const kept& k = lines_[line % ring];
        return k.line == line ? &k : nullptr;
    }
    void mark(uint64_t line, uint64_t begin, seen s);
    bool role_of(uint64_t line, uint64_t begin, unsigned offset) const;
    // Fixes the length of the group under way once the lines after it are known.
    void decide(bool at_end, check_queue& q);
    // Tells the masked faults of groups whose lines the compile is done with.
    void judge(uint64_t before, check_queue& q);
    void judge_group(const laid_group& g, check_queue& q);

    const vkc_verbs* verbs_ = nullptr;
    std::function<bool(uint64_t)> own_;
    bool started_ = false;
    uint64_t last_line_ = 0;
    uint64_t next_first_ = 0;  // the first line of the group not yet fixed
    kept lines_[ring];
    laid_group starts_[starts_ring];
    uint64_t groups_ = 0;  // fixed so far
    uint64_t judged_ = 0;  // of them, judged
};
