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
    bool lf = false;           // LF line ends instead of CR LF
    bool allow_large = false;  // write a source above vkc_decompile_bound
};

struct vkc_decompile_result {
    uint64_t differences = 0;  // 0: the source reproduces the file exactly
    uint64_t source_max = 0;   // the most bytes the source can take
    bool refused = false;      // nothing written: source_max is above the bound
};

// The most bytes of source a decompile writes, unless allowed more, for a
// file of `file_size` bytes: vkc_decompile_times its size (a file a compile
// writes in full takes at most some 2.7 times its size as a source) and
// vkc_decompile_slack more (the slots a compile cut short by a failed write
// leaves never written).
inline constexpr uint64_t vkc_decompile_times = 4;
inline constexpr uint64_t vkc_decompile_slack = uint64_t{16} << 20;
uint64_t vkc_decompile_bound(uint64_t file_size);

// The first pass, which reads the table and not the texts: the slots never
// written, the most bytes the source can take, and whether that is refused
// (above the bound, unless opt.allow_large). Throws vkc_failure.
struct vkc_decompile_plan {
    uint64_t never_written = 0;
    uint64_t source_max = 0;
    bool refused = false;
};
vkc_decompile_plan vkc_decompile_first_pass(vkc_bytes& src, const vkc_decompile_options& opt);

// Writes the source for `src` to `out` (nothing when the plan is refused);
// calls `difference` with a line of text for each way in which its compile
// would differ from `src`. Throws vkc_failure when a read fails.
vkc_decompile_result vkc_decompile(vkc_bytes& src, const vkc_decompile_options& opt, const vkc_decompile_plan& plan,
                                   vkc_out& out, const std::function<void(const std::string&)>& difference);
// Both passes.
vkc_decompile_result vkc_decompile(vkc_bytes& src, const vkc_decompile_options& opt, vkc_out& out,
                                   const std::function<void(const std::string&)>& difference);

struct vkc_decompile_args {
    std::string file;
    std::string output;  // empty or "-": standard output
    bool force = false;  // replace an existing output file
    vkc_decompile_options opt;
};

// The subcommand; the exit status: 0 exact, 1 differences, 2 errors.
int vkc_decompile_main(const vkc_decompile_args& args);

// What --help tells about the source written.
std::string vkc_decompile_help();
