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
    src.get()->open(plan->source_file.release());
    con.say(msg::opening_output, {oname});
    setup_plan_output(*plan, oname);
    const int out_fd = setup_act(*plan, con);
    if (out_fd < 0) return;
    output_file out(out_fd);
    compile_io io{*src, out, con, opt};
    actfile_passes(io, plan->previous_line);
}

namespace {

// Shows the observer the rest of the source (see actfile_passes).
void show_rest(compile_io& io, pass1_end pass1) {
    actsrc* const s = &io.src;
    size_t most = SIZE_MAX;
    if (pass1 != pass1_end::done) {
        io.obs->stage(pass_stage::rest);
        s->rewind();
        if (pass1 == pass1_end::config_unread) most = config_lines;  // the reads of the configuration block
    }
    for (size_t i = 0; i < most && !s->at_end() && !s->failed(); ++i) s->read();
    if (s->failed()) return;  // the watcher was told of the failed read
    io.obs->source_end(s->at_end(), s->end_of());
}

}  // namespace

void actfile_passes(compile_io& io, const char* previous_line) {
    if (io.obs) {
        io.src.watch(io.obs);
        io.con.listen(io.obs);
    }
    config_info cfg{};
    const pass1_end pass1 = pass1_run(io, previous_line, cfg);
    const bool pass2 = pass1 == pass1_end::done && pass2_run(io, cfg);
    if (io.obs) {
        show_rest(io, pass1);
        io.src.watch(nullptr);
        io.con.listen(nullptr);
    }
    io.src.close();
    io.out.close();
    if (pass2) io.con.say(msg::completed);
}
