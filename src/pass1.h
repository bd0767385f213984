// Pass 1: reads the configuration block, counts the windows of five
// well-formed reads, writes the header, and reads past the configuration
// block a second time so that pass 2 begins at the first action group.
#pragma once

#include "compile.h"

// False when the compile ends in pass 1 (the message printed, both files
// closed); `cfg` is then as far as it got.
bool pass1_run(compile_io& io, const char* previous_line, config_info& cfg);
