// The console dialogue on standard output.
//
// Output is collected in one large buffer. On a terminal every message is
// flushed as it is printed, so each announcement is seen before the operation
// it announces; progress counter updates are flushed at most every 50 ms.
// Redirected output is written in large blocks. The compile never depends on
// the console: when standard output cannot be written (a full disk, a size
// limit) the failure is said once on standard error and the compile goes on;
// a closed pipe is not reported.
//
// A batched run of pass 2 holds its output (hold / release / discard): held
// output is never written until released, so a run that is compiled again can
// drop what it printed the first time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "messages.h"

class console {
   public:
    // `program` names the tool in the one message on standard error. A quiet
    // console prints nothing at all (for tools that run the passes only to
    // watch them).
    explicit console(const char* program = "rirevov", bool quiet = false);
    // Writes what is left (held output is dropped).
    ~console() { flush(); }
    console(const console&) = delete;
    console& operator=(const console&) = delete;

    // Prints a message of the catalogue with its arguments.
    void say(msg id, std::initializer_list<msg_arg> args = {}) { say(id, args.begin(), args.size()); }
    void say(msg id, const msg_arg* args, size_t n);
    // Tells `l` of every message said from now on (null: no one), as it is
    // said, held or not: under batching it also hears messages that a run
    // later drops (drop_held, discard) and says again when compiled once
    // more. Pass 2 therefore runs unbatched while the console has a
    // listener, so that what the listener hears is what is printed.
    void listen(msg_listener* l) { listener_ = l; }
    // Prints a progress counter update: five backspaces, then the number
    // right-aligned in five characters (wider when it needs more).
    void counter(uint32_t value);
    // Prints n updates in a row: first, first + 1, ... (n may be 0).
    void counters(uint32_t first, uint32_t n);
    // Writes everything that is not held.
    void flush();

    void hold();
    void release();
    void discard();
    // The bytes held so far, and dropping those held after the first n.
    size_t held() const { return len_ - hold_start_; }
    void drop_held(size_t n) { len_ = hold_start_ + n; }
    // Room left in the buffer for held output.
    size_t room() const { return out_size - len_; }

    static constexpr size_t out_size = 128 * 1024;

   private:
    void put(const char* p, size_t n);
    void write_out(const char* p, size_t n);
    void flush_unheld();
    void flush_now();
    void counter_flush();
    void counter_text_set(uint32_t value);


    const char* program_;
    msg_listener* listener_ = nullptr;
    bool quiet_;
    bool tty_;
    bool failed_ = false;  // a write to standard output failed and was reported
    bool holding_ = false;
    size_t len_ = 0;
    size_t hold_start_ = 0;
    int64_t last_flush_ns_ = 0;
    // The last counter update printed, kept as text: the counter nearly
    // always moves on by one, which is a carry through the digits rather
    // than a new conversion. The text (10 to 15 bytes) is held in two words,
    // so that the usual step is one addition to the second word, and it is
    // copied out as 16 bytes straight from them.
    uint64_t counter_words_[2];
    size_t counter_len_ = 10;
    uint32_t counter_value_ = 0;
    alignas(64) char buf_[out_size];
};
