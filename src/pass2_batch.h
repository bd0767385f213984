// The machinery of pass 2's batched runs: where a read takes its line from
// (pass2_reads: the mode, and the reads kept to be taken again) and the
// checkpoints that an iteration or a run goes back to (pass2_checkpoint:
// everything either changes, saved and restored), over the positions of the
// pass (pass2_place).
//
// A batched run collects the texts of its actions (contiguous in the pool)
// and their record images (contiguous in the table), and must be able to
// take the same reads again without reading the file again. Its first
// iteration keeps its reads in memory (its lines may run across blocks, and
// a read may fail); the later ones read only lines that end in the block in
// the reader's buffer, where the reader can go back to. An iteration that
// would need the file stalls: it is undone, the run ends before it, and the
// next run begins with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console.h"
#include "output.h"
#include "reader.h"

// Where pass 2 stands: the positions an iteration or a run moves on.
struct pass2_place {
    uint32_t iter = 0;      // iteration index; the action number is iter + 1
    uint64_t pool = 0;      // pool position (wider than 32 bits so it cannot wrap)
    uint32_t table = 0;     // table position
    size_t pool_len = 0;    // bytes of texts collected by a batched run
    size_t table_len = 0;   // bytes of records collected by a batched run
    uint32_t counters = 0;  // a batched run's progress counter updates waiting
};

// Where a read takes its line from, once the kept reads are used up (kept
// reads always come first: a run compiled again takes its reads again, and
// reads it did not take then come first in the next run).
class pass2_reads {
   public:
    enum class mode {
        direct,   // the file; texts and records are written one by one
        keeping,  // the file, keeping every read: a batched run's first iteration
        block,    // the block alone: a batched run's later iterations
        stalled,  // the block alone, and a read needed the file
    };

    void set(mode m) { mode_ = m; }
    // True while a batched run collects texts and records in its buffers.
    bool collecting() const { return mode_ != mode::direct; }
    // A read needed the file where the run may not read it.
    bool stalled() const { return mode_ == mode::stalled; }

    // The next read: a kept one first, then one from where the mode says.
    bool read(actsrc& src, padded_span& line) {
        if (next_ < kept_.size()) return kept_.get(next_++, &line);
        switch (mode_) {
            case mode::direct:
                return src.next(&line);
            case mode::keeping: {
                const bool ok = src.next(&line);
                kept_.add(line, ok);
                next_ = kept_.size();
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

    // A run begins: the kept reads taken before are dropped, and its reads
    // start at the first one left.
    void begin_run() {
        kept_.drop_front(next_);
        next_ = 0;
    }
    // Every kept read has been taken.
    bool kept_taken() const { return next_ == kept_.size(); }
    // Room to keep the reads of one more group.
    bool room_for_group() const { return kept_.room() + (kept_.size() - next_) >= group_lines; }
    // The next kept read to take, to go back to.
    size_t next() const { return next_; }
    void back_to(size_t next) { next_ = next; }

   private:
    mode mode_ = mode::direct;
    line_store kept_;
    size_t next_ = 0;  // the next kept read to take
};

// Everything an iteration or a run changes, to go back to: the stall of an
// iteration goes back to where it began, a failed write of a run to where the
// run began (and then compiles the run again, one write at a time).
struct pass2_checkpoint {
    pass2_place at;
    uint64_t file_end;
    actline_mark mark;  // the reader's place (a run's: where its reads from the block begin)
    size_t kept_next;
    size_t held;  // console output held

    static pass2_checkpoint save(const pass2_place& at, const actline_mark& mark, const output_file& out,
                                 const console& con, const pass2_reads& reads) {
        return {.at = at, .file_end = out.end(), .mark = mark, .kept_next = reads.next(), .held = con.held()};
    }
    // Goes back to it: cuts off what was written to the file since, drops
    // the console output held since and the counter updates waiting since.
    void restore(pass2_place& to, actsrc& src, output_file& out, console& con, pass2_reads& reads) const {
        to = at;
        if (out.end() > file_end) out.truncate(file_end);
        src.back_to(mark);
        reads.back_to(kept_next);
        con.drop_held(held);
    }
};
