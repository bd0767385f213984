#include "compile.h"

#include <memory>

#include "pass1.h"
#include "pass2.h"
#include "setup.h"

void actfile_compile(const char* iname, const char* oname, console& con, const compile_options& opt) {
    opt.check();
    // The plan, each half after the line that announces it (on a terminal
    // the announcement is seen first); then the step that acts on it.
    auto plan = std::make_unique<setup_plan>();
    con.say(msg::begin_compile);
    con.say(msg::opening_source, {iname});
    setup_plan_source(*plan, iname);
    if (plan->refused == setup_step::open_source) {
        con.say(msg::cant_open, {iname});
        return;
    }
    // The reader owns the source's descriptor from here on.
    actsrc_hold src(opt.reader);
    actline_open(src.get(), plan->source_file.release());
    con.say(msg::opening_output, {oname});
    setup_plan_output(*plan, oname);
    const int out_fd = setup_act(*plan, con);
    if (out_fd < 0) return;
    output_file out(out_fd);
    compile_io io{*src, out, con, opt};
    config_info cfg{};
    actfile_passes(io, plan->previous_line, cfg);
}

void actfile_passes(compile_io& io, const char* previous_line, config_info& cfg) {
    if (pass1_run(io, previous_line, cfg)) pass2_run(io, cfg);
}
