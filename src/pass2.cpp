#include "pass2.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "convert.h"
#include "pass2_batch.h"

namespace {

constexpr size_t pool_buf_size = 256 * 1024;
constexpr size_t table_buf_size = 32 * 1024;
// More than the console output of one iteration can be: the verb warning
// with a verb of 510 characters (about 560 bytes), the invalid-type warning,
// an error message and three counter lines come to about 850 bytes.
constexpr size_t iteration_output_max = 1024;
// The longest progress counter update: five backspaces and ten digits.
constexpr size_t counter_max = 15;

// The names of an action's three texts, as the messages say them.
constexpr const char* const* text_names = group_line_names + 2;

class pass2 {
   public:
    pass2(compile_io& io, const config_info& cfg) : io_(io), cfg_(cfg) {}

    // False when the configuration block cannot be read again (the message
    // printed).
    bool run() {
        // Watched, every message the console hears is printed: a batched run
        // may drop what it printed and compile its actions again.
        const bool batched = io_.opt.batched && !io_.obs;
        io_.con.say(msg::pass2);
        io_.con.say(msg::skipping_config);
        if (io_.obs) io_.obs->stage(pass_stage::actions);
        io_.src.rewind();
        bool skipped = true;
        for (uint32_t i = 0; i < config_lines; ++i) skipped = io_.src.read() && skipped;
        if (!skipped) {
            io_.con.say(msg::cant_skip_config);
            return false;
        }
        io_.con.say(msg::reading_actions, {0u});
        while (at_.iter < cfg_.ActionCount) {
            if (batched)
                batched_run();
            else if (!io_.obs)
                iteration<false>();
            else if (whole_groups<true>(watched_run_max) == 0)
                iteration<true>();
        }
        return true;
    }

   private:
    compile_io& io_;
    const config_info& cfg_;
    pass2_place at_;      // where the pass stands
    pass2_reads reads_;   // where its reads come from (pass2_batch.h)

    // A batched run's progress counter updates (at_.counters of them, from
    // this one on), printed in one call when other output follows or the run
    // ends: its output is held until then.
    uint32_t counters_first_ = 0;

    // The groups of a watched run (see whole_groups).
    static constexpr size_t watched_run_max = 64;
    pass2_group run_[watched_run_max];

    alignas(64) unsigned char pool_buf_[pool_buf_size];
    alignas(64) unsigned char table_buf_[table_buf_size];

    uint32_t number() const { return at_.iter + 1; }

    void count_action() {
        if (!collecting()) return io_.con.counter(at_.iter);
        if (at_.counters == 0) counters_first_ = at_.iter;
        ++at_.counters;
    }
    void print_counters() {
        if (at_.counters == 0) return;
        io_.con.counters(counters_first_, at_.counters);
        at_.counters = 0;
    }

    bool collecting() const { return reads_.collecting(); }
    bool read(padded_span& line) { return reads_.read(io_.src, line); }
    pass2_checkpoint save(const actline_mark& mark) const {
        return pass2_checkpoint::save(at_, mark, io_.out, io_.con, reads_);
    }
    void restore(const pass2_checkpoint& c) { c.restore(at_, io_.src, io_.out, io_.con, reads_); }

    bool put_text(const padded_span& line, uint16_t len) {
        if (collecting()) {  // an empty text copies only scratch bytes
            copy_rounded(pool_buf_ + at_.pool_len, line.data(), len);
            at_.pool_len += len;
            return true;
        }
        return io_.out.write_at(line.data(), len, uint64_t{cfg_.TextPoolOffset} + at_.pool);
    }

    bool put_record(const action_data& a) {
        if (collecting()) {
            action_data_image_padded(a, table_buf_ + at_.table_len);
            at_.table_len += action_data_size;
            return true;
        }
        unsigned char image[action_data_size];
        action_data_image_padded(a, image);
        return io_.out.write_at(image, sizeof image, uint64_t{cfg_.ActionTableOffset} + at_.table);
    }

    // Ends an abandoned iteration, after its error message.
    void abandon() {
        if (io_.obs) io_.obs->ended(number(), 0, nullptr);  // a rare path: tested at run time
        io_.con.say(msg::continuing, {number()});
        ++at_.iter;
    }
    void read_failed(const char* what) {
        if (reads_.stalled()) return;  // no failure: the iteration is made again after the run
        print_counters();
        io_.con.say(msg::cant_read, {what, number()});
        abandon();
    }
    void write_failed(const char* what) {
        print_counters();
        io_.con.say(msg::cant_write, {what, number()});
        abandon();
    }

    // One iteration: reads one action group, writes its texts and its record.
    // Watched: the observer is told of the iteration (decided at compile
    // time, so that the compile without one pays nothing for it).
    template <bool Watched>
    void iteration() {
        console& con = io_.con;
        padded_span line;
        action_data a;
        if constexpr (Watched) io_.obs->iteration(number());
        if (!read(line)) return read_failed(group_line_names[0]);
        a.Type = actline_type(line);

        if (!read(line)) return read_failed(group_line_names[1]);
        if (actline_verb(line, a.Verb)) {
            print_counters();
            con.say(msg::long_verb, {std::string_view(line.data(), line.size())});
            con.say(msg::truncated);
            con.say(msg::continuing, {at_.iter});
        }
        if (a.Type == action_other) {
            print_counters();
            con.say(msg::invalid_type, {a.Verb});
            con.say(msg::continuing, {at_.iter});
        }
        a.TextOffset = static_cast<uint32_t>(at_.pool);

        uint16_t* const lengths[3] = {&a.ResponseLength, &a.SingularLength, &a.PluralLength};
        for (int t = 0; t < 3; ++t) {
            if (!read(line)) return read_failed(text_names[t]);
            const uint16_t len = actline_text(line);
            *lengths[t] = len;
            const bool written = put_text(line, len);
            // The plural keeps its place in the pool even when its write
            // failed: the next action's texts start behind the stretch it
            // would have taken, as they always have in this format.
            const bool plural = t == 2;
            if (written || plural) at_.pool += len;
            if (!written) return write_failed(text_names[t]);
        }

        if (!put_record(a)) return write_failed("action data");
        if constexpr (Watched) io_.obs->ended(number(), at_.table / action_data_size, &a);
        at_.table += action_data_size;
        ++at_.iter;
        count_action();
    }

    // The runs of whole groups: up to `most` action groups of five lines that
    // the line cursor delivers from a plain block, each made into its record
    // by the group rule here, which iteration() applies a line at a time as
    // it reads (there a read may end the group, and a line formed in loadbuf
    // lasts only until the next read). Returns how many; it stops before a
    // group that does not qualify, one with a warning to print (its lines are
    // left where they were): iteration() makes that one.
    //
    // Watched, the common case of a watched compile: the texts and records
    // are written where they belong, and the groups told to the watcher in
    // one call, in place of their iterations and reads (at most
    // `watched_run_max` of them). A group one of whose writes fails ends the
    // run untaken: iteration() then makes it, writing again what was written
    // (the same bytes in the same places) and meeting the failure itself.
    //
    // Batched, in a run after its first iteration with no kept read left:
    // they are compiled into the buffers, as many as have room by one check.
    template <bool Watched>
    [[gnu::noinline]] uint32_t whole_groups(uint32_t most) {
        actsrc& src = io_.src;
        size_t fit;
        if constexpr (Watched) {
            if (!src.cursor_ready()) return 0;
            fit = std::min({watched_run_max, size_t{cfg_.ActionCount - at_.iter}, size_t{most}});
        } else {
            const size_t con_room = io_.con.room();
            const size_t con_fit =
                con_room > iteration_output_max ? (con_room - iteration_output_max) / counter_max : 0;
            fit = std::min({(pool_buf_size - at_.pool_len) / (3 * copy_span(text_max)),
                            (table_buf_size - at_.table_len) / action_data_size,
                            con_fit > at_.counters ? con_fit - at_.counters : 0, size_t{cfg_.ActionCount - at_.iter},
                            size_t{most}});
        }
        actline_cursor lines(src);
        const uint64_t block_pos = Watched ? src.offset() - lines.pos() : 0;  // the file offset of the block
        size_t end = lines.pos();
        uint32_t done = 0;
        for (; done < fit; ++done) {
            padded_span own_lines[group_lines];
            action_data own_record;
            padded_span(&l)[group_lines] = Watched ? run_[done].lines : own_lines;
            action_data& a = Watched ? run_[done].record : own_record;
            if (!(lines.next(l[0]) && lines.next(l[1]) && lines.next(l[2]) && lines.next(l[3]) &&
                  lines.next(l[4])))
                break;
            a.Type = actline_type(l[0]);
            if (actline_verb(l[1], a.Verb) | (a.Type == action_other)) break;  // a warning: iteration() prints it
            a.TextOffset = static_cast<uint32_t>(at_.pool);
            a.ResponseLength = actline_text(l[2]);
            a.SingularLength = actline_text(l[3]);
            a.PluralLength = actline_text(l[4]);
            if constexpr (Watched) {
                const uint64_t pool = uint64_t{cfg_.TextPoolOffset} + at_.pool;
                const uint64_t singular = pool + a.ResponseLength;
                const uint64_t plural = singular + a.SingularLength;
                if (!(io_.out.write_at(l[2].data(), a.ResponseLength, pool) &&
                      io_.out.write_at(l[3].data(), a.SingularLength, singular) &&
                      io_.out.write_at(l[4].data(), a.PluralLength, plural) && put_record(a)))
                    break;
                at_.pool = plural + a.PluralLength - cfg_.TextPoolOffset;
                pass2_group& g = run_[done];
                g.begin = block_pos + end;
                g.action = number();
                g.slot = at_.table / action_data_size;
                g.end = block_pos + lines.pos();
            } else {
                unsigned char* pool = pool_buf_ + at_.pool_len;
                copy_rounded(pool, l[2].data(), a.ResponseLength);
                pool += a.ResponseLength;
                copy_rounded(pool, l[3].data(), a.SingularLength);
                pool += a.SingularLength;
                copy_rounded(pool, l[4].data(), a.PluralLength);
                const size_t texts = size_t{a.ResponseLength} + a.SingularLength + a.PluralLength;
                at_.pool_len += texts;
                at_.pool += texts;
                action_data_image_padded(a, table_buf_ + at_.table_len);
                at_.table_len += action_data_size;
            }
            at_.table += action_data_size;
            ++at_.iter;
            end = lines.pos();
            if constexpr (!Watched) count_action();
        }
        if constexpr (Watched) {
            if (done == 0) return 0;
            const uint64_t first_line = src.lines() + 1;
            for (size_t i = 0; i < done; ++i) run_[i].first_line = first_line + group_lines * uint64_t{i};
        }
        src.take_to(end, group_lines * uint64_t{done});
        if constexpr (Watched) {
            io_.obs->groups(run_, done);
            io_.con.counters(at_.iter - done + 1, done);
        }
        return done;
    }

    bool run_has_room() const {
        return at_.pool_len + 3 * copy_span(text_max) <= pool_buf_size &&
               at_.table_len + action_data_size <= table_buf_size &&
               reads_.room_for_group() &&
               io_.con.room() >= iteration_output_max + counter_max * size_t{at_.counters};
    }

    // One batched run: compiles actions into the buffers and writes each
    // buffer with one write. If either write fails, the run is compiled again
    // from the same reads, with one write per text and per record, so that
    // the failure is reported for exactly the action, message and positions
    // it concerns.
    void batched_run() {
        reads_.begin_run();
        at_.pool_len = at_.table_len = 0;
        io_.con.hold();
        // The reads from the block begin after the first iteration.
        pass2_checkpoint start = save(io_.src.mark());
        reads_.set(pass2_reads::mode::keeping);
        uint32_t actions = 0;
        while (at_.iter < cfg_.ActionCount && actions < io_.opt.run_limit && run_has_room()) {
            if (actions > 0 && reads_.kept_taken() && io_.src.plain()) {
                const uint32_t whole = whole_groups<false>(io_.opt.run_limit - actions);
                actions += whole;
                if (whole > 0) continue;
            }
            const pass2_checkpoint before = save(io_.src.mark());
            iteration<false>();
            if (reads_.stalled()) {
                // It read nothing from the file: the next run makes it again.
                // Counter updates that a warning of it printed wait again.
                restore(before);
                break;
            }
            if (actions == 0) {
                reads_.set(pass2_reads::mode::block);
                start.mark = io_.src.mark();
            }
            ++actions;
        }
        print_counters();
        reads_.set(pass2_reads::mode::direct);

        size_t table_written = 0;
        const bool ok =
            io_.out.write_at(pool_buf_, at_.pool_len, uint64_t{cfg_.TextPoolOffset} + start.at.pool) &&
            io_.out.write_at(table_buf_, at_.table_len, uint64_t{cfg_.ActionTableOffset} + start.at.table,
                             &table_written);
        if (ok) {
            io_.con.release();
        } else {
            // Undo the attempt, then compile the run again, one write at a
            // time, from its first read: the kept ones, then the block from
            // the mark. It abandons no more actions than the attempt, so it
            // takes no read beyond the attempt's; kept reads it does not take
            // come first in the next run.
            restore(start);
            io_.con.discard();
            for (uint32_t i = 0; i < actions; ++i) iteration<false>();

            // Slots that the attempt wrote inside the old length of the file
            // and that the second compile did not write again go back to zero.
            uint64_t slots_end = uint64_t{cfg_.ActionTableOffset} + start.at.table + table_written;
            if (slots_end > start.file_end) slots_end = start.file_end;
            const uint64_t replay_end = uint64_t{cfg_.ActionTableOffset} + at_.table;
            if (slots_end > replay_end) {
                const auto n = static_cast<size_t>(slots_end - replay_end);
                std::memset(table_buf_, 0, n);
                io_.out.write_at(table_buf_, n, replay_end);
            }
        }
    }
};

}  // namespace

struct pass2_room {
    alignas(pass2) unsigned char bytes[sizeof(pass2)];
};

pass2_room_ptr pass2_room_make() { return pass2_room_ptr(new pass2_room); }

void pass2_room_free::operator()(pass2_room* r) const { delete r; }

bool pass2_run(compile_io& io, const config_info& cfg) {
    // The pass's buffers are too large for the stack of every caller: one
    // allocation per compile, unless the caller lends its room.
    pass2_room_ptr own;
    pass2_room* room = io.opt.room;
    if (!room) {
        own = pass2_room_make();
        room = own.get();
    }
    pass2* p = std::construct_at(reinterpret_cast<pass2*>(room->bytes), io, cfg);
    const bool done = p->run();
    std::destroy_at(p);
    return done;
}
