// Pass 2: compiles ActionCount action groups into the text pool and the action
// table, then closes both files and prints the completion message.
#pragma once

#include "actline.h"
#include "records.h"

void pass2_compile(actsrc* src, int out, const config_info& cfg);
