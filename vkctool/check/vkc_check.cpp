#include "check/vkc_check.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <queue>

#include "check/vkc_check_config.h"
#include "check/vkc_check_facts.h"
#include "check/vkc_check_iterations.h"
#include "check/vkc_check_lines.h"
#include "check/vkc_check_queue.h"
#include "check/vkc_check_source.h"
#include "check/vkc_check_text.h"
#include "check/vkc_check_windows.h"
#include "check/vkc_misaligned.h"
#include "compile.h"
#include "convert.h"
#include "memdir.h"
#include "vkc_file.h"
#include "vkc_text.h"

namespace {

// Follows the passes' events and hands them to the trackers; the stream of
// reads in which the findings are made is every read once more from the
// first byte (pass 2's reads and the rest of the file, or, when pass 1
// stopped, the source read again for the watcher).
class checker final : public pass_observer, private misaligned_sink {
   public:
    checker(const check_source& src, const check_options& opt, check_sink& sink, actsrc& reader,
            const output_file& out, uint64_t size, int raw_fd)
        : src_(src), opt_(opt), sink_(sink), reader_(reader), out_(out), size_(size), raw_fd_(raw_fd), queue_(sink) {
        iterations_.source(raw_fd);
        if (facts_) facts_->clear();
    }

    // Reading the file failed somewhere, or the reads ended early: the
    // report is not complete.
    bool failed() const { return failed_ || !ended_; }

    void stage(pass_stage s) override {
        stage_ = s;
        if (s == pass_stage::actions || s == pass_stage::rest) {
            windows_.end_pass1();
            start_stream();
        }
    }
    void configured(bool read, const config_info& c, const actconfig_report& how) override {
        config_.configured(read, c, how);
        if (facts_) facts_->configured(read, how);
    }
    void header(const config_info& c) override { config_.header(c); }
    void window(const pass1_window& w) override {
        if (w.index == 0) groups_line_ = w.first_line;
        windows_.window(w);
    }
    void windows(uint64_t first_index, uint64_t count, uint64_t first_line) override {
        if (first_index == 0) groups_line_ = first_line;
        windows_.windows(count, first_line);
    }

    void read(const actline_event& e) override {
        if (failed_ || reader_.failed()) {
            failed_ = true;
            return;
        }
        if (!streaming_) {
            if (stage_ == pass_stage::config) {
                config_.read(e);
                if (facts_) facts_->config(e);
                if (e.chars > 0) groups_line_ = e.line + 1;
            }
            return;
        }
        lines_.read(e, queue_);
        if (e.chars > 0 && e.line >= groups_line_) layout_.line(e.line, e.begin, e.text, e.well_formed, queue_);
        tell_misaligned(e);
        windows_.tell(lines_.line(), queue_);
        iterations_.read(e);
        if (facts_) facts_->read(e);
        flush();
        ask_stopped();
    }

    void iteration(uint32_t action) override {
        iterations_.begin(action);
        if (facts_) facts_->begin(action);
    }

    void said(msg id, const msg_arg* args, size_t n) override {
        if (failed_ || !streaming_) return;
        iterations_.said(id, args, n);
        if (facts_) facts_->said(id);
    }

    void ended(uint32_t action, uint32_t slot, const action_data* a) override {
        if (failed_) return;
        iterations_.ended(action, slot, a, out_.past_limit(), windows_, queue_);
        if (facts_) facts_->ended(action, a);
        flush();
    }

    void groups(const pass2_group* g, size_t n) override {
        // The verbs of a few groups are looked up ahead, so that their
        // places in the verb set are fetched together.
        constexpr size_t ahead = 16;
        for (size_t at = 0; at < n && !failed_; at += ahead) {
            const size_t k = std::min(ahead, n - at);
            uint64_t hashes[ahead];
            for (size_t i = 0; i < k; ++i) hashes[i] = iterations_.verb_ahead(g[at + i].record.Verb);
            for (size_t i = 0; i < k; ++i) {
                const pass2_group& one = g[at + i];
                const uint64_t last = one.first_line + 4;
                const uint64_t last_begin =
                    one.begin + static_cast<uint64_t>(one.lines[4].data() - one.lines[0].data());
                lines_.regular(last, last_begin, one.lines[4].size(), one.end, queue_);
                const unsigned types = type_lines(one);
                layout_.group(one.first_line, one.begin,
                              one.begin + static_cast<uint64_t>(one.lines[1].data() - one.lines[0].data()), types,
                              queue_);
                tell_misaligned(one, types);
                for (uint64_t j = 0; j < group_lines; ++j) windows_.tell(one.first_line + j, queue_);
                iterations_.group(one, hashes[i], windows_, queue_);
                if (facts_) facts_->group(one);
                flush();
                ask_stopped();
            }
        }
    }

    void source_end(bool whole, const actline_end& end) override {
        if (failed_) return;
        ended_ = true;
        lines_.end(whole, end, size_, queue_);
        windows_.tell(check_no_line, queue_);
        if (misaligned_) misaligned_->end();
        layout_.end(queue_);
        tell_never_compiled();
        queue_.flush_before(check_no_line);
        check_tail tail;
        iterations_.tail(tail);
        tail.output_size = out_.end();
        sink_.end(tail);
    }

   private:
    const check_source& src_;
    const check_options& opt_;
    check_facts* const facts_ = opt_.facts;
    check_sink& sink_;
    actsrc& reader_;
    const output_file& out_;
    const uint64_t size_;
    const int raw_fd_;
    pass_stage stage_ = pass_stage::config;
    bool failed_ = false;
    bool ended_ = false;  // the source's end was told
    bool streaming_ = false;
    bool asked_ = false;     // the report was asked whether it stopped
    uint64_t asked_at_ = 0;  // how many findings it had been sent then
    check_queue queue_;
    check_config config_;
    check_windows windows_;
    check_lines lines_;
    check_layout layout_;
    check_iterations iterations_{layout_};
    // Where pass 1's windows begin: after the configuration block's reads,
    // or where its first window began.
    uint64_t groups_line_ = 1;
    std::optional<misaligned_tracker> misaligned_;
    uint64_t misaligned_fed_ = 0;  // the last line told to it
    bool fold_open_ = false;       // the latest fold goes on to the next finding

    // One fact per line of the groups, from its first read that delivers bytes.
    void tell_misaligned(const actline_event& e) {
        if (e.chars > 0) tell_misaligned(e.line, e.text);
    }
    // Which of a group's five lines begin with a type keyword, bit j for
    // line j; its type line's type is in its record. (misaligned_type_line,
    // inlined: it is asked of four lines of every group.)
    static unsigned type_lines(const pass2_group& g) {
        unsigned types = g.record.Type != action_other ? 1 : 0;
        for (unsigned j = 1; j < group_lines; ++j) types |= actline_type(g.lines[j]) != action_other ? 1u << j : 0;
        return types;
    }
    void tell_misaligned(const pass2_group& g, unsigned types) {
        if (g.first_line < groups_line_ || g.first_line <= misaligned_fed_) {
            for (uint64_t j = 0; j < group_lines; ++j) tell_misaligned(g.first_line + j, g.lines[j]);
            return;
        }
        if (!misaligned_) misaligned_.emplace(static_cast<misaligned_sink&>(*this), groups_line_);
        misaligned_fed_ = g.first_line + 4;
        misaligned_->group(g.first_line, types);
    }
    void tell_misaligned(uint64_t line, const padded_span& text) {
        if (line < groups_line_ || line == misaligned_fed_) return;
        if (!misaligned_) misaligned_.emplace(static_cast<misaligned_sink&>(*this), groups_line_);
        misaligned_fed_ = line;
        misaligned_->line(line, misaligned_type_line(text));
    }

    // The detector's finding; the invalid-type findings of the windows it
    // reads off are its doing, its consequences. A finding sent before its
    // count was known reads windows off up to the next one (or the end): its
    // fold is closed there.
    void found(const misaligned_finding& f) override {
        if (fold_open_) queue_.end_fold(f.line - 1);
        fold_open_ = f.more;
        // A last group cut short by a Ctrl-Z is the Ctrl-Z's doing.
        const uint64_t ctrlz = f.last_group ? lines_.ctrlz_line() : 0;
        queue_.add(f.line, check_code::misaligned, misaligned_message(f), 0, nullptr, nullptr, {},
                   ctrlz ? check_why::root_on(ctrlz) : check_why{});
        const uint64_t root = ctrlz ? ctrlz : f.line;
        if (f.shifted > 0)
            queue_.fold(check_code::invalid_type, f.line, f.more ? check_no_line : f.last_line, group_lines, root);
        // A short last group is what its trailing-lines finding would say.
        if (f.last_group) queue_.fold(check_code::trailing_lines, f.line, f.line, group_lines, root);
    }

    // Groups written after pass 2's last iteration, which abandoned
    // iterations used up: no iteration reaches them.
    void tell_never_compiled() {
        const uint64_t last = iterations_.last_line();
        if (iterations_.abandoned() == 0 || last == 0) return;
        // From the first group the author began after pass 2's last read:
        // the rest of the group that read is in, its iteration's doing.
        const uint64_t from = layout_.next_group_after(last, groups_line_);
        const uint64_t trailing = windows_.trailing_first();
        const uint64_t upto = trailing ? trailing - 1 : lines_.line();
        if (upto < from) return;
        queue_.add(from, check_code::never_compiled,
                   check_lines_text(from, upto) + (upto == from ? " is" : " are") +
                       " never compiled: pass 2 ends after " +
                       check_plural(iterations_.action(), "iteration", "iterations") + ", at line " + vkc_num(last),
                   0, nullptr, nullptr, {}, check_why::shift());
    }

    void start_stream() {
        streaming_ = true;
        check_head h;
        h.path = src_.path;
        h.opens = src_.writable && src_.refusal_why.empty();
        h.config_read = config_.block_read();
        h.config = config_.stored();
        h.header = config_.header_written();
        h.action_count = h.header ? h.config.ActionCount : 0;
        h.source_fd = raw_fd_;
        if (facts_) facts_->actions.reserve(h.action_count);  // pass 2 makes as many iterations
        sink_.begin(h);
        layout_.start(groups_line_);
        layout_.verbs_from(&iterations_.verbs(), [this](uint64_t line) { return iterations_.first_use_own(line); });
        // The findings about the file as a whole, then the configuration's.
        if (!src_.writable)
            queue_.add(0, check_code::read_only_source,
                       "rirevov opens its source for reading and writing and cannot open this file: it prints \"" +
                           check_sentence(msg::cant_open, {src_.compiler_name.c_str()}) + "\" and compiles nothing");
        if (!src_.refusal_why.empty())
            queue_.add(0, check_code::refused,
                       src_.refusal_why + ": rirevov prints \"" +
                           check_sentence(src_.refusal, {src_.refusal_arg.c_str()}) + "\" and compiles nothing");
        if (!src_.output_warning.empty()) queue_.add(0, check_code::output_name, src_.output_warning);
        config_.findings(opt_.compile.window_limit, windows_.last_counted_first(), queue_);
    }

    // The report can take no more (its output failed): closing the source
    // makes the next read fail, and the passes end within the block in the
    // buffer. Only a finding sent writes to the report, so the question is
    // asked again only after one was.
    void ask_stopped() {
        if (queue_.sent() != asked_at_ || !asked_) {
            asked_ = true;
            asked_at_ = queue_.sent();
            if (sink_.stopped()) reader_.close();
        }
    }

    // Sends what no later read can precede: the line under way and the
    // iteration under way can still gain findings.
    // A line the detector has not settled can still gain a finding, and its
    // invalid-type findings can still be folded.
    void flush() {
        uint64_t before = std::min({lines_.line(), iterations_.open_line(), layout_.unsettled()});
        if (misaligned_) before = std::min(before, misaligned_->unsettled());
        queue_.flush_before(before);
    }
};

// The whole of the file open on fd, read to its end (which may lie before
// or past the size it had when opened). Held once: the string is sized to
// the file, and grows only for bytes added while it was read.
void read_whole(int fd, std::string& bytes) {
    plat_stat st{};
    if (!plat_fstat(fd, &st)) throw vkc_errno_failure(vkc_fail::read_error);
    bytes.assign(st.size, '\0');
    uint64_t at = 0;
    while (at < bytes.size()) {
        const size_t n = std::min<uint64_t>(bytes.size() - at, size_t{1} << 30);
        const long got = plat_read_at(fd, bytes.data() + at, n, at);
        if (got < 0) throw vkc_errno_failure(vkc_fail::read_error);
        if (got == 0) break;
        at += static_cast<uint64_t>(got);
    }
    bytes.resize(at);
    char more[64 * 1024];
    for (;;) {
        const long got = plat_read_at(fd, more, sizeof more, at);
        if (got < 0) throw vkc_errno_failure(vkc_fail::read_error);
        if (got == 0) return;
        bytes.append(more, static_cast<size_t>(got));
        at += static_cast<uint64_t>(got);
    }
}

}  // namespace

void vkc_check(const std::string& given, check_sink& sink, const check_options& opt) {
    if (given.empty()) throw vkc_failure(vkc_fail::empty_name);
    // "-" is standard input: no name to look up, no output or backup beside it.
    check_source src;
    if (opt.text && opt.judged) {
        const check_source& j = *opt.judged;
        src.path = opt.stdin_name.empty() ? given : opt.stdin_name;
        src.compiler_name = j.compiler_name;
        src.writable = j.writable;
        src.previous_line = j.previous_line;
        src.refusal = j.refusal;
        src.refusal_arg = j.refusal_arg;
        src.refusal_why = j.refusal_why;
        src.output_warning = j.output_warning;
    } else if (opt.text) {
        const std::string& name = opt.stdin_name.empty() ? given : opt.stdin_name;
        src = check_locate(name, true);
        src.path = name;
        src.file.close();  // judged by its name, read from memory
    } else if (given == "-" && !opt.stdin_name.empty()) {
        src = check_locate(opt.stdin_name, true);
        src.path = opt.stdin_name;
        src.file.close();  // judged by its name, read from standard input
    } else if (given == "-") {
        src.path = src.compiler_name = given;
        src.writable = true;
    } else {
        src = check_locate(given);
    }
    plat_stat st{};
    // Before the file, so that a file still open when the check ends is
    // closed through the overlay that served it.
    std::optional<memdir> memory;
    plat_file file;
    if (opt.text) {
        // The text lent under the source's name, every other name still on
        // disk; a read after the sink stopped is refused.
        memory.emplace(memdir::mode::overlay);
        memory->install();
        memory->lend(src.path, *opt.text);
        memory->stop_reads_when([&sink] { return sink.stopped(); });
        file.reset(plat_open(src.path.c_str(), O_RDONLY, 0));
        st.size = opt.text->size();
    } else if (given == "-") {
        file = vkc_stdin_open(&st);
    } else if (src.file.is_open()) {
        file = std::move(src.file);  // opened for update, as the compiler opens it
        st.size = src.size;
    } else {
        file = vkc_open_read(src.path, &st);
    }
    std::string_view kept;
    if (opt.keep && !opt.text && given != "-") {
        // Read whole once; the check reads the copy, served under the
        // source's name as an editor's text is.
        if (!plat_fstat(file.fd(), &opt.keep->file)) throw vkc_errno_failure(vkc_fail::read_error);
        read_whole(file.fd(), opt.keep->bytes);
        opt.keep->writable = src.writable;
        file.close();
        kept = opt.keep->bytes;
        memory.emplace(memdir::mode::overlay);
        memory->install();
        memory->lend(src.path, kept);
        file.reset(plat_open(src.path.c_str(), O_RDONLY, 0));
        st.size = kept.size();
    }

    // The reader, the output that writes nothing and the console that prints
    // nothing: the compile's own objects, watched.
    // A second descriptor of the source for the trackers that read a line
    // as the file holds it (the reader owns the first and may close it);
    // not for a text lent from memory, whose reads stop when the sink does.
    plat_file raw(file.is_open() && !opt.text ? plat_dup(file.fd()) : -1);
    actsrc_hold reader(opt.compile.reader);
    reader.get()->open(file.release());
    output_file out;
    console con("vkctool", true);
    checker c(src, opt, sink, *reader, out, st.size, raw.fd());
    compile_io io{*reader, out, con, opt.compile, &c};
    actfile_passes(io, src.previous_line.c_str());
    if (sink.stopped()) return;
    if (c.failed()) throw vkc_failure(vkc_fail::read_error);
}
