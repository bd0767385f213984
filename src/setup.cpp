#include "setup.h"

#include <cerrno>
#include <cstring>

#include "ascii.h"

namespace {


// The source as its name and as the file opened: an output or backup entry
// that is either of them must not be moved or replaced (a link named as the
// source is the user's own file too).
bool is_source(const setup_plan& p, const plat_stat& st) {
    return plat_same_file(st, p.source_opened) || (p.has_named && plat_same_file(st, p.source_named));
}

// Whether the entry a rename or a create reaches under `path` is the source;
// `exists` and `st`: what lstat found there. Where the system matches names
// more loosely than lstat (on Windows: any letter's case, an 8.3 alias,
// trailing dots), the file the name opens is judged by its identity; one
// found whose identity cannot be had counts as the source, so that nothing is
// renamed onto it on a guess.
bool names_source(const setup_plan& p, const char* path, bool exists, const plat_stat& st) {
    if (exists) return is_source(p, st);
    plat_stat found;
    switch (plat_identify(path, &found)) {
        case plat_entry::none:
            return false;
        case plat_entry::found:
            return is_source(p, found);
        case plat_entry::unknown:
            break;
    }
    return true;
}

void refuse(setup_plan& p, setup_step step, const char* arg, setup_why why = setup_why::none) {
    p.refused = step;
    p.refusal_arg = arg;
    p.why = why;
}

// The directory that holds the entry `path` names (a resolved name, whose
// separator is "/", on Windows also "\\"): "." for a name without one.
void parent_of(const char* path, char* dir) {
    const char* slash = std::strrchr(path, '/');
#ifdef _WIN32
    if (const char* back = std::strrchr(path, '\\'); back && (!slash || back > slash)) slash = back;
#endif
    if (!slash) {
        std::memcpy(dir, ".", 2);
        return;
    }
    const size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    std::memcpy(dir, path, n);
    dir[n] = '\0';
}

// Whether an entry can be added to or removed from the directory holding
// `path`; the reason when not.
setup_why dir_of_entry(const char* path) {
    char dir[plat_path_max + 1];
    parent_of(path, dir);
    const int err = plat_dir_writable(dir);
    if (err == 0) return setup_why::none;
    return err == ENOENT || err == ENOTDIR ? setup_why::no_directory : setup_why::unwritable_dir;
}

// Predicts the rename of the output to the backup name from what exists:
// both directories must take the change, and an entry under the backup name
// must be one the rename may replace. Not predicted: a sticky directory, a
// backup name on another file system, a failure of the device.
// `backup_st`: the entry under the backup name, when `backup_exists`.
setup_why predict_rename(const setup_plan& p, bool backup_exists, const plat_stat& backup_st) {
    if (setup_why w = dir_of_entry(p.output); w != setup_why::none) return w;
    if (setup_why w = dir_of_entry(p.backup); w != setup_why::none) return w;
    if (!backup_exists) return setup_why::none;
    const plat_stat& out = p.output_st;
    if (!out.dir && backup_st.dir) return setup_why::onto_directory;
    if (out.dir && !backup_st.dir) return setup_why::onto_file;
    if (out.dir && !plat_same_file(out, backup_st) && plat_dir_entries(p.backup, 1) != 0)
        return setup_why::onto_non_empty;
    return setup_why::none;
}

}  // namespace

void setup_backup_name(const char* oname, char* out) {
    size_t n = std::strcspn(oname, ".");
    if (n > plat_path_max - 4) n = plat_path_max - 4;
    std::memcpy(out, oname, n);
    std::memcpy(out + n, ".BAK", 5);
    fold_string(out);
}

void setup_plan_make(setup_plan& p, const char* iname, const char* oname) {
    setup_plan_source(p, iname);
    if (p.refused == setup_step::none) setup_plan_output(p, oname);
}

void setup_plan_source(setup_plan& p, const char* iname) {
    p.iname = iname;
    if (plat_resolve(iname, p.source)) p.source_file.reset(plat_open_update(p.source, &p.source_opened));
    if (!p.source_file.is_open()) return refuse(p, setup_step::open_source, iname);
    p.has_named = plat_identify(p.source, &p.source_named) == plat_entry::found;
}

void setup_plan_output(setup_plan& p, const char* oname) {
    p.oname = oname;
    if (!plat_resolve(oname, p.output)) return refuse(p, setup_step::name_output, oname);
    p.output_exists = plat_exists(p.output, &p.output_st);
    bool output_stays = false;
    if (names_source(p, p.output, p.output_exists, p.output_st)) {
        return refuse(p, setup_step::output_is_source, oname);
    }
    if (p.output_exists) {
        setup_backup_name(oname, p.backup_shown);
        p.previous_line = p.backup_shown;
        if (!plat_resolve(p.backup_shown, p.backup))
            return refuse(p, setup_step::name_backup, p.backup_shown);
        plat_stat st;
        const bool backup_exists = plat_exists(p.backup, &st);
        if (names_source(p, p.backup, backup_exists, st)) {
            return refuse(p, setup_step::backup_is_source, p.backup_shown);
        }
        // From here on the plan predicts: only the rename and the create
        // themselves can tell for certain.
        if (setup_why w = predict_rename(p, backup_exists, st); w != setup_why::none)
            return refuse(p, setup_step::rename, p.backup_shown, w);
        // A rename onto another name of the same file succeeds and moves
        // nothing: the output is still there when it is created anew.
        output_stays = backup_exists && plat_same_file(st, p.output_st);
    }
    if (output_stays)
        return refuse(p, setup_step::create, oname, setup_why::output_stays);
    if (setup_why w = dir_of_entry(p.output); w != setup_why::none)
        refuse(p, setup_step::create, oname, w);
}

int setup_act(const setup_plan& p, console& con) {
    const setup_step r = p.refused;
    if (r == setup_step::name_output || r == setup_step::output_is_source) {
        con.say(p.refusal(), {p.refusal_arg});
        return -1;
    }
    if (p.output_exists) {
        con.say(msg::making_backup);
        if (r == setup_step::name_backup || r == setup_step::backup_is_source) {
            con.say(p.refusal(), {p.refusal_arg});
            return -1;
        }
        // One rename replaces an old backup in the same step; when it fails,
        // the old output and any old backup stay as they were.
        if (!plat_rename(p.output, p.backup)) {
            con.say(msg::cant_back_up, {p.backup_shown});
            return -1;
        }
        con.say(msg::backed_up, {p.backup_shown, p.oname});
    }
    const int fd = plat_create_new(p.output);
    if (fd < 0) con.say(msg::cant_open, {p.oname});
    return fd;
}
