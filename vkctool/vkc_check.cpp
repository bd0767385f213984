#include "vkc_check.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <queue>

#include "compile.h"
#include "convert.h"
#include "vkc_check_source.h"
#include "vkc_file.h"
#include "vkc_text.h"

namespace {

constexpr size_t shown_max = 40;  // bytes of a line quoted in a message
constexpr uint64_t no_line = UINT64_MAX;

std::string num(uint64_t v) { return std::to_string(v); }

// Appends the decimal digits of v.
void put_num(std::string& out, uint64_t v) {
    char digits[20];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, static_cast<size_t>(r.ptr - digits));
}

std::string quoted(std::string_view s) { return vkc_quote(s, shown_max); }

std::string_view without_lf(std::string_view s) {
    return !s.empty() && s.back() == '\n' ? s.substr(0, s.size() - 1) : s;
}

std::string_view text_of(const actline_event& e) { return {e.text.data(), e.text.size()}; }

std::string lines_text(uint64_t first, uint64_t last) {
    return first == last ? "line " + num(first) : "lines " + num(first) + "-" + num(last);
}

std::string plural(uint64_t n, const char* one, const char* many) {
    return num(n) + " " + (n == 1 ? one : many);
}

// A message of the compiler's catalogue as a sentence ("Can't read verb for
// action #2!").
std::string sentence(msg id, const msg_arg* args, size_t n) {
    std::string s;
    msg_put(
        id, args, n, true,
        [](void* out, const char* p, size_t k) { static_cast<std::string*>(out)->append(p, k); }, &s);
    return s;
}
std::string sentence(msg id, std::initializer_list<msg_arg> args = {}) {
    return sentence(id, args.begin(), args.size());
}

// Why an ill-formed read is ill-formed, as a message says it after "line N".
std::string fault_text(actline_fault f) {
    switch (f) {
        case actline_fault::past_end: return "is past the end of the file";
        case actline_fault::nul: return "holds a NUL byte";
        case actline_fault::too_long: return "is longer than " + num(text_max) + " characters";
        case actline_fault::no_lf: return "has no LF at its end";
        case actline_fault::none:
        case actline_fault::error: break;
    }
    return "cannot be read";
}
std::string read_fault(const actline_event& e) { return fault_text(actline_fault_of(e)); }

// Whether keeping the first `n` bytes cuts a UTF-8 sequence in two.
bool cuts_utf8(std::string_view s, size_t n) {
    if (s.size() <= n || (static_cast<unsigned char>(s[n]) & 0xC0) != 0x80) return false;
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(s[n - back]);
        if ((c & 0xC0) == 0x80) continue;
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return len > back;
    }
    return false;
}

// Runs of consecutive line ranges five lines apart, each run one entry: a
// source of regular groups takes a few entries, however many actions it has.
class range_runs {
   public:
    // `count` ranges from first-last on, five lines apart.
    void push(uint64_t first, uint64_t last, uint64_t count = 1) {
        if (!runs_.empty()) {
            run& r = runs_.back();
            const uint64_t step = 5 * uint64_t{r.count};
            if (first == r.first + step && last == r.last + step) {
                r.count += count;
                return;
            }
        }
        runs_.push_back({first, last, count});
    }
    // Range k (from 0); k never goes down from one call to the next.
    bool at(uint64_t k, uint64_t* first, uint64_t* last) {
        while (cursor_ < runs_.size() && k >= base_ + runs_[cursor_].count) base_ += runs_[cursor_++].count;
        if (cursor_ == runs_.size()) return false;
        const run& r = runs_[cursor_];
        *first = r.first + 5 * (k - base_);
        *last = r.last + 5 * (k - base_);
        return true;
    }

   private:
    struct run {
        uint64_t first, last;
        uint64_t count;
    };
    std::vector<run> runs_;
    size_t cursor_ = 0;
    uint64_t base_ = 0;
};

// The first use of each distinct verb of a compiled action: 24 bytes an
// entry, open addressing, at most half full; 64 entries to begin with (a
// small source pays for no more), doubled as it fills.
class verb_table {
   public:
    struct entry {
        char verb[verb_field_size];
        uint32_t action;  // 0: the entry is free
        uint64_t line;
    };
    static_assert(sizeof(entry) == 24);

    // The entry of `verb`: the first use, or a new entry holding this one
    // (then *fresh is true).
    const entry& find_or_add(const char (&verb)[verb_field_size], uint32_t action, uint64_t line,
                             bool* fresh) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        entry& e = probe(slots_, verb);
        *fresh = e.action == 0;
        if (*fresh) {
            std::memcpy(e.verb, verb, sizeof e.verb);
            e.action = action;
            e.line = line;
            ++used_;
        }
        return e;
    }

   private:
    // The field's bytes in two words, mixed by multiplying: the table only
    // needs the verbs spread over its slots.
    static uint64_t hash(const char* v) {
        uint64_t a = 0, b = 0;
        std::memcpy(&a, v, 8);
        std::memcpy(&b, v + 8, verb_field_size - 8);
        const uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15u)) * 0xD6E8FEB86659FD93u;
        return h ^ (h >> 32);
    }
    static entry& probe(std::vector<entry>& slots, const char* verb) {
        const size_t mask = slots.size() - 1;
        for (size_t i = hash(verb) & mask;; i = (i + 1) & mask)
            if (slots[i].action == 0 || std::memcmp(slots[i].verb, verb, verb_field_size) == 0)
                return slots[i];
    }
    void grow() {
        std::vector<entry> bigger(slots_.empty() ? 64 : 2 * slots_.size(), entry{});
        for (const entry& e : slots_)
            if (e.action != 0) probe(bigger, e.verb) = e;
        slots_.swap(bigger);
    }
    std::vector<entry> slots_;
    size_t used_ = 0;
};

// One configuration read, kept for the findings about its line.
struct config_line {
    uint64_t line = 0;
    bool delivered = false;
    bool well_formed = false;
    std::string fault;
    std::string text;  // the line buffer's string after the read (the name stripped)
};

// A finding that waits until no finding can come before it: by line, then by
// the rank of its code, then in the order made.
struct pending {
    uint64_t line;
    check_rank rank;
    uint64_t seq;
    check_finding f;
    bool operator>(const pending& o) const {
        if (line != o.line) return line > o.line;
        if (rank != o.rank) return rank > o.rank;
        return seq > o.seq;
    }
};

class checker final : public pass_observer {
   public:
    checker(const check_source& src, const check_options& opt, check_sink& sink, actsrc& reader,
            const output_file& out, uint64_t size)
        : src_(src), opt_(opt), sink_(sink), reader_(reader), out_(out), size_(size) {}

    // Reading the file failed somewhere, or the reads ended early: the
    // report is not complete.
    bool failed() const { return failed_ || !ended_; }

    // The passes' events.

    void stage(pass_stage s) override {
        stage_ = s;
        if (s == pass_stage::actions || s == pass_stage::rest) {
            end_same_line();  // pass 1 has judged its last window
            start_stream();
        }
    }

    void configured(bool read, const config_info& c, const actconfig_report& how) override {
        config_ok_ = read;
        cfg_ = c;
        how_ = how;
    }

    void header(const config_info& c) override {
        cfg_ = c;
        header_ = true;
    }

    void read(const actline_event& e) override {
        if (failed_ || reader_.error) {
            failed_ = true;
            return;
        }
        if (streaming_) return stream_read(e);
        if (stage_ == pass_stage::config) config_read(e);
    }

    // Pass 1's windows: the counted ones as runs of line ranges, the others
    // kept as the findings they give, until the stream reaches their line.
    void window(const pass1_window& w) override {
        const bool dropped = !w.counted && w.delivered == 5 && w.fault != actline_fault::none;
        const bool inside = dropped && w.first_line == w.last_line;
        // Windows that all lie inside one over-long line are told as one
        // finding: a line of n bytes holds some n / 2,555 of them.
        if (inside && same_line_.count > 0 && same_line_.line == w.first_line) {
            ++same_line_.count;
            return;
        }
        end_same_line();
        if (w.counted) {
            windows_.push(w.first_line, w.last_line);
            last_counted_first_ = w.first_line;
        } else if (inside) {
            same_line_ = {w.first_line, 1, w.fault_line, w.fault};
        } else if (dropped) {
            notes_.push_back({window_note::dropped, w.first_line, w.last_line, w.fault_line, w.fault, 1});
        } else if (w.delivered > 0) {
            notes_.push_back({window_note::trailing, w.first_line, w.last_line, 0, actline_fault::none, 1});
        }
    }

    void windows(uint64_t /*first_index*/, uint64_t count, uint64_t first_line) override {
        end_same_line();
        windows_.push(first_line, first_line + 4, count);
        last_counted_first_ = first_line + 5 * (count - 1);
    }

    void iteration(uint32_t action) override {
        action_ = action;
        it_active_ = true;
        it_reads_ = 0;
    }

    void said(msg id, const msg_arg* args, size_t n) override {
        if (failed_ || !streaming_) return;
        switch (id) {
            case msg::long_verb: {
                const std::string_view v(args[0].text, args[0].len);
                const std::string_view kept = v.substr(0, verb_field_size - 1);
                std::string m = "verb " + quoted(v) + " is longer than " + num(verb_field_size - 1) +
                                " characters; " + quoted(kept) + " is kept";
                if (cuts_utf8(v, kept.size())) m += ", which cuts a UTF-8 character in two";
                add(verb_line_, check_code::long_verb, m, action_,
                    v);
                break;
            }
            case msg::invalid_type: {
                const std::string_view v(args[0].text, args[0].len);
                add(it_first_, check_code::invalid_type,
                    "type line " + quoted(std::string_view(type_text_, type_len_)) + " begins with neither " + action_type_nor + " nor " +
                        action_type_tal + ": action #" +
                        num(action_) + " " + quoted(v) + " gets type " + num(action_other),
                    action_, v);
                break;
            }
            case msg::cant_read:
            case msg::cant_write:
                said_ = sentence(id, args, n);
                read_failed_ = id == msg::cant_read;
                failed_what_.assign(args[0].text, args[0].len);
                break;
            default:
                break;
        }
    }

    void ended(uint32_t action, uint32_t slot, const action_data* a) override {
        it_active_ = false;
        if (failed_) return;
        const bool compiled = a != nullptr;
        if (compiled) {
            const char(&verb)[verb_field_size] = a->Verb;
            uint64_t first = 0, last = 0;
            if (!windows_.at(action - 1, &first, &last) || first != it_first_ || last != it_last_)
                add(it_first_, check_code::shifted,
                    "action #" + num(action) + " is built from " + lines_text(it_first_, it_last_) +
                        ", but was counted from " + lines_text(first, last),
                    action);
            bool fresh = false;
            const verb_table::entry& e = verbs_.find_or_add(verb, action, verb_line_, &fresh);
            if (!fresh) {
                // The most common finding of a large source: built in one string.
                const std::string_view v(verb, std::strlen(verb));
                std::string m;
                m.reserve(160);
                m += "verb ";
                vkc_quote_to(m, v, shown_max);
                m += " of action #";
                put_num(m, action);
                m += " is also the verb of action #";
                put_num(m, e.action);
                m += ", line ";
                put_num(m, e.line);
                add(verb_line_, check_code::duplicate_verb,
                    std::move(m), action, v);
            }
            ++tail_.compiled;
        } else {
            const std::string cause =
                read_failed_
                    ? "line " + num(it_last_) + " " + fault_text(it_last_fault_)
                    : out_.past_limit()
                        ? "its " + failed_what_ + " would end past 4 GiB, more than a compiled file can hold"
                        : "its " + failed_what_ + " cannot be written";
            add(it_last_, check_code::abandoned,
                "action #" + num(action) + " is abandoned: " + cause + "; rirevov prints \"" + said_ + "\"",
                action);
            ++tail_.abandoned;
        }
        push_action(action, compiled, slot);
        flush();
    }

    void source_end(bool whole, const actline_end& end) override {
        if (failed_) return;
        ended_ = true;
        end_stream(whole, end);
    }

   private:
    const check_source& src_;
    const check_options& opt_;
    check_sink& sink_;
    actsrc& reader_;
    const output_file& out_;
    const uint64_t size_;
    pass_stage stage_ = pass_stage::config;
    bool failed_ = false;
    bool ended_ = false;  // the source's end was told
    check_tail tail_;

    // Pass 1: the configuration block, and the windows it judged.
    config_line conf_[5];
    size_t config_reads_ = 0;
    bool config_ok_ = false;  // the block was read
    config_info cfg_{};       // as stored
    actconfig_report how_{};
    bool header_ = false;     // pass 1 wrote the header
    uint64_t last_counted_first_ = 0;
    range_runs windows_;  // the lines of the counted windows
    // A window pass 1 did not count, as the finding it gives.
    struct window_note {
        enum kind_t : uint8_t { dropped, inside, trailing } kind;
        uint64_t line;  // its first line
        uint64_t last;
        uint64_t fault_line;
        actline_fault fault;
        uint64_t count;  // inside: the dropped windows inside the line
    };
    std::vector<window_note> notes_;
    size_t notes_told_ = 0;  // notes made findings so far
    // Dropped windows inside one line, while they follow one another.
    struct {
        uint64_t line = 0;
        uint64_t count = 0;
        uint64_t fault_line = 0;
        actline_fault fault = actline_fault::none;
    } same_line_;

    // The stream: every read once more, from the first byte (pass 2's reads,
    // then the rest of the file), in which the findings are made.
    bool streaming_ = false;
    // The line the last delivered read stood on, while it lasts.
    uint64_t line_ = 0;
    uint64_t line_chars_ = 0;
    uint32_t line_reads_ = 0;
    bool line_nul_ = false;
    bool line_lone_cr_ = false;
    bool last_lf_ = true;
    // The iteration of pass 2 under way.
    bool it_active_ = false;
    uint32_t action_ = 0;
    uint32_t it_reads_ = 0;
    uint64_t it_first_ = 0;
    uint64_t it_last_ = 0;
    uint64_t verb_line_ = 0;
    char type_text_[shown_max + 1];
    size_t type_len_ = 0;
    actline_fault it_last_fault_ = actline_fault::none;  // of the last read of the iteration
    std::string said_;  // the error message of an abandoned iteration, as a sentence
    bool read_failed_ = false;
    std::string failed_what_;
    verb_table verbs_;

    // The findings waiting to go out.
    std::priority_queue<pending, std::vector<pending>, std::greater<pending>> pending_;
    uint64_t seq_ = 0;

    void add(uint64_t line, check_code code, std::string message, uint32_t action = 0,
             const std::string_view* verb = nullptr) {
        const check_code_info& info = check_code_of(code);
        check_finding f;
        f.line = line;
        f.severity = info.severity;
        f.code = info.name;
        f.id = code;
        f.message = std::move(message);
        f.action = action;
        if (verb) {
            f.has_verb = true;
            f.verb = *verb;
        }
        pending_.push({line, info.rank, seq_++, std::move(f)});
    }
    void add(uint64_t line, check_code code, std::string message, uint32_t action, std::string_view verb) {
        add(line, code, std::move(message), action, &verb);
    }

    // Sends every finding before `line` (all of them for no_line).
    void flush_before(uint64_t line) {
        while (!pending_.empty() && pending_.top().line < line) {
            const check_finding& f = pending_.top().f;
            sink_.finding(f);
            pending_.pop();
        }
    }
    // Sends what no later read can precede: the line under way, the window
    // and the iteration under way can still gain findings.
    void flush() {
        uint64_t keep = line_;
        if (it_active_ && it_reads_ > 0) keep = std::min(keep, it_first_);
        flush_before(keep);
    }

    // Pass 1's reads.

    void config_read(const actline_event& e) {
        if (config_reads_ >= 5) return;
        config_line& c = conf_[config_reads_++];
        c.line = e.line;
        c.delivered = e.chars > 0;
        c.well_formed = e.well_formed;
        c.fault = e.well_formed ? "" : read_fault(e);
        // The list name is stripped, as the compiler does.
        c.text = &c == conf_ ? std::string(without_lf(text_of(e))) : std::string(text_of(e));
    }

    // The stream.

    void start_stream() {
        streaming_ = true;
        check_head h;
        h.path = src_.path;
        h.opens = src_.writable;
        h.config_read = config_ok_;
        h.config = cfg_;
        h.header = header_;
        h.action_count = header_ ? cfg_.ActionCount : 0;
        sink_.begin(h);
        file_findings();
        name_finding();
        if (!config_ok_) {
            config_failed();
        } else {
            number_findings();
            if (!header_) too_many();
        }
    }

    void stream_read(const actline_event& e) {
        if (e.chars > 0) {
            if (e.line != line_) {
                if (line_chars_ > text_max || line_nul_) end_line();
                line_ = e.line;
                line_chars_ = 0;
                line_reads_ = 0;
                line_nul_ = line_lone_cr_ = false;
            }
            line_chars_ += e.chars - (e.lf ? 1 : 0);
            ++line_reads_;
            line_nul_ = line_nul_ || e.nul;
            line_lone_cr_ = line_lone_cr_ || e.lone_cr;
            last_lf_ = e.lf;
        }
        if (notes_told_ < notes_.size() && notes_[notes_told_].line <= line_) tell_windows(line_);
        if (it_active_) iteration_read(e);
        flush();
    }

    // Pass 1's windows from line `line` back as findings.
    void tell_windows(uint64_t line) {
        for (; notes_told_ < notes_.size() && notes_[notes_told_].line <= line; ++notes_told_) {
            const window_note& n = notes_[notes_told_];
            if (n.kind == window_note::inside) {
                std::string m = "line " + num(n.line) + " is not counted as an action: line " + num(n.fault_line) +
                                " " + fault_text(n.fault);
                if (n.count > 1) m += " (" + num(n.count) + " groups of five reads inside it, none counted)";
                add(n.line, check_code::dropped_group, std::move(m));
            } else if (n.kind == window_note::dropped) {
                add(n.line, check_code::dropped_group,
                    lines_text(n.line, n.last) + " are not counted as an action: line " + num(n.fault_line) + " " +
                        fault_text(n.fault));
            } else {
                const uint64_t k = n.last - n.line + 1;
                add(n.line, check_code::trailing_lines,
                    plural(k, "line", "lines") + " after the last group of five " + (k == 1 ? "is" : "are") +
                        " never compiled (" + lines_text(n.line, n.last) + ")");
            }
        }
    }

    // The dropped windows inside one line, kept as one note once the next
    // window lies elsewhere.
    void end_same_line() {
        if (same_line_.count == 0) return;
        notes_.push_back({window_note::inside, same_line_.line, same_line_.line, same_line_.fault_line, same_line_.fault,
                          same_line_.count});
        same_line_.count = 0;
    }

    void iteration_read(const actline_event& e) {
        if (it_reads_ == 0) {
            it_first_ = e.line;
            // Enough of it to quote: the quote shows shown_max bytes and
            // tells whether there are more.
            const std::string_view t = without_lf(text_of(e));
            type_len_ = std::min(t.size(), sizeof type_text_);
            std::memcpy(type_text_, t.data(), type_len_);
        }
        if (it_reads_ == 1 && e.well_formed) verb_line_ = e.line;
        ++it_reads_;
        it_last_ = e.line;
        it_last_fault_ = actline_fault_of(e);
    }

    void push_action(uint32_t action, bool compiled, uint32_t slot) {
        std::vector<check_action_run>& runs = tail_.actions;
        if (!runs.empty() && compiled) {
            check_action_run& r = runs.back();
            const uint64_t step = 5 * uint64_t{r.count};
            if (r.compiled && action == r.action + r.count && it_first_ == r.first_line + step &&
                it_last_ == r.last_line + step && slot == r.slot + r.count) {
                ++r.count;
                return;
            }
        }
        runs.push_back({action, it_first_, it_last_, compiled, slot, 1});
    }

    std::string cr_hint() const { return line_lone_cr_ ? " (a CR alone does not end a line)" : ""; }

    void end_line() {
        if (line_ == 0) return;
        if (line_chars_ > text_max)
            add(line_, check_code::long_line,
                "line is " + num(line_chars_) + " characters long, more than " + num(text_max) +
                    ": rirevov reads it as " + num(line_reads_) + " lines" + cr_hint());
        if (line_nul_)
            add(line_, check_code::nul,
                "line holds a NUL byte: rirevov cannot read it");
    }

    // `whole`: the stream read the input to its end; else it stopped where
    // the compile stopped, and what lies beyond (the rest of the line it
    // stopped in too) is not judged.
    void end_stream(bool whole, const actline_end& end) {
        if (!whole) {
            if (last_lf_) end_line();
            tell_windows(no_line);
            flush_before(no_line);
            tail_.output_size = out_.end();
            sink_.end(tail_);
            return;
        }
        end_line();
        tell_windows(no_line);
        const bool ctrlz = end.ctrlz_offset != UINT64_MAX;
        const uint64_t ctrlz_line = end.lines + 1;  // every byte before the Ctrl-Z has been read
        if (line_ != 0 && !last_lf_) {
            const bool cut = ctrlz && ctrlz_line == line_;
            add(line_, check_code::no_final_newline,
                std::string(cut ? "the last line ends at a Ctrl-Z without an LF"
                                : "the last line has no LF") +
                    ": rirevov cannot read it" + cr_hint());
        }
        if (ctrlz && end.ctrlz_offset + 1 < size_)
            add(ctrlz_line, check_code::ctrl_z,
                "the input ends at a Ctrl-Z; the " + plural(size_ - end.ctrlz_offset - 1, "byte", "bytes") +
                    " after it are ignored");
        flush_before(no_line);
        tail_.output_size = out_.end();
        sink_.end(tail_);
    }

    // The findings of the configuration block and of the file as a whole.

    void file_findings() {
        if (!src_.writable)
            add(0, check_code::read_only_source,
                "rirevov opens its source for reading and writing and cannot open this file: it prints \"" +
                    sentence(msg::cant_open, {src_.compiler_name.c_str()}) + "\" and compiles nothing");
        if (!src_.output_warning.empty())
            add(0, check_code::output_name, src_.output_warning);
    }

    void name_finding() {
        const config_line& c = conf_[0];
        const size_t n = name_field_size - 1;
        if (c.text.size() <= n) return;
        std::string kept = quoted(std::string_view(c.text).substr(0, n)) + " is kept";
        if (cuts_utf8(c.text, n)) kept += ", which cuts a UTF-8 character in two";
        const std::string longer = "longer than " + num(n) + " characters; ";
        if (c.delivered)
            add(c.line, check_code::long_name,
                "list name is " + longer + kept);
        else
            add(0, check_code::long_name,
                "the file is empty, so the list name is the backup name " + quoted(c.text) +
                    " left in the line buffer, " + longer + kept);
    }

    void config_failed() {
        const std::string said = "; rirevov stops with \"" + sentence(msg::cant_read_config) + "\"";
        for (const config_line& c : conf_) {
            if (c.well_formed) continue;
            if (c.delivered) {
                add(c.line, check_code::unreadable_config,
                    "the configuration block cannot be read: line " + num(c.line) + " " + c.fault + said);
            } else {
                const uint64_t last = c.line - 1;  // every line before the end ended in LF
                add(last, check_code::unreadable_config,
                    (last == 0 ? std::string("the file has no line")
                               : "the file ends after " + plural(last, "line", "lines")) +
                        ", and the configuration block takes 5" + said);
            }
            return;
        }
    }

    void too_many() {
        const uint32_t limit = opt_.compile.window_limit;
        add(last_counted_first_, check_code::too_many_actions,
            "action #" + num(uint64_t{limit} + 1) + " is counted here, and a compiled file holds at most " +
                num(limit) + "; rirevov stops with \"" + sentence(msg::too_many) + "\" and writes nothing");
    }

    void number_findings() {
        const uint32_t stored[4] = {cfg_.MinSec, cfg_.MaxSec, cfg_.MinChan, cfg_.MaxChan};
        for (int i = 0; i < 4; ++i) {
            const config_line& c = conf_[i + 1];
            const actconfig_conversion how = how_.how[i];
            if (how == actconfig_conversion::keyword || how == actconfig_conversion::number) continue;
            const std::string shown = quoted(without_lf(c.text));
            const std::string field = number_lines[i].field;
            if (how == actconfig_conversion::not_a_number) {
                add(c.line, check_code::not_a_number,
                    field + " " + shown + " is neither a number nor a range keyword; " + num(stored[i]) +
                        " is stored");
            } else if (how == actconfig_conversion::wrapped) {
                add(c.line, check_code::number_wraps,
                    field + " " + shown + " is above " + num(actline_number_max) + "; " + num(stored[i]) +
                        " is stored");
            } else {
                add(c.line, check_code::number_wraps,
                    field + " " + shown + " is above " + num(actconfig_sec_max) + "; it is stored modulo " +
                        num(uint64_t{actconfig_sec_max} + 1) + ", as " + num(stored[i]));
            }
        }
        auto order = [&](int lo, int hi) {
            if (stored[lo] <= stored[hi]) return;
            add(conf_[lo + 1].line, check_code::bounds_order,
                std::string(number_lines[lo].field) + " " + num(stored[lo]) + " is above " +
                    number_lines[hi].field + " " + num(stored[hi]) + " (line " + num(conf_[hi + 1].line) +
                    "); both are stored as they are");
        };
        order(0, 1);
        order(2, 3);
    }
};

}  // namespace

namespace {

// Standard input as a source the passes can read twice: a regular file is
// read where it is (through a descriptor of its own), anything else is copied
// first into an anonymous temporary file.
plat_file open_standard_input(plat_stat* st) {
    if (plat->fstat(0, st) != 0) throw vkc_failure(std::string("read error: ") + std::strerror(errno));
    if (st->dir) throw vkc_failure("is a directory");
    if (st->regular) return vkc_open_read("/dev/stdin", st);
    const char* tmp = std::getenv("TMPDIR");
    plat_file f(plat->open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR, 0600));
    if (!f.is_open()) throw vkc_failure(std::string("cannot hold standard input: ") + std::strerror(errno));
    char chunk[64 * 1024];
    uint64_t size = 0;
    for (long got; (got = plat->input(chunk, sizeof chunk)) != 0; size += static_cast<uint64_t>(got)) {
        if (got < 0) throw vkc_failure(std::string("read error: ") + std::strerror(errno));
        if (!plat_write_at(f.fd(), chunk, static_cast<size_t>(got), size, nullptr))
            throw vkc_failure(std::string("cannot hold standard input: ") + std::strerror(errno));
    }
    *st = {};
    st->regular = true;
    st->size = size;
    return f;
}

}  // namespace

void vkc_check(const std::string& given, check_sink& sink, const check_options& opt) {
    // "-" is standard input: no name to look up, no output or backup beside it.
    check_source src;
    if (given == "-") {
        src.path = src.compiler_name = given;
        src.writable = true;
    } else {
        src = check_locate(given);
    }
    plat_stat st{};
    plat_file file;
    if (given == "-") {
        file = open_standard_input(&st);
    } else if (src.file.is_open()) {
        file = std::move(src.file);  // opened for update, as the compiler opens it
        st.size = src.size;
    } else {
        file = vkc_open_read(src.path, &st);
    }

    // The reader, the output that writes nothing and the console that prints
    // nothing: the compile's own objects, watched.
    actsrc_hold reader(opt.compile.reader);
    actline_open(reader.get(), file.release());
    output_file out;
    console con("vkctool", true);
    checker c(src, opt, sink, *reader, out, st.size);
    compile_io io{*reader, out, con, opt.compile, &c};
    actfile_passes(io, src.previous_line.c_str());
    if (c.failed()) throw vkc_failure("read error");
}
