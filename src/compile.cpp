#include "compile.h"

#include <cstring>

#include "actline.h"
#include "ascii.h"
#include "console.h"
#include "pass2.h"
#include "platform.h"
#include "records.h"

uint32_t pass1_window_limit = pass1_window_max;

namespace {

// Names as the file system is asked for them (see plat_resolve).
char source_path[plat_path_max + 1];
char output_path[plat_path_max + 1];
char backup_path[plat_path_max + 1];

actsrc source;
config_info cfg;

bool same_entry(const plat_stat& a, const plat_stat& b) { return a.dev == b.dev && a.ino == b.ino; }

// Builds the backup name in loadbuf: the output name with everything from its
// first "." replaced by ".BAK" (or ".BAK" appended), folded to upper case.
void make_backup_name(const char* oname) {
    size_t n = std::strcspn(oname, ".");
    std::memcpy(loadbuf, oname, n);
    std::memcpy(loadbuf + n, ".BAK", 5);
    loadbuf_len = n + 4;
    fold_string(loadbuf);
}

void close_both(int out) {
    plat_close(source.fd);
    plat_close(out);
}

// Reads n lines; false when any of them is ill-formed. All n are read.
bool read_lines(size_t n) {
    bool ok = true;
    for (size_t i = 0; i < n; ++i)
        if (!actline_read(&source)) ok = false;
    return ok;
}

}  // namespace

void actfile_compile(const char* iname, const char* oname) {
    con_printf("--- BEGIN COMPILE ---\n");
    con_printf("Opening %s...", iname);
    plat_resolve(iname, source_path);
    // src_st: the file being read, whatever name or link led to it; the
    // output and the backup must not be an entry of that file.
    plat_stat src_st;
    int src = plat_open_update(source_path, &src_st);
    if (src < 0) {
        con_printf("ERROR!\nCan't open %s!\n", iname);
        return;
    }
    con_printf("Done!\nOpening %s...", oname);
    plat_resolve(oname, output_path);
    plat_stat st;
    if (plat_exists(output_path, &st)) {
        if (same_entry(st, src_st)) {
            con_printf("ERROR!\n%s is the source file!\n", oname);
            plat_close(src);
            return;
        }
        con_printf("WARNING!\nFile already exists!  Making backup...");
        make_backup_name(oname);
        plat_resolve(loadbuf, backup_path);
        if (plat_exists(backup_path, &st) && same_entry(st, src_st)) {
            con_printf("ERROR!\n%s is the source file!\n", loadbuf);
            plat_close(src);
            return;
        }
        // One rename replaces an old backup in the same step; when it fails,
        // the old output and any old backup stay as they were.
        if (!plat_rename(output_path, backup_path)) {
            con_printf("ERROR!\nCan't back up to %s!\n", loadbuf);
            plat_close(src);
            return;
        }
        con_printf("Done!\nBacked up to %s.\nOpening %s...", loadbuf, oname);
    }
    int out = plat_create_new(output_path);
    if (out < 0) {
        con_printf("ERROR!\nCan't open %s!\n", oname);
        plat_close(src);
        return;
    }
    actfile_passes(src, out);
}

void actfile_passes(int source_fd, int output_fd) {
    actsrc_open(&source, source_fd);
    int out = output_fd;
    cfg = config_info{};

    con_printf("Done!\n--- PASS 1 ---\n");
    con_printf("Getting configuration information...");
    if (!actconfig_read(&source, &cfg)) {
        con_printf("ERROR!\nCan't read configuration information!\n");
        close_both(out);
        return;
    }
    con_printf("Done!\nName: \"%s\"  MinSec: %u  MaxSec = %u\n", cfg.Name, unsigned{cfg.MinSec},
               unsigned{cfg.MaxSec});
    con_printf("MinChan: %u  MaxChan: %u\n", cfg.MinChan, cfg.MaxChan);

    // Count the windows of five reads that are all well-formed.
    uint32_t count = 0;
    uint32_t offset = config_info_size;
    cfg.ActionTableOffset = config_info_size;
    con_printf("Counting actions...%5u", count);
    while (!actline_at_end(&source)) {
        // Lines known well-formed without a copy are skipped in bulk: the
        // whole windows among them are counted at once.
        size_t skipped = actline_skip(&source, 5 * size_t{pass1_window_limit - count});
        const auto windows = static_cast<uint32_t>(skipped / 5);  // at most the limit less count
        con_counters(count + 1, windows);
        offset += action_data_size * windows;
        count += windows;
        size_t started = skipped % 5;
        if (skipped > 0 && started == 0) continue;
        // A window read line by line (after the `started` lines skipped).
        if (!read_lines(5 - started)) continue;
        if (count == pass1_window_limit) {
            con_printf("...ERROR!\nToo many actions!\n");
            close_both(out);
            return;
        }
        offset += action_data_size;
        ++count;
        con_counter(count);
    }
    cfg.TextPoolOffset = offset;
    cfg.ActionCount = count;

    con_printf("...Done!\nWriting configuration information...");
    unsigned char header[config_info_size];
    config_info_image(cfg, header);
    if (!plat_write_at(out, header, sizeof header, 0, nullptr)) {
        con_printf("ERROR!\nCan't write configuration information!\n");
        close_both(out);
        return;
    }
    con_printf("Done!\n--- PASS 2 ---\n");
    con_printf("Skipping configuration information (not needed on second pass)...");
    actline_rewind(&source);
    if (!read_lines(5)) {
        con_printf("ERROR!\nCan't skip configuration information!\n");
        close_both(out);
        return;
    }
    pass2_compile(&source, out, cfg);
}
