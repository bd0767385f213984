// A check's findings grouped by cause, on their way from vkc_check to a
// report: each root (a fault the author mends where it stands) goes on with
// its consequences (what it does to the compile elsewhere) behind it, so that
// one fault is told once.
//
// A consequence names its root: the root on a given line (a group pass 1
// does not count and an action abandoned because of a faulty line, the
// types a misaligned group reads off), or the latest fault that put the
// reading out of step (an over-long line, a NUL, a lost or added line, a
// Ctrl-Z): the shifted actions, the types, verbs and verbs used twice read
// from lines that are not the author's type and verb lines, the groups never
// compiled, the lines after the last group. A consequence whose root is
// not found is a root itself. A fault found by reading on as the author laid
// the groups out (check_finding::masked) is a root that says which earlier
// fault masks it.
//
// Order and memory: the roots go out in source order. A root that puts the
// reading out of step is sent at once and its consequences stream behind it
// until the next such root or the end; the other roots wait behind it (they
// are few: one per fault), with their consequences, as do the consequences
// whose root is on a later line (a few lines' worth).
#pragma once

#include <string>
#include <vector>

#include "check/vkc_check.h"

class check_causes final : public check_sink {
   public:
    explicit check_causes(check_sink& to) : to_(to) {}
    void begin(const check_head& head) override;
    void finding(const check_finding& f) override;
    void end(const check_tail& tail) override;
    bool stopped() const override { return to_.stopped(); }

   private:
    struct held {
        check_finding root;
        std::vector<check_finding> consequences;
    };
    // A finding found to be a root.
    void root(const check_finding& f);
    // Sends the open root's end and every root held.
    void close();
    // Roots held while no root is open, and consequences still waiting for
    // a root on a line before `line`, which no longer can come.
    void release_before(uint64_t line);
    void attach_pending(uint64_t line, bool to_open);
    // A masked root goes on behind the root that masks it, on line `by`.
    void hold_masked(check_finding f, uint64_t by);

    check_sink& to_;
    bool open_ = false;  // a root that shifts the reading was sent; its consequences follow
    uint64_t open_line_ = 0;
    check_code open_code_ = check_code::long_line;
    std::vector<held> held_;
    std::vector<check_finding> pending_;  // in source order
    // Masked roots found before the fault that masks them, which lies
    // further down their own group.
    std::vector<check_finding> masked_waiting_;
    std::vector<check_finding> released_;
};
