// Pass 1: reads the configuration block, counts the windows of five
// well-formed reads and writes the header.
#pragma once

#include "compile.h"

// How pass 1 ended: the compile goes on to pass 2 only after `done`; else the
// message is printed and `cfg` is as far as it got. Neither file is closed
// (see actfile_passes).
enum class pass1_end { config_unread, stopped, done };
pass1_end pass1_run(compile_io& io, const char* previous_line, config_info& cfg);
