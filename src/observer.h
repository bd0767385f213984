// What the passes tell a watcher. The compiler runs without one; `vkctool
// check` runs the passes with one to tell what a compile of a source will do,
// line by line. Every call is made only when a watcher is set, so a compile
// without one pays nothing for them.
//
// The reads come from the reader itself (the watcher is the reader's watcher
// too, see actline_watch): each with its text, its byte range and its line
// number; the messages from the console (see console::listen). With a watcher, pass 1 reads line by line and pass 2 writes each
// text and record on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages.h"
#include "reader.h"
#include "records.h"

enum class pass_stage { config, count, skip, actions };

class pass_observer : public actline_watcher, public msg_listener {
   public:
    // A stage begins.
    virtual void stage(pass_stage) {}
    // Pass 1 judged the five reads just made as one window.
    virtual void window(bool /*counted*/) {}
    // Pass 2 begins the iteration of action `action` (from 1).
    virtual void iteration(uint32_t /*action*/) {}
    // Pass 2 wrote text `which` (0 response, 1 singular, 2 plural) of `len`
    // bytes at pool position `pool`; `ok` false when the write failed.
    virtual void wrote_text(int /*which*/, uint64_t /*pool*/, uint16_t /*len*/, bool /*ok*/) {}
    // Pass 2 wrote the record `a` into table slot `slot`.
    virtual void wrote_record(uint32_t /*slot*/, const action_data& /*a*/, bool /*ok*/) {}
    // The passes printed message `id` of the catalogue with these arguments
    // (through the console, see console::listen).
    void said(msg /*id*/, const msg_arg* /*args*/, size_t /*n*/) override {}
    // Pass 2 ended the iteration of `action`: compiled into `slot`, or
    // abandoned (after the message that says why).
    virtual void ended(uint32_t /*action*/, bool /*compiled*/, uint32_t /*slot*/) {}
    // The passes are over (at the end of pass 2, or where pass 1 stopped)
    // and the source is about to be closed: the watcher may read on, for
    // what the compile never reads.
    virtual void finished(actsrc& /*src*/) {}
};
