// The compile's options: how pass 2 writes, and the limits tests lower.
#pragma once

#include <cstdint>
#include <stdexcept>

struct pass2_room;  // pass2.h
class actsrc;       // reader.h

// The most windows pass 1 counts: TextPoolOffset = 55 + 22 * count must fit in
// 32 bits.
inline constexpr uint32_t pass1_window_max = 195225783;

struct compile_options {
    // Pass 2 writes runs of actions with one write for their texts and one
    // for their records (true), or each text and record on its own.
    bool batched = true;
    // The most actions in one batched run; at least 1.
    uint32_t run_limit = UINT32_MAX;
    // The most windows pass 1 counts before "Too many actions!".
    uint32_t window_limit = pass1_window_max;
    // Where pass 2 keeps its buffers (about 330 KB). Null: each compile
    // allocates its own. A caller that runs many compiles one after another
    // (a fuzz target) lends one from pass2_room_make instead.
    pass2_room* room = nullptr;
    // The reader of the source (about 290 KB). Null: each compile allocates
    // its own. A caller that runs many compiles lends one instead; each
    // compile makes it afresh and closes the source in it when it ends.
    actsrc* reader = nullptr;

    // Throws std::invalid_argument for options no compile can run with.
    void check() const {
        if (run_limit == 0) throw std::invalid_argument("the run limit must be at least 1");
        if (window_limit == 0 || window_limit > pass1_window_max)
            throw std::invalid_argument("the window limit must be 1 to 195225783");
    }
};
