// The compile routine: one action source file into one compiled action file.
//
// actfile_compile runs three stages and reports every step on the console:
// the setup (its plan, then the step that backs up an existing output and
// creates the output: setup.h), pass 1 (configuration, counting, header) and
// pass 2 (texts and records). Failures are reported on the console only;
// nothing is returned.
#pragma once

#include "console.h"
#include "observer.h"
#include "options.h"
#include "output.h"
#include "reader.h"
#include "records.h"

void actfile_compile(const char* iname, const char* oname, console& con, const compile_options& opt = {});

// What the two passes work with: the source, the output, the console, the
// options and, for tools that watch a compile, an observer (may be null;
// actfile_passes attaches it to the source and the console).
struct compile_io {
    actsrc& src;
    output_file& out;
    console& con;
    const compile_options& opt;
    pass_observer* obs = nullptr;
};

// Passes 1 and 2 on the open source and output; closes both. `previous_line`
// is what the line buffer held before the first read (see actconfig_read).
//
// Watched, the source is then shown to the observer to its end: after pass
// 2, the lines it did not read; when pass 1 stopped, the source from its
// first byte again (stage rest), to its end, or no further than the
// configuration block when that could not be read; then source_end.
void actfile_passes(compile_io& io, const char* previous_line);
