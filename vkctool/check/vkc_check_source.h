// What `rirevov NAME` does with its names, for `vkctool check NAME`, from the
// compile's own setup plan (setup.h): the file it reads (by the compiler's
// rules, also when the path as given exists: ".ACT" added, upper case, any
// letter case on disk), whether it can open that file for update, what its
// line buffer holds before the first read, whether it refuses to compile
// after opening the source, and whether its output and backup land next to
// the source.
#pragma once

#include <cstdint>
#include <string>

#include "messages.h"
#include "platform.h"

struct check_source {
    std::string path;           // the file to read
    std::string compiler_name;  // the source name as the compiler shows it
    // The compiler can open it: it opens its source for reading and writing.
    bool writable = false;
    // The file opened so, and its size, when it could be.
    plat_file file;
    uint64_t size = 0;
    // The line buffer before the first read: the backup name when the output
    // exists (the setup builds that name in the buffer), else empty.
    std::string previous_line;
    // The compiler opens the source and then refuses to compile (its output
    // or backup name is the source, the backup or the output cannot be
    // made): its message with the one argument, and why in words. `refusal_why`
    // is empty when it goes on to the passes.
    msg refusal = msg::cant_open;
    std::string refusal_arg;
    std::string refusal_why;
    // Where `rirevov NAME` puts its output and backup when that is not next
    // to the source under its own base name (the output-name finding's
    // message); empty when they land there.
    std::string output_warning;
};

// Throws vkc_failure when no file can be read under the name: "is a
// directory" (the name as given or as looked up is one), or a message that
// names what the compiler looks for. With `missing_ok`, a name under which
// no file exists is a source not yet saved there: `path` is the name as
// given, the compiler could create it (writable), and nothing is open.
check_source check_locate(const std::string& given, bool missing_ok = false);
