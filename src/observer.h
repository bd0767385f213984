// What the passes tell a watcher. The compiler runs without one; `vkctool
// check` runs the passes with one to tell what a compile of a source will do,
// line by line. Every call is made only when a watcher is set, so a compile
// without one pays nothing for them.
//
// actfile_passes attaches the watcher to everything that speaks during a
// compile: the reader tells it every read (actline_watcher: its text, byte
// range and line number, but for the lines pass 1 counts in bulk, which it
// tells as windows, and the regular action groups pass 2 takes at once,
// which it tells as groups), the console every message (msg_listener), the
// passes what they made of the reads. Watched, pass 2 compiles one action at
// a time (no batched runs; see console::listen).
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert.h"
#include "messages.h"
#include "reader.h"
#include "records.h"

enum class pass_stage {
    config,   // pass 1 reads the configuration block
    count,    // pass 1 counts the windows
    actions,  // pass 2 reads from the first byte again: the block, then the action groups
    rest,     // pass 1 stopped: the source is read from its first byte again for the watcher
};

// A window of five reads that pass 1 judged.
struct pass1_window {
    uint64_t index;       // from 0, in reading order
    uint64_t first_line;  // the line of its first read
    uint64_t last_line;   // the line of its last read that delivered bytes (first_line when none did)
    uint32_t delivered;   // its reads that delivered bytes
    bool counted;         // all five were well-formed
    // Its first ill-formed read that delivered bytes (fault none when none).
    actline_fault fault;
    uint64_t fault_line;
};

// Five lines pass 2 took at once as one action group: well-formed lines of a
// plain block (no NUL, no CR but the one before the LF, shorter than a read
// takes), from `first_line` on, one a line. A watched reader tells none of
// these reads.
struct pass2_group {
    uint32_t action;      // from 1
    uint32_t slot;        // the table slot its record went to
    uint64_t first_line;  // the line of the type; the others follow it
    // The file offsets of its first byte and of the byte after its last LF.
    // Its lines are one stretch of the file: a line begins at `begin` plus
    // its distance from lines[0].data().
    uint64_t begin, end;
    // Type, verb, response, singular, plural: the reader's bytes, without
    // the line end.
    padded_span lines[group_lines];
    action_data record;  // as stored
};

class pass_observer : public actline_watcher, public msg_listener {
   public:
    // A stage begins.
    virtual void stage(pass_stage) {}
    // Pass 1 read the configuration block: `read` false when a read of it
    // was ill-formed (the compile stops); `c` as stored so far, `how` what
    // the conversion of each numeric line did.
    virtual void configured(bool /*read*/, const config_info& /*c*/, const actconfig_report& /*how*/) {}
    // Pass 1 judged a window its reads made.
    virtual void window(const pass1_window& /*w*/) {}
    // Pass 1 counted `count` windows in a row, from window `first_index`
    // on, each of five lines from `first_line` on (lines it took in bulk,
    // which the reader does not tell one by one).
    virtual void windows(uint64_t /*first_index*/, uint64_t /*count*/, uint64_t /*first_line*/) {}
    // Pass 1 wrote the header: `c` is the configuration as stored, with
    // the action count.
    virtual void header(const config_info& /*c*/) {}
    // Pass 2 begins the iteration of action `action` (from 1).
    virtual void iteration(uint32_t /*action*/) {}
    // The passes printed message `id` of the catalogue with these arguments
    // (through the console, see console::listen).
    void said(msg /*id*/, const msg_arg* /*args*/, size_t /*n*/) override {}
    // Pass 2 ended the iteration of `action`: compiled into `slot` as the
    // record `a`, or abandoned (after the message that says why; `a` null).
    virtual void ended(uint32_t /*action*/, uint32_t /*slot*/, const action_data* /*a*/) {}
    // Pass 2 compiled the actions of `n` groups in a row (n > 0), each with
    // no message but its progress counter: for each, in place of
    // iteration(), the five reads and ended(), which are then not told. The
    // groups and their spans stay valid only during the call.
    virtual void groups(const pass2_group* g, size_t n) = 0;
    // The reads are over: the source was read to its end (`whole`), or no
    // further than the compile read it when pass 1 stopped in the
    // configuration block. `end` tells where the input ended.
    virtual void source_end(bool /*whole*/, const actline_end& /*end*/) {}
};
