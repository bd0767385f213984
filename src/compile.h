// The compile routine: one action source file into one compiled action file.
//
// actfile_compile runs three stages and reports every step on the console:
// the setup (open the source, back up an existing output, create the output),
// pass 1 (configuration, counting, header) and pass 2 (texts and records).
// Failures are reported on the console only; nothing is returned.
#pragma once

#include <cstdint>

void actfile_compile(const char* iname, const char* oname);

// Passes 1 and 2 on two open files (source readable, output writable at any
// position); closes both. actfile_compile calls it after a successful setup.
void actfile_passes(int source_fd, int output_fd);

// The most windows pass 1 counts: TextPoolOffset = 55 + 22 * count must fit in
// 32 bits. Tests lower it.
inline constexpr uint32_t pass1_window_max = 195225783;
extern uint32_t pass1_window_limit;

// Pass 2 writes runs of actions with one write for their texts and one for
// their records (true, the default), or each text and record on its own.
extern bool pass2_batched;
// The most actions in one batched run (tests lower it to get many runs).
extern uint32_t pass2_run_limit;
