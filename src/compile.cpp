#include "compile.h"

#include <cstring>
#include <memory>

#include "ascii.h"
#include "pass1.h"
#include "pass2.h"
#include "platform.h"

namespace {

bool same_entry(const plat_stat& a, const plat_stat& b) { return a.dev == b.dev && a.ino == b.ino; }

// The source as its name and as the file opened: an output or backup entry
// that is either of them must not be moved or replaced (a link named as the
// source is the user's own file too).
struct source_ids {
    plat_stat opened;
    plat_stat named;
    bool has_named;
    bool matches(const plat_stat& st) const { return same_entry(st, opened) || (has_named && same_entry(st, named)); }
};

// The setup's names and the source being opened: what actfile_compile holds
// between its steps.
struct setup_names {
    char source[plat_path_max + 1];
    char output[plat_path_max + 1];
    char backup[plat_path_max + 1];
    char backup_shown[plat_path_max + 1];  // as the messages show it
};

}  // namespace

void actfile_backup_name(const char* oname, char* out) {
    size_t n = std::strcspn(oname, ".");
    if (n > plat_path_max - 4) n = plat_path_max - 4;
    std::memcpy(out, oname, n);
    std::memcpy(out + n, ".BAK", 5);
    fold_string(out);
}

void actfile_compile(const char* iname, const char* oname, console& con, const compile_options& opt) {
    opt.check();
    con.say(msg::begin_compile);
    con.say(msg::opening_source, {iname});
    auto names = std::make_unique<setup_names>();
    source_ids ids{};
    int src_fd = -1;
    if (plat_resolve(iname, names->source)) src_fd = plat_open_update(names->source, &ids.opened);
    if (src_fd < 0) {
        con.say(msg::cant_open, {iname});
        return;
    }
    // The reader owns the source's descriptor from here on.
    actsrc_hold src(opt.reader);
    actline_open(src.get(), src_fd);
    ids.has_named = plat_exists(names->source, &ids.named);

    con.say(msg::opening_output, {oname});
    if (!plat_resolve(oname, names->output)) {
        con.say(msg::cant_open, {oname});
        return;
    }
    // What the line buffer holds before the first read: the backup name when
    // a backup is made, nothing otherwise.
    const char* previous_line = "";
    plat_stat st;
    if (plat_exists(names->output, &st)) {
        if (ids.matches(st)) {
            con.say(msg::is_source, {oname});
            return;
        }
        con.say(msg::making_backup);
        actfile_backup_name(oname, names->backup_shown);
        if (!plat_resolve(names->backup_shown, names->backup)) {
            con.say(msg::cant_back_up, {names->backup_shown});
            return;
        }
        if (plat_exists(names->backup, &st) && ids.matches(st)) {
            con.say(msg::is_source, {names->backup_shown});
            return;
        }
        // One rename replaces an old backup in the same step; when it fails,
        // the old output and any old backup stay as they were.
        if (!plat_rename(names->output, names->backup)) {
            con.say(msg::cant_back_up, {names->backup_shown});
            return;
        }
        con.say(msg::backed_up, {names->backup_shown, oname});
        previous_line = names->backup_shown;
    }
    const int out_fd = plat_create_new(names->output);
    if (out_fd < 0) {
        con.say(msg::cant_open, {oname});
        return;
    }
    output_file out(out_fd);
    compile_io io{*src, out, con, opt};
    actfile_passes(io, previous_line);
}

namespace {

// Shows the observer the rest of the source (see actfile_passes).
void show_rest(compile_io& io, pass1_end pass1) {
    actsrc* const s = &io.src;
    size_t most = SIZE_MAX;
    if (pass1 != pass1_end::done) {
        io.obs->stage(pass_stage::rest);
        actline_rewind(s);
        if (pass1 == pass1_end::config_unread) most = 5;  // the reads of the configuration block
    }
    for (size_t i = 0; i < most && !actline_at_end(s) && !s->error; ++i) actline_read(s);
    if (s->error) return;  // the watcher was told of the failed read
    io.obs->source_end(actline_at_end(s), actline_end_of(s));
}

}  // namespace

void actfile_passes(compile_io& io, const char* previous_line) {
    if (io.obs) {
        actline_watch(&io.src, io.obs);
        io.con.listen(io.obs);
    }
    config_info cfg{};
    const pass1_end pass1 = pass1_run(io, previous_line, cfg);
    const bool pass2 = pass1 == pass1_end::done && pass2_run(io, cfg);
    if (io.obs) {
        show_rest(io, pass1);
        actline_watch(&io.src, nullptr);
        io.con.listen(nullptr);
    }
    actline_close(&io.src);
    io.out.close();
    if (pass2) io.con.say(msg::completed);
}
