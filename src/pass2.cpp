#include "pass2.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "convert.h"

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
constexpr const char* text_names[3] = {"response text", "singular text", "plural text"};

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
        while (iter_ < cfg_.ActionCount) {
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
    uint32_t iter_ = 0;   // iteration index; the action number is iter_ + 1
    uint64_t pool_ = 0;   // pool position (wider than 32 bits so it cannot wrap)
    uint32_t table_ = 0;  // table position

    // A batched run collects the texts of its actions (contiguous in the
    // pool) and their record images (contiguous in the table), and must be
    // able to take the same reads again without reading the file again. Its
    // first iteration keeps its reads in memory (its lines may run across
    // blocks, and a read may fail); the later ones read only lines that end
    // in the block in the reader's buffer, where the reader can go back to.
    // An iteration that would need the file stalls: it is undone, the run
    // ends before it, and the next run begins with it.
    //
    // Where a read takes its line from once the kept reads are used up (kept
    // reads always come first: a run compiled again takes its reads again,
    // and reads it did not take then come first in the next run):
    enum class mode {
        direct,   // the file; texts and records are written one by one
        keeping,  // the file, keeping every read: a batched run's first iteration
        block,    // the block alone: a batched run's later iterations
        stalled,  // the block alone, and a read needed the file
    };
    mode mode_ = mode::direct;
    line_store kept_;
    size_t kept_next_ = 0;  // the next kept read to take

    // Everything an iteration or a run changes, to go back to: the stall of
    // an iteration goes back to where it began, a failed write of a run to
    // where the run began (and then compiles the run again, one write at a
    // time).
    struct checkpoint {
        uint32_t iter;
        uint64_t pool;
        uint32_t table;
        size_t pool_len;
        size_t table_len;
        uint64_t file_end;
        actline_mark mark;  // the reader's place (a run's: where its reads from the block begin)
        size_t kept_next;
        size_t held;        // console output held
        uint32_t counters;  // counter updates waiting
    };

    // A batched run's progress counter updates, printed in one call when
    // other output follows or the run ends: its output is held until then.
    uint32_t counters_first_ = 0;
    uint32_t counters_n_ = 0;

    // The groups of a watched run (see whole_groups).
    static constexpr size_t watched_run_max = 64;
    pass2_group run_[watched_run_max];

    size_t pool_len_ = 0;
    size_t table_len_ = 0;
    alignas(64) unsigned char pool_buf_[pool_buf_size];
    alignas(64) unsigned char table_buf_[table_buf_size];

    uint32_t number() const { return iter_ + 1; }

    void count_action() {
        if (!collecting()) return io_.con.counter(iter_);
        if (counters_n_ == 0) counters_first_ = iter_;
        ++counters_n_;
    }
    void print_counters() {
        if (counters_n_ == 0) return;
        io_.con.counters(counters_first_, counters_n_);
        counters_n_ = 0;
    }

    // True while a batched run collects texts and records in its buffers.
    bool collecting() const { return mode_ != mode::direct; }

    // The next read: a kept one first, then one from where the mode says.
    bool read(padded_span& line) {
        if (kept_next_ < kept_.size()) return kept_.get(kept_next_++, &line);
        actsrc& src = io_.src;
        switch (mode_) {
            case mode::direct:
                return src.next(&line);
            case mode::keeping: {
                const bool ok = src.next(&line);
                kept_.add(line, ok);
                kept_next_ = kept_.size();
                return ok;
            }
            case mode::block:
                if (src.take(line)) return true;
                if (src.in_block()) return src.next(&line);
                mode_ = mode::stalled;
                return false;
            case mode::stalled:
                break;
        }
        return false;
    }

    checkpoint save(const actline_mark& mark) const {
        return {.iter = iter_,
                .pool = pool_,
                .table = table_,
                .pool_len = pool_len_,
                .table_len = table_len_,
                .file_end = io_.out.end(),
                .mark = mark,
                .kept_next = kept_next_,
                .held = io_.con.held(),
                .counters = counters_n_};
    }
    // Goes back to a checkpoint of this run: cuts off what was written to
    // the file since, drops the console output held since and the counter
    // updates waiting since.
    void restore(const checkpoint& c) {
        iter_ = c.iter;
        pool_ = c.pool;
        table_ = c.table;
        pool_len_ = c.pool_len;
        table_len_ = c.table_len;
        if (io_.out.end() > c.file_end) io_.out.truncate(c.file_end);
        io_.src.back_to(c.mark);
        kept_next_ = c.kept_next;
        io_.con.drop_held(c.held);
        counters_n_ = c.counters;
    }

    bool put_text(const padded_span& line, uint16_t len) {
        if (collecting()) {  // an empty text copies only scratch bytes
            copy_rounded(pool_buf_ + pool_len_, line.data(), len);
            pool_len_ += len;
            return true;
        }
        return io_.out.write_at(line.data(), len, uint64_t{cfg_.TextPoolOffset} + pool_);
    }

    bool put_record(const action_data& a) {
        if (collecting()) {
            action_data_image_padded(a, table_buf_ + table_len_);
            table_len_ += action_data_size;
            return true;
        }
        unsigned char image[action_data_size];
        action_data_image_padded(a, image);
        return io_.out.write_at(image, sizeof image, uint64_t{cfg_.ActionTableOffset} + table_);
    }

    // Ends an abandoned iteration, after its error message.
    void abandon() {
        if (io_.obs) io_.obs->ended(number(), 0, nullptr);  // a rare path: tested at run time
        io_.con.say(msg::continuing, {number()});
        ++iter_;
    }
    void read_failed(const char* what) {
        if (mode_ == mode::stalled) return;  // no failure: the iteration is made again after the run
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
        if (!read(line)) return read_failed("type");
        a.Type = actline_type(line);

        if (!read(line)) return read_failed("verb");
        if (actline_verb(line, a.Verb)) {
            print_counters();
            con.say(msg::long_verb, {std::string_view(line.data(), line.size())});
            con.say(msg::truncated);
            con.say(msg::continuing, {iter_});
        }
        if (a.Type == action_other) {
            print_counters();
            con.say(msg::invalid_type, {a.Verb});
            con.say(msg::continuing, {iter_});
        }
        a.TextOffset = static_cast<uint32_t>(pool_);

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
            if (written || plural) pool_ += len;
            if (!written) return write_failed(text_names[t]);
        }

        if (!put_record(a)) return write_failed("action data");
        if constexpr (Watched) io_.obs->ended(number(), table_ / action_data_size, &a);
        table_ += action_data_size;
        ++iter_;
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
            fit = std::min({watched_run_max, size_t{cfg_.ActionCount - iter_}, size_t{most}});
        } else {
            const size_t con_room = io_.con.room();
            const size_t con_fit =
                con_room > iteration_output_max ? (con_room - iteration_output_max) / counter_max : 0;
            fit = std::min({(pool_buf_size - pool_len_) / (3 * copy_span(text_max)),
                            (table_buf_size - table_len_) / action_data_size,
                            con_fit > counters_n_ ? con_fit - counters_n_ : 0, size_t{cfg_.ActionCount - iter_},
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
            a.TextOffset = static_cast<uint32_t>(pool_);
            a.ResponseLength = actline_text(l[2]);
            a.SingularLength = actline_text(l[3]);
            a.PluralLength = actline_text(l[4]);
            if constexpr (Watched) {
                const uint64_t pool = uint64_t{cfg_.TextPoolOffset} + pool_;
                const uint64_t singular = pool + a.ResponseLength;
                const uint64_t plural = singular + a.SingularLength;
                if (!(io_.out.write_at(l[2].data(), a.ResponseLength, pool) &&
                      io_.out.write_at(l[3].data(), a.SingularLength, singular) &&
                      io_.out.write_at(l[4].data(), a.PluralLength, plural) && put_record(a)))
                    break;
                pool_ = plural + a.PluralLength - cfg_.TextPoolOffset;
                pass2_group& g = run_[done];
                g.begin = block_pos + end;
                g.action = number();
                g.slot = table_ / action_data_size;
                g.end = block_pos + lines.pos();
            } else {
                unsigned char* pool = pool_buf_ + pool_len_;
                copy_rounded(pool, l[2].data(), a.ResponseLength);
                pool += a.ResponseLength;
                copy_rounded(pool, l[3].data(), a.SingularLength);
                pool += a.SingularLength;
                copy_rounded(pool, l[4].data(), a.PluralLength);
                const size_t texts = size_t{a.ResponseLength} + a.SingularLength + a.PluralLength;
                pool_len_ += texts;
                pool_ += texts;
                action_data_image_padded(a, table_buf_ + table_len_);
                table_len_ += action_data_size;
            }
            table_ += action_data_size;
            ++iter_;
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
            io_.con.counters(iter_ - done + 1, done);
        }
        return done;
    }

    bool run_has_room() const {
        return pool_len_ + 3 * copy_span(text_max) <= pool_buf_size &&
               table_len_ + action_data_size <= table_buf_size &&
               kept_.room() + (kept_.size() - kept_next_) >= group_lines &&
               io_.con.room() >= iteration_output_max + counter_max * size_t{counters_n_};
    }

    // One batched run: compiles actions into the buffers and writes each
    // buffer with one write. If either write fails, the run is compiled again
    // from the same reads, with one write per text and per record, so that
    // the failure is reported for exactly the action, message and positions
    // it concerns.
    void batched_run() {
        kept_.drop_front(kept_next_);  // the run's reads start at the first kept one
        kept_next_ = 0;
        pool_len_ = table_len_ = 0;
        io_.con.hold();
        // The reads from the block begin after the first iteration.
        checkpoint start = save(io_.src.mark());
        mode_ = mode::keeping;
        uint32_t actions = 0;
        while (iter_ < cfg_.ActionCount && actions < io_.opt.run_limit && run_has_room()) {
            if (actions > 0 && kept_next_ == kept_.size() && io_.src.plain()) {
                const uint32_t whole = whole_groups<false>(io_.opt.run_limit - actions);
                actions += whole;
                if (whole > 0) continue;
            }
            const checkpoint before = save(io_.src.mark());
            iteration<false>();
            if (mode_ == mode::stalled) {
                // It read nothing from the file: the next run makes it again.
                // Counter updates that a warning of it printed wait again.
                restore(before);
                break;
            }
            if (actions == 0) {
                mode_ = mode::block;
                start.mark = io_.src.mark();
            }
            ++actions;
        }
        print_counters();
        mode_ = mode::direct;

        size_t table_written = 0;
        const bool ok =
            io_.out.write_at(pool_buf_, pool_len_, uint64_t{cfg_.TextPoolOffset} + start.pool) &&
            io_.out.write_at(table_buf_, table_len_, uint64_t{cfg_.ActionTableOffset} + start.table, &table_written);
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
            uint64_t slots_end = uint64_t{cfg_.ActionTableOffset} + start.table + table_written;
            if (slots_end > start.file_end) slots_end = start.file_end;
            const uint64_t replay_end = uint64_t{cfg_.ActionTableOffset} + table_;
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
