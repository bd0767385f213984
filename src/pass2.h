// Pass 2: compiles ActionCount action groups into the text pool and the action
// table, then closes both files and prints the completion message.
#pragma once

#include <memory>

#include "compile.h"

void pass2_run(compile_io& io, const config_info& cfg);

// Room for pass 2 that outlives a compile (compile_options::room); one
// compile at a time works in it.
struct pass2_room_free {
    void operator()(pass2_room* r) const;
};
using pass2_room_ptr = std::unique_ptr<pass2_room, pass2_room_free>;
pass2_room_ptr pass2_room_make();
