// What the passes report to a watcher: every read with the file offset it
// started at, pass 1's windows, pass 2's iterations and warnings. The compiler
// itself runs without one; `vkctool check` runs the passes with one to tell
// what a compile of a source will do, line by line.
#pragma once

#include <cstddef>
#include <cstdint>

enum class pass_stage { config, count, skip, actions };

class pass_observer {
   public:
    virtual ~pass_observer() = default;
    // A stage begins.
    virtual void stage(pass_stage) {}
    // A line was read: `offset` is where the read started in the file.
    virtual void read(uint64_t offset, bool well_formed) = 0;
    // Pass 1 judged the five reads just made as one window.
    virtual void window(bool counted) = 0;
    // Pass 2 warned about the iteration under way: a verb that is too long
    // (`text` is the whole verb), or an invalid type (`text` is the stored
    // verb).
    enum class warning { long_verb, invalid_type };
    virtual void warn(warning, const char* text, size_t n) = 0;
    // Pass 2 ended an iteration: compiled into `slot`, or abandoned because
    // a line could not be read or a write failed; `what` names the line or
    // the write ("type", "verb", "response text", ... "action data").
    virtual void compiled(uint32_t action, uint32_t slot) = 0;
    virtual void abandoned(uint32_t action, bool read_failed, const char* what) = 0;
};
