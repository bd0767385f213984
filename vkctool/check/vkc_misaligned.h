// Missing and extra lines in the action groups: where the type lines stop
// lining up with the windows of five lines that the compile reads.
//
// A tracker is told, in source order, one fact for every line after the
// configuration block: its line number and whether it reads as a type line
// (misaligned_type_line). The compile reads a group from every fifth line on
// from where the groups start; the real groups are where the type lines are.
// When the line at which the next real group should begin is no type line,
// and the next type line comes d = 1..9 lines after the last real group's
// (d != 5) and the group after it lines up too, the groups were moved by a
// missing or extra line: a finding. A type line that is merely odd (no
// neighbouring line lines up) moves nothing and gives none.
//
// Between two consecutive real type lines d lines apart (after odd type
// lines: from where the last group would have begun), d < 5 means 5 - d
// lines are missing; d > 5 means d - 5 lines are extra, or 10 - d lines are
// missing with the group's own type line among them (a deleted type line
// leaves 9): whichever is fewer is said.
//
// The windows counted are those of five lines from the first group on, each
// complete before the end: what pass 1 counts in a source whose lines are
// all well-formed.
//
// Memory: a window of misaligned_window facts, fixed; nothing is allocated.
// A finding is decided 14 lines after the last real group before it at the
// latest, and handed to the sink once the number of windows it reads off is
// known (at the next finding or at the end), or once more than
// misaligned_count_max of them are: then it says "more than" that many, and
// the shift goes on up to the next finding or the end. So what a caller
// holds back for it (up to unsettled()) is never
// more than some 5 * misaligned_count_max + 15 lines, whatever the source.
#pragma once

#include <cstdint>
#include <string>

#include "reader.h"

// True when the line reads as a type line: NOR or TAL.
bool misaligned_type_line(const padded_span& line);

// A finding waits for the count of the windows it reads off up to this many;
// past it, the count is said as more than this.
inline constexpr uint32_t misaligned_count_max = 20;

struct misaligned_finding {
    // The first affected line: the first line of the window from which on
    // the compile reads the groups off (or, when `offset` is 0, in line
    // again). After odd type lines, the nearest such window to the groups
    // that line up again.
    uint64_t line = 0;
    // The damage lies between these two lines: the last real group's type
    // line (or the line before the groups, at the very top) and the type
    // line from which on the groups line up again. When odd type lines
    // stand between, the damage may be anywhere among them.
    uint64_t after_line = 0;
    uint64_t before_line = 0;
    bool missing = false;  // lines seem missing; else extra
    uint32_t lines = 0;    // how many
    // From `line` on the compile's windows begin `offset` lines after the
    // type line of a real group (1: on its verb, 2: its response text,
    // 3: its singular text, 4: its plural text), or 0: in line again.
    uint32_t offset = 0;
    // The windows read off from `line` on, up to the next finding or the end:
    // actions first_action..first_action + shifted - 1 (numbered from 1 as
    // the windows are), the last beginning at last_line. Their invalid-type
    // findings are this one's doing. 0 when `offset` is 0.
    // When `more`, the windows read off are more than `shifted`
    // (misaligned_count_max), and go on up to the next finding or the end;
    // last_line is 0.
    uint32_t shifted = 0;
    bool more = false;
    uint64_t first_action = 0;
    uint64_t last_line = 0;
    // The last group is short: it begins with its type line at `line`
    // (after_line too) and holds the lines up to before_line, where the
    // source ends; the lines are missing among them or at the end.
    // Nothing follows that a shift could show; the lines are never compiled.
    bool last_group = false;
};

// The finding as check reports it.
std::string misaligned_message(const misaligned_finding& f);

// Receives the findings in source order, complete (a finding that says
// `more` ends where the next one begins, or at the end).
class misaligned_sink {
   public:
    virtual ~misaligned_sink() = default;
    virtual void found(const misaligned_finding& f) = 0;
};

class misaligned_tracker {
   public:
    // `groups_line`: the line on which the groups start (6 in a regular
    // source).
    explicit misaligned_tracker(misaligned_sink& sink, uint64_t groups_line = 6);

    // The next line after the configuration block.
    void line(uint64_t number, bool type_line);
    // The next five lines, from `first` on: bit k of `types` tells whether
    // line first + k reads as a type line. The same as five calls of
    // line(), judged once.
    void group(uint64_t first, unsigned types);
    // The source ends after the last line told. A last group of one to
    // four lines that begins with a type line is one with lines missing: a
    // finding. (One whose type line is lost reads as lines left over.)
    void end();

    // The first line a finding not yet handed to the sink can stand on: what
    // lies before it is settled. (The lines told are consecutive.)
    uint64_t unsettled() const {
        if (open_) return pending_.line;
        return groups_line_ + static_cast<uint64_t>(base_ + 1 < 0 ? 0 : base_ + 1);
    }

   private:
    static constexpr uint64_t window = 32;  // facts kept: a power of two above 15
    bool type_at(int64_t pos) const;
    uint64_t line_at(int64_t pos) const;
    void judge(bool at_end);
    void real(int64_t pos);
    void report(int64_t base, int64_t next);
    void close(int64_t boundary);
    void send_early();

    misaligned_sink& sink_;
    uint64_t groups_line_;
    uint64_t lines_[window] = {};
    bool types_[window] = {};
    int64_t fed_ = 0;    // facts told; positions count from 0 at the first group
    int64_t base_ = -int64_t{group_lines};  // where the last group began (a real type line or a stand-in)
    // The type line of the last real group (before the first: the line
    // before the groups).
    uint64_t real_line_;
    bool open_ = false;
    int64_t open_from_ = 0;  // the position of pending_.line
    misaligned_finding pending_;
};
