#include "pass1.h"

#include "convert.h"

namespace {

// Reads n lines; false when any of them is ill-formed. All n are read.
bool read_lines(compile_io& io, size_t n) {
    bool ok = true;
    for (size_t i = 0; i < n; ++i) ok = io.src.read() && ok;
    return ok;
}

// Reads the rest of a window line by line, after `started` lines skipped
// in bulk from line `first_line` on, and tells the watcher of the window.
bool watched_window(compile_io& io, uint64_t index, size_t started, uint64_t first_line) {
    pass1_window w{index, first_line, first_line, static_cast<uint32_t>(started), true, actline_fault::none, 0};
    if (started > 0) w.last_line = first_line + started - 1;
    for (size_t i = started; i < group_lines; ++i) {
        const bool ok = io.src.read();
        const actline_event& e = io.src.last_read();
        if (i == 0) w.first_line = w.last_line = e.line;
        w.counted = w.counted && ok;
        if (e.chars == 0) continue;
        ++w.delivered;
        w.last_line = e.line;
        if (!ok && w.fault == actline_fault::none) {
            w.fault = actline_fault_of(e);
            w.fault_line = e.line;
        }
    }
    io.obs->window(w);
    return w.counted;
}

// Counts the windows of five reads that are all well-formed, up to the end of
// the source. False when there are more than the options allow.
bool count_windows(compile_io& io, uint32_t& count) {
    const uint32_t limit = io.opt.window_limit;
    uint64_t judged = 0;  // windows judged, for a watcher
    while (!io.src.at_end()) {
        // Lines known well-formed without a copy are skipped in bulk: the
        // whole windows among them are counted at once.
        const uint64_t first_line = io.src.lines() + 1;
        size_t skipped = io.src.skip(group_lines * size_t{limit - count});
        const auto windows = static_cast<uint32_t>(skipped / group_lines);  // at most limit - count
        io.con.counters(count + 1, windows);
        if (io.obs && windows > 0) io.obs->windows(judged, windows, first_line);
        judged += windows;
        count += windows;
        const size_t started = skipped % group_lines;
        if (skipped > 0 && started == 0) continue;
        // A window read line by line (after the `started` lines skipped).
        const bool counted =
            io.obs ? watched_window(io, judged, started, first_line + group_lines * uint64_t{windows})
                   : read_lines(io, group_lines - started);
        ++judged;
        if (!counted) continue;
        if (count == limit) return false;
        ++count;
        io.con.counter(count);
    }
    return true;
}

}  // namespace

pass1_end pass1_run(compile_io& io, const char* previous_line, config_info& cfg) {
    console& con = io.con;
    con.say(msg::pass1);
    con.say(msg::getting_config);
    if (io.obs) io.obs->stage(pass_stage::config);
    actconfig_report how{};
    const bool read = actconfig_read(&io.src, previous_line, &cfg, con, io.obs ? &how : nullptr);
    if (io.obs) io.obs->configured(read, cfg, how);
    if (!read) {
        con.say(msg::cant_read_config);
        return pass1_end::config_unread;
    }
    con.say(msg::config_summary, {cfg.Name, uint32_t{cfg.MinSec}, uint32_t{cfg.MaxSec}});
    con.say(msg::chan_summary, {cfg.MinChan, cfg.MaxChan});

    uint32_t count = 0;
    cfg.ActionTableOffset = config_info_size;
    con.say(msg::counting, {count});
    if (io.obs) io.obs->stage(pass_stage::count);
    if (!count_windows(io, count)) {
        con.say(msg::too_many);
        return pass1_end::stopped;
    }
    cfg.TextPoolOffset = static_cast<uint32_t>(records_pool_offset(count));
    cfg.ActionCount = count;

    con.say(msg::writing_config);
    unsigned char header[config_info_size];
    config_info_image(cfg, header);
    if (!io.out.write_at(header, sizeof header, 0)) {
        con.say(msg::cant_write_config);
        return pass1_end::stopped;
    }
    if (io.obs) io.obs->header(cfg);
    return pass1_end::done;
}
