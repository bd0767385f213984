// Pass 2: compiles ActionCount action groups into the text pool and the action
// table, then closes both files and prints the completion message.
#pragma once

#include "compile.h"

void pass2_run(compile_io& io, const config_info& cfg);
