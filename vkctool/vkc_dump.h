// `vkctool dump`: shows what a compiled action file holds (the header, one
// row per slot, pool bytes no record refers to) and every problem, as text
// or as one JSON document.
#pragma once

#include <string>

#include "vkc_file.h"
#include "vkc_out.h"

struct vkc_dump_options {
    bool json = false;
    bool full = false;  // texts uncut
};

// Dumps `src`, shown under the name `name`, to `out`. Returns 0 when the file
// has no problem, 1 otherwise. Throws vkc_read_error when a read fails.
int vkc_dump(vkc_bytes& src, const std::string& name, const vkc_dump_options& opt, vkc_out& out);

// The subcommand: dumps the file at `path` to standard output; the exit
// status (2 when the file cannot be read or the output not written).
int vkc_dump_main(const std::string& path, const vkc_dump_options& opt);

// What --help tells about the two layouts.
extern const char vkc_dump_help[];
