#include "pass1.h"

#include "convert.h"

namespace {

void close_both(compile_io& io) {
    if (io.obs) io.obs->finished(io.src);
    actline_close(&io.src);
    io.out.close();
}

// Reads n lines; false when any of them is ill-formed. All n are read.
bool read_lines(compile_io& io, size_t n) {
    bool ok = true;
    for (size_t i = 0; i < n; ++i) ok = actline_read(&io.src) && ok;
    return ok;
}

// Counts the windows of five reads that are all well-formed, up to the end of
// the source. False when there are more than the options allow.
bool count_windows(compile_io& io, uint32_t& count) {
    const uint32_t limit = io.opt.window_limit;
    while (!actline_at_end(&io.src)) {
        size_t started = 0;
        if (!io.obs) {
            // Lines known well-formed without a copy are skipped in bulk: the
            // whole windows among them are counted at once.
            size_t skipped = actline_skip(&io.src, 5 * size_t{limit - count});
            const auto windows = static_cast<uint32_t>(skipped / 5);  // at most limit - count
            io.con.counters(count + 1, windows);
            count += windows;
            started = skipped % 5;
            if (skipped > 0 && started == 0) continue;
        }
        // A window read line by line (after the `started` lines skipped).
        const bool counted = read_lines(io, 5 - started);
        if (io.obs) io.obs->window(counted);
        if (!counted) continue;
        if (count == limit) return false;
        ++count;
        io.con.counter(count);
    }
    return true;
}

}  // namespace

bool pass1_run(compile_io& io, const char* previous_line, config_info& cfg) {
    console& con = io.con;
    con.say(msg::pass1);
    con.say(msg::getting_config);
    if (io.obs) io.obs->stage(pass_stage::config);
    if (!actconfig_read(&io.src, previous_line, &cfg, con)) {
        con.say(msg::cant_read_config);
        close_both(io);
        return false;
    }
    con.say(msg::config_summary, {cfg.Name, uint32_t{cfg.MinSec}, uint32_t{cfg.MaxSec}});
    con.say(msg::chan_summary, {cfg.MinChan, cfg.MaxChan});

    uint32_t count = 0;
    cfg.ActionTableOffset = config_info_size;
    con.say(msg::counting, {count});
    if (io.obs) io.obs->stage(pass_stage::count);
    if (!count_windows(io, count)) {
        con.say(msg::too_many);
        close_both(io);
        return false;
    }
    cfg.TextPoolOffset = config_info_size + action_data_size * count;
    cfg.ActionCount = count;

    con.say(msg::writing_config);
    unsigned char header[config_info_size];
    config_info_image(cfg, header);
    if (!io.out.write_at(header, sizeof header, 0)) {
        con.say(msg::cant_write_config);
        close_both(io);
        return false;
    }
    con.say(msg::pass2);
    con.say(msg::skipping_config);
    if (io.obs) io.obs->stage(pass_stage::skip);
    actline_rewind(&io.src);
    if (!read_lines(io, 5)) {
        con.say(msg::cant_skip_config);
        close_both(io);
        return false;
    }
    return true;
}
