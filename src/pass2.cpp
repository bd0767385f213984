#include "pass2.h"

#include <cstring>

#include "bytes.h"
#include "compile.h"
#include "console.h"
#include "platform.h"

bool pass2_batched = true;
uint32_t pass2_run_limit = UINT32_MAX;

namespace {

constexpr size_t text_max = loadbuf_size - 2;  // the longest text: 510 bytes
constexpr size_t pool_buf_size = 256 * 1024;
constexpr size_t table_buf_size = 32 * 1024;
// More than the console output of one action can be (the longest verb
// warning with every other message of an iteration).
constexpr size_t console_per_action = 2048;

// A batched run collects the texts of its actions (contiguous in the pool)
// and their record images (contiguous in the table) here.
alignas(64) unsigned char pool_buf[pool_buf_size];
size_t pool_len;
alignas(64) unsigned char table_buf[table_buf_size];
size_t table_len;

// The running state of pass 2; plain values, saved and restored around runs.
struct pass2_state {
    uint32_t iter;   // iteration index; the action number is iter + 1
    uint64_t pool;   // pool position (wider than 32 bits so it cannot wrap)
    uint32_t table;  // table position
};

struct pass2_ctx {
    actsrc* src;
    int out;
    const config_info* cfg;
    pass2_state st;
    uint64_t file_end;  // the output file's length: the end of the furthest byte written
    bool collect;       // inside a batched run: writes go to the buffers
};

// Writes to the output file and keeps file_end up to date, also for the bytes
// of a write that failed part way.
bool out_write(pass2_ctx& p, const void* buf, size_t n, uint64_t pos, size_t* written = nullptr) {
    size_t done = 0;
    bool ok = plat_write_at(p.out, buf, n, pos, &done);
    if (done > 0 && pos + done > p.file_end) p.file_end = pos + done;
    if (written) *written = done;
    return ok;
}

[[gnu::always_inline]] inline bool put_text(pass2_ctx& p, const actline_span& line, uint16_t len) {
    if (p.collect) {  // an empty text copies only scratch bytes
        copy_rounded(pool_buf + pool_len, line.p, len);
        pool_len += len;
        return true;
    }
    if (len == 0) return true;  // an empty text writes nothing
    return out_write(p, line.p, len, uint64_t{p.cfg->TextPoolOffset} + p.st.pool);
}

[[gnu::always_inline]] inline bool put_record(pass2_ctx& p, const action_data& a) {
    if (p.collect) {
        action_data_image(a, table_buf + table_len);
        table_len += action_data_size;
        return true;
    }
    unsigned char image[action_data_size];
    action_data_image(a, image);
    return out_write(p, image, sizeof image, uint64_t{p.cfg->ActionTableOffset} + p.st.table);
}

void abandon(pass2_ctx& p, const char* message) {
    uint32_t number = p.st.iter + 1;
    con_printf(message, number);
    con_printf("Continuing to compile actions...%5u", number);
    p.st.iter = number;
}

// One iteration: reads one action group, writes its texts and its record.
void iteration(pass2_ctx& p) {
    actsrc* s = p.src;
    actline_span line;
    action_data a;
    if (!actline_next(s, &line)) return abandon(p, "...ERROR!\nCan't read type for action #%u!\n");
    a.Type = actline_type(line);

    if (!actline_next(s, &line)) return abandon(p, "...ERROR!\nCan't read verb for action #%u!\n");
    if (actline_verb(line, a.Verb)) {
        con_printf("...WARNING!\nVerb \"%.*s\" is too long.\n", static_cast<int>(line.n), line.p);
        con_printf("Truncated to 10 characters.\n");
        con_printf("Continuing to compile actions...%5u", p.st.iter);
    }
    if (a.Type == 255) {
        con_printf("...WARNING!\nInvalid action type for \"%s\" action!\n", a.Verb);
        con_printf("Continuing to compile actions...%5u", p.st.iter);
    }
    a.TextOffset = static_cast<uint32_t>(p.st.pool);

    if (!actline_next(s, &line)) return abandon(p, "...ERROR!\nCan't read response text for action #%u!\n");
    a.ResponseLength = actline_text(line);
    if (!put_text(p, line, a.ResponseLength))
        return abandon(p, "ERROR!\nCan't write response text for action #%u!\n");
    p.st.pool += a.ResponseLength;

    if (!actline_next(s, &line)) return abandon(p, "...ERROR!\nCan't read singular text for action #%u!\n");
    a.SingularLength = actline_text(line);
    if (!put_text(p, line, a.SingularLength))
        return abandon(p, "ERROR!\nCan't write singular text for action #%u!\n");
    p.st.pool += a.SingularLength;

    if (!actline_next(s, &line)) return abandon(p, "...ERROR!\nCan't read plural text for action #%u!\n");
    a.PluralLength = actline_text(line);
    bool written = put_text(p, line, a.PluralLength);
    p.st.pool += a.PluralLength;  // kept even when the write failed
    if (!written) return abandon(p, "ERROR!\nCan't write plural text for action #%u!\n");

    if (!put_record(p, a)) return abandon(p, "ERROR!\nCan't write action data for action #%u!\n");
    p.st.table += action_data_size;
    p.st.iter += 1;
    con_counter(p.st.iter);
}

bool run_has_room() {
    return pool_len + 3 * copy_span(text_max) <= pool_buf_size && table_len + action_data_size <= table_buf_size &&
           con_hold_room() >= console_per_action;
}

// One batched run: compiles actions into the buffers and writes each buffer
// with one write. If either write fails, the run is compiled again from its
// saved state with one write per text and per record, so that the failure is
// reported for exactly the action, message and positions it concerns.
void batched_run(pass2_ctx& p) {
    const pass2_state saved = p.st;
    const actsrc_mark saved_src = actsrc_tell(p.src);
    const uint64_t saved_end = p.file_end;
    const uint32_t count = p.cfg->ActionCount;

    pool_len = table_len = 0;
    p.collect = true;
    con_hold_begin();
    uint32_t actions = 0;
    while (p.st.iter < count && actions < pass2_run_limit && run_has_room()) {
        iteration(p);
        ++actions;
    }
    p.collect = false;

    size_t table_written = 0;
    bool ok = out_write(p, pool_buf, pool_len, uint64_t{p.cfg->TextPoolOffset} + saved.pool) &&
              out_write(p, table_buf, table_len, uint64_t{p.cfg->ActionTableOffset} + saved.table, &table_written);
    if (ok) {
        con_hold_release();
        return;
    }

    // Undo what the attempt wrote: cut off what it added to the file, then
    // compile the run again one write at a time.
    con_hold_discard();
    if (p.file_end > saved_end && plat_truncate(p.out, saved_end)) p.file_end = saved_end;
    actsrc_seek(p.src, saved_src);
    p.st = saved;
    for (uint32_t i = 0; i < actions; ++i) iteration(p);

    // Slots that the attempt wrote inside the old length of the file and that
    // the replay did not write again go back to zero bytes.
    uint64_t slots_end = uint64_t{p.cfg->ActionTableOffset} + saved.table + table_written;
    if (slots_end > saved_end) slots_end = saved_end;
    uint64_t replay_end = uint64_t{p.cfg->ActionTableOffset} + p.st.table;
    if (slots_end > replay_end) {
        size_t n = static_cast<size_t>(slots_end - replay_end);
        std::memset(table_buf, 0, n);
        out_write(p, table_buf, n, replay_end);
    }
}

}  // namespace

void pass2_compile(actsrc* src, int out, const config_info& cfg) {
    pass2_ctx p{src, out, &cfg, pass2_state{0, 0, 0}, config_info_size, false};
    con_printf("Done!\nReading actions...%5u", 0u);
    while (p.st.iter < cfg.ActionCount) {
        if (pass2_batched)
            batched_run(p);
        else
            iteration(p);
    }
    plat_close(src->fd);
    plat_close(out);
    con_printf("...Done!\n--- COMPILE COMPLETED ---\n");
}
