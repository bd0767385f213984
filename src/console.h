// The console dialogue on standard output.
//
// Output is collected in one large buffer. On a terminal every message is
// flushed as it is printed, so each announcement is seen before the operation
// it announces; progress counter updates are flushed at most every 50 ms.
// Redirected output is written in large blocks. A console that cannot be
// written to is ignored: the compile never depends on it.
//
// Pass 2 can hold the output of a run of actions and later release or discard
// it (con_hold_begin / con_hold_release / con_hold_discard).
#pragma once

#include <cstddef>
#include <cstdint>

// Checks whether standard output is a terminal; call once before printing.
void con_init();

// Prints a printf-style message.
void con_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Prints a progress counter update: five backspaces, then the field.
void con_counter(uint32_t value);
// Prints n updates in a row: first, first + 1, ... (n may be 0).
void con_counters(uint32_t first, uint32_t n);

// Writes everything buffered to the console.
void con_flush();

// Holding: output printed from now on is kept back until released.
void con_hold_begin();
void con_hold_release();
void con_hold_discard();
// Room left for output while holding (callers keep within it).
size_t con_hold_room();
