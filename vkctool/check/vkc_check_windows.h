// Pass 1's windows as check follows them: the counted ones as runs of line
// ranges (for the iterations of pass 2 to be set against), the others as the
// findings they give (dropped-group, trailing-lines), told to the queue once
// the stream of reads reaches their first line.
//
// Memory: a few entries for the counted windows of a regular source, however
// many; one small note per window not counted (the windows inside one line
// as one note).
#pragma once

#include <cstdint>
#include <vector>

#include "check/vkc_check_queue.h"
#include "observer.h"

class check_windows {
   public:
    // Pass 1's events.
    void window(const pass1_window& w);
    void windows(uint64_t count, uint64_t first_line);
    // Pass 1 judged its last window.
    void end_pass1() { end_same_line(); }

    // The first and last line of the k-th counted window (from 0); false when
    // fewer were counted. k never goes down from one call to the next.
    bool counted(uint64_t k, uint64_t* first, uint64_t* last);
    // The first line of the last window counted.
    uint64_t last_counted_first() const { return last_counted_first_; }
    // The first of the lines after the last group of five (0: none).
    uint64_t trailing_first() const { return trailing_first_; }

    // Tells the queue the findings of the windows from line `line` back
    // (check_no_line: all of them).
    void tell(uint64_t line, check_queue& q) {
        if (told_ < notes_.size() && notes_[told_].line <= line) tell_notes(line, q);
    }

   private:
    struct run {
        uint64_t first, last;
        uint64_t count;
    };
    // A window pass 1 did not count, as the finding it gives.
    struct note {
        enum kind_t : uint8_t { dropped, inside, trailing } kind;
        uint64_t line;  // its first line
        uint64_t last;
        uint64_t fault_line;
        actline_fault fault;
        uint64_t count;  // inside: the dropped windows inside the line
    };
    void push(uint64_t first, uint64_t last, uint64_t count);
    void end_same_line();
    void tell_notes(uint64_t line, check_queue& q);

    std::vector<run> runs_;
    size_t cursor_ = 0;
    uint64_t base_ = 0;
    uint64_t last_counted_first_ = 0;
    uint64_t trailing_first_ = 0;
    std::vector<note> notes_;
    size_t told_ = 0;
    // Dropped windows inside one line, while they follow one another.
    struct {
        uint64_t line = 0;
        uint64_t count = 0;
        uint64_t fault_line = 0;
        actline_fault fault = actline_fault::none;
    } same_line_;
};
