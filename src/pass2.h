// Pass 2: reads past the configuration block again, then compiles ActionCount
// action groups into the text pool and the action table.
#pragma once

#include <memory>

#include "compile.h"

// False when it cannot read past the configuration block (the message
// printed). Neither file is closed (see actfile_passes).
bool pass2_run(compile_io& io, const config_info& cfg);

// Room for pass 2 that outlives a compile (compile_options::room); one
// compile at a time works in it.
struct pass2_room_free {
    void operator()(pass2_room* r) const;
};
using pass2_room_ptr = std::unique_ptr<pass2_room, pass2_room_free>;
pass2_room_ptr pass2_room_make();
