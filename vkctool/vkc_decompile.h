// `vkctool decompile`: writes an action source that compiles back into the
// same bytes, abandoned actions included; where no source can, the nearest
// one, with every difference told.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vkc_file.h"
#include "vkc_out.h"

struct vkc_decompile_options {
    bool lf = false;  // LF line ends instead of CR LF
};

struct vkc_decompile_result {
    uint64_t differences = 0;  // 0: the source reproduces the file exactly
};

// Writes the source for `src` to `out`; calls `difference` with a line of
// text for each way in which its compile would differ from `src`. Throws
// vkc_read_error when a read fails.
vkc_decompile_result vkc_decompile(vkc_bytes& src, const vkc_decompile_options& opt, vkc_out& out,
                                   const std::function<void(const std::string&)>& difference);

struct vkc_decompile_args {
    std::string file;
    std::string output;  // empty: standard output
    bool force = false;  // replace an existing output file
    vkc_decompile_options opt;
};

// The subcommand; the exit status: 0 exact, 1 differences, 2 errors.
int vkc_decompile_main(const vkc_decompile_args& args);

// What --help tells about the source written.
extern const char vkc_decompile_help[];
