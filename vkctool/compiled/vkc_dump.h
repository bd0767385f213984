// `vkctool dump`: shows what a compiled action file holds (the header, one
// row per slot, pool bytes no record refers to) and every problem, as text
// or as one JSON document.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compiled/vkc_scan.h"
#include "vkc_file.h"
#include "vkc_out.h"

struct vkc_dump_options {
    bool json = false;
    bool full = false;  // texts uncut
};

// Dumps `src`, shown under the name `name`, to `out`. Returns 0 when the file
// has no problem, 1 otherwise. Throws vkc_failure when a read fails.
int vkc_dump(vkc_bytes& src, const std::string& name, const vkc_dump_options& opt, vkc_out& out);

// The dump as a visitor, for a caller that runs the scan of `src` itself
// (with texts read) and shares it with other visitors. It reads orphan
// bytes from `src`; `name`, `opt` and `out` must outlive it.
class vkc_dump_visitor : public vkc_visitor {
   public:
    // vkc_dump's status, once the scan has ended.
    virtual int status() const = 0;
    // Ends the dump after a failure part way: a JSON object is closed with
    // an "error" member holding `error` (one for a file of which nothing was
    // shown yet holds only "file" and "error"); a text dump stays as it is.
    virtual void fail(const std::string& error) = 0;
};
std::unique_ptr<vkc_dump_visitor> vkc_dump_visitor_make(vkc_bytes& src, const std::string& name,
                                                        const vkc_dump_options& opt, vkc_out& out);

// The subcommand: dumps each file in turn to standard output ("-" is
// standard input); text dumps are parted by an empty line; with --json one
// document {"files": [...]} holds an object per file, with "error" for a
// file that fails or cannot be opened. The exit status is the worst of the
// files' (2 when a file cannot be read, or the output not written: then it
// stops at once).
int vkc_dump_main(const std::vector<std::string>& files, const vkc_dump_options& opt);

// What --help tells about the two layouts.
std::string vkc_dump_help();
