// Fuzz target: a whole compile. The input is the source file; passes 1 and 2
// run on the in-memory platform, and every result is checked:
//
// - the console ends in the completion message or in an error line that this
//   source can give; the pass 1 part of it matches the model's count;
// - the header is written first, once, with ActionTableOffset 55,
//   TextPoolOffset 55 + 22 * ActionCount and the model's ActionCount;
// - every write lies inside the header, the action table (whole slots) or the
//   pool; records fill the table from slot 0 without a gap, one per iteration
//   that was not abandoned; each record's texts lie inside the pool, after the
//   previous record's, and hold no line-end, NUL or Ctrl-Z;
// - nothing is written at or beyond 2^32, or beyond what the source can
//   produce; the source is closed before the output, each once;
// - batched writes (with a run limit, console mode and short reads picked from
//   the input) give the same console and output as one write per text;
// - with the window limit set one below the count, pass 1 stops with its
//   error before writing anything;
// - with a read and a write failing (picked from the input, each once or from
//   then on), batched writes still give the same console and output as one
//   write per text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compile.h"
#include "memplat.h"
#include "model.h"
#include "pass2.h"
#include "reuse.h"
#include "records.h"
#include "test_bytes.h"

namespace {

constexpr uint32_t run_limits[] = {1, 2, 3, 7, UINT32_MAX};
constexpr size_t chunks[] = {0, 1, 2, 3, 7, 64, 511, 512, 513};

constexpr char completed[] = "...Done!\n--- COMPILE COMPLETED ---\n";
constexpr char config_failed[] = "ERROR!\nCan't read configuration information!\n";
constexpr char too_many[] = "...ERROR!\nToo many actions!\n";

struct faults {
    size_t read = 0;  // read call that fails (from 1; 0: none)
    bool reads_on = false;
    size_t write = 0;  // write call that fails (one write per text only)
    bool target_set = false;
    memplat::write_rec target{};  // or the stretch whose write fails (batched)
    bool writes_on = false;
};

struct settings {
    bool batched;
    uint32_t run_limit;
    uint32_t window_limit;
    size_t read_chunk;
    bool tty;
    faults f{};
};

struct result {
    std::string console;
    std::string output;
    std::vector<memplat::write_rec> writes;
    size_t reads = 0;
};

result compile(const uint8_t* data, size_t size, const settings& set) {
    memplat::install(data, size);
    memplat::state& st = memplat::current();
    st.read_chunk = set.read_chunk;
    st.tty = set.tty;
    st.write_cap = 64 + 6 * uint64_t{size};
    st.fail_read = set.f.read;
    st.fail_reads_on = set.f.reads_on;
    st.fail_write = set.f.write;
    st.target_set = set.f.target_set;
    st.target = set.f.target;
    st.fail_writes_on = set.f.writes_on;
    static const pass2_room_ptr room = pass2_room_make();
    compile_options opt;
    opt.room = room.get();
    opt.batched = set.batched;
    opt.run_limit = set.run_limit;
    opt.window_limit = set.window_limit;
    {
        static fuzz_reused<console> con;
        static fuzz_reused<actsrc> src;
        actsrc& s = src.make();
        s.open(memplat::source_fd);
        output_file out(memplat::output_fd);
        compile_io io{s, out, con.make(), opt};
        actfile_passes(io, "");
        src.end();
        con.end();
    }

    const bool faulty = set.f.read || set.f.write || set.f.target_set;
    FUZZ_CHECK(faulty || st.truncations.empty(), "the output was cut although no write failed");
    FUZZ_CHECK(st.closes.size() == 2 && st.closes[0] == memplat::source_fd && st.closes[1] == memplat::output_fd,
               "the source and then the output must each be closed once");
    // Pass 1 reads the source once, pass 2 once more, never a block again;
    // a few reads at the end.
    size_t chunk = set.read_chunk ? set.read_chunk : actline_block_size;
    FUZZ_CHECK(st.reads <= 2 * (size / chunk + 1) + 4, "more reads than two passes need");
    result r{std::move(st.console), std::move(st.output), std::move(st.writes)};
    r.reads = st.reads;
    memplat::uninstall();
    return r;
}

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

const auto field5 = counter_field;

// The pass 1 console from the counter on, for a count of `count`.
std::string counting(uint32_t count) {
    std::string s = "Counting actions..." + field5(0);
    for (uint32_t i = 1; i <= count; ++i) s += "\b\b\b\b\b" + field5(i);
    return s;
}

void check_header_name(const std::string& out) {
    const char* name = out.data() + 8;
    size_t len = strnlen(name, name_field_size);
    FUZZ_CHECK(len <= 30, "header Name is not NUL-terminated within its field");
    for (size_t k = len; k < name_field_size; ++k) FUZZ_CHECK(name[k] == '\0', "header Name is not NUL-padded");
    for (size_t k = 0; k < len; ++k)
        FUZZ_CHECK(name[k] != '\n' && name[k] != '\r' && name[k] != '\x1A', "header Name holds a line end or Ctrl-Z");
}

// The console of pass 1 up to its counter: the opening lines and the
// list-name warning if the name is too long.
std::string pass1_head(const model::config& cfg) {
    std::string s = "Done!\n--- PASS 1 ---\nGetting configuration information...";
    if (cfg.name_warning)
        s += "WARNING!\nList Name too long - truncated to 30 characters.\n"
             "Continuing to get configuration information...";
    return s;
}

// The summary line pass 1 prints for the header at the start of `out`.
std::string summary(const std::string& out) {
    char line[256];
    std::snprintf(line, sizeof line, "Done!\nName: \"%s\"  MinSec: %u  MaxSec = %u\nMinChan: %u  MaxChan: %u\n",
                  std::string(out.data() + 8, strnlen(out.data() + 8, name_field_size)).c_str(),
                  unsigned{le16(out, 39)}, unsigned{le16(out, 41)}, le32(out, 43), le32(out, 47));
    return line;
}

// Checks a completed compile; aborts on a violation.
void check_completed(const result& r, const model::config& cfg, uint32_t want_count) {
    const std::string& out = r.output;
    FUZZ_CHECK(!r.writes.empty() && r.writes[0].pos == 0 && r.writes[0].len == config_info_size,
               "the first write is not the 55-byte header");
    FUZZ_CHECK(out.size() >= config_info_size, "output shorter than the header");
    const uint32_t table = le32(out, 0), pool = le32(out, 4), count = le32(out, 51);
    FUZZ_CHECK(table == config_info_size, "ActionTableOffset is not 55");
    FUZZ_CHECK(uint64_t{pool} == config_info_size + uint64_t{action_data_size} * count,
               "TextPoolOffset is not 55 + 22 * ActionCount");
    FUZZ_CHECK(count == want_count, "ActionCount differs from the model's window count");
    check_header_name(out);
    FUZZ_CHECK(std::string(out.data() + 8, strnlen(out.data() + 8, name_field_size)) == cfg.name,
               "header Name differs from the model");
    FUZZ_CHECK(le16(out, 39) == cfg.min_sec && le16(out, 41) == cfg.max_sec, "header MinSec or MaxSec differs");
    FUZZ_CHECK(le32(out, 43) == cfg.min_chan && le32(out, 47) == cfg.max_chan, "header MinChan or MaxChan differs");

    // The console of pass 1: the summary shows the header's fields.
    const std::string pass1 = pass1_head(cfg) + summary(out) + counting(count) +
                              "...Done!\nWriting configuration information...Done!\n--- PASS 2 ---\n"
                              "Skipping configuration information (not needed on second pass)...Done!\n"
                              "Reading actions..." +
                              field5(0);
    FUZZ_CHECK(r.console.compare(0, pass1.size(), pass1) == 0, "pass 1 console does not match the header");

    // Every write after the header: whole slots of the table, or the pool.
    // Without failures, table writes and pool writes each follow on from the
    // one before.
    uint64_t table_end = table, pool_end = pool;
    for (size_t i = 1; i < r.writes.size(); ++i) {
        const memplat::write_rec& w = r.writes[i];
        if (w.pos < pool) {
            FUZZ_CHECK(w.pos >= table && (w.pos - table) % action_data_size == 0 && w.len % action_data_size == 0 &&
                           w.pos + w.len <= pool,
                       "a write below the pool is not whole slots of the action table");
            FUZZ_CHECK(w.pos == table_end, "records do not fill the table in order without a gap");
            table_end = w.pos + w.len;
        } else {
            FUZZ_CHECK(w.pos == pool_end, "texts do not fill the pool in order without a gap");
            pool_end = w.pos + w.len;
        }
    }

    // One record per iteration that was not abandoned.
    const uint32_t records = static_cast<uint32_t>((table_end - table) / action_data_size);
    const size_t abandoned = count_of(r.console, "ERROR!\nCan't read ");
    FUZZ_CHECK(count_of(r.console, "ERROR!\nCan't write") == 0, "a write error without a failing write");
    FUZZ_CHECK(records + abandoned == count, "records written plus iterations abandoned is not ActionCount");

    // Each record's texts inside the pool, after the previous record's.
    uint64_t texts_end = 0;
    for (uint32_t i = 0; i < records; ++i) {
        const size_t at = table + size_t{i} * action_data_size;
        const uint8_t type = static_cast<uint8_t>(out[at]);
        FUZZ_CHECK(type == 0 || type == 1 || type == 255, "record Type is not 0, 1 or 255");
        const char* verb = out.data() + at + 1;
        size_t vlen = strnlen(verb, verb_field_size);
        FUZZ_CHECK(vlen <= 10, "record Verb is not NUL-terminated");
        for (size_t k = vlen; k < verb_field_size; ++k) FUZZ_CHECK(verb[k] == '\0', "record Verb is not NUL-padded");
        const uint64_t offset = le32(out, at + 12);
        const uint64_t len = uint64_t{le16(out, at + 16)} + le16(out, at + 18) + le16(out, at + 20);
        FUZZ_CHECK(le16(out, at + 16) <= 510 && le16(out, at + 18) <= 510 && le16(out, at + 20) <= 510,
                   "a text longer than 510");
        FUZZ_CHECK(offset >= texts_end, "a record's texts begin before the previous record's end");
        FUZZ_CHECK(pool + offset + len <= pool_end, "a record's texts reach past the written pool");
        for (uint64_t k = 0; k < len; ++k) {
            char c = out[pool + offset + k];
            FUZZ_CHECK(c != '\n' && c != '\r' && c != '\0' && c != '\x1A', "a text holds a line end, NUL or Ctrl-Z");
        }
        texts_end = offset + len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t h = model::hash(data, size);
    const std::vector<model::read> rs = model::reads(data, size);
    const model::config cfg = model::config_block(rs, "");

    // The reference: one write per text and per record, whole reads.
    const result a = compile(data, size, {false, UINT32_MAX, pass1_window_max, 0, false});
    uint32_t count = 0;
    if (!cfg.ok) {
        FUZZ_CHECK(a.console == pass1_head(cfg) + config_failed, "configuration failure: console differs");
        FUZZ_CHECK(a.writes.empty(), "a write although the configuration failed");
    } else {
        FUZZ_CHECK(ends_with(a.console, completed), "console does not end in the completion message");
        count = model::window_count(rs);
        check_completed(a, cfg, count);
    }

    // Batched, with settings picked from the input: the same bytes.
    const settings b_set{true, run_limits[h % 5], pass1_window_max, chunks[(h >> 3) % 9], ((h >> 7) & 1) != 0};
    const result b = compile(data, size, b_set);
    FUZZ_CHECK(b.console == a.console, "batched writes give another console output");
    FUZZ_CHECK(b.output == a.output, "batched writes give another output");
    if (cfg.ok) check_completed(b, cfg, count);

    // One window fewer allowed than counted: pass 1 stops, nothing written.
    if (count > 0) {
        const result c = compile(data, size, {true, UINT32_MAX, count - 1, 0, false});
        const std::string want = pass1_head(cfg) + summary(a.output) + counting(count - 1) + too_many;
        FUZZ_CHECK(c.console == want, "window limit: console is not pass 1 cut short by the error");
        FUZZ_CHECK(c.writes.empty(), "window limit: something was written");
    }

    // A read fails (a transient fault, or from then on) and a write fails:
    // the read and write picked from the input. The reads are the same calls
    // in both modes (no run reads the source again); a write is named by the
    // stretch the one-write compile writes there.
    faults f;
    f.read = a.reads ? 1 + (h >> 11) % (a.reads + 1) : 0;
    f.reads_on = (h >> 19) & 1;
    f.writes_on = (h >> 20) & 1;
    const size_t chunk = chunks[(h >> 3) % 9];
    const result r0 = compile(data, size, {false, UINT32_MAX, pass1_window_max, chunk, false, {f.read, f.reads_on}});
    if (!r0.writes.empty()) {
        const size_t j = (h >> 21) % r0.writes.size();
        faults one = f;
        one.write = j + 1;
        faults bat = f;
        bat.target_set = true;
        bat.target = r0.writes[j];
        const result ra = compile(data, size, {false, UINT32_MAX, pass1_window_max, chunk, false, one});
        const result rb = compile(data, size, {true, run_limits[(h >> 24) % 5], pass1_window_max, chunk, false, bat});
        FUZZ_CHECK(rb.console == ra.console, "with a failed read and write, batched writes give another console");
        FUZZ_CHECK(rb.output == ra.output, "with a failed read and write, batched writes give another output");
    }
    return 0;
}
