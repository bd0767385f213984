#include "compiled/vkc_decompile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "compiled/vkc_scan.h"
#include "convert.h"
#include "platform.h"
#include "vkc_replace.h"
#include "vkc_text.h"

namespace {

const char help_text[] = R"(The source written:
  The configuration block (list name, MinSec, MaxSec, MinChan, MaxChan as
  decimal numbers), then one action group per record: {NOR}, {TAL} or {OTHER} (a
  type line that begins with neither), the verb, and the three texts, an
  empty text as N/A. CR LF line ends unless --lf.
  Slots that the compile left unwritten are reproduced too: for each, the
  source holds one group whose fifth line holds a NUL byte. The first pass
  of the compile drops that group; the second abandons the action on that
  line, after placing the group's response and singular texts, which carry
  the pool bytes that belong to no record (N/A where there are none). At the
  end come as many groups with the verb "unreached" as were dropped, so that
  the count comes out the same; the compile never reaches them. Its console
  then shows a read error for each abandoned action.
  When no source can give the same bytes (see "vkctool dump" for what the
  file holds), the nearest source is written, every difference is told on
  standard error, and the exit status is 1.
  A source that would take more than {TIMES} times the size of the file and
  {SLACK} (a header promising far more slots than the file holds) is not
  written, unless --allow-large: the exit status is 1.
  -o writes only to a regular file ("-": standard output), through a
  temporary file beside it that takes its name only once the source is
  whole; --force replaces a symbolic link, not the file it leads to.
)";

}  // namespace

std::string vkc_decompile_help() {
    return vkc_fill(help_text,
                    {{"{NOR}", action_type_nor},
                     {"{TAL}", action_type_tal},
                     {"{OTHER}", std::to_string(action_other)},
                     {"{TIMES}", vkc_num(vkc_decompile_times)},
                     {"{SLACK}", vkc_size_text(vkc_decompile_slack)}});
}

namespace {

constexpr uint32_t name_max = name_field_size - 1;
constexpr uint32_t verb_max = verb_field_size - 1;

// The line that gives as near as can be the bytes `s`: at most `max` bytes,
// and '?' for each byte no line can carry.
std::string writable(std::string_view s, size_t max) {
    std::string out(s.substr(0, std::min(s.size(), max)));
    for (char& c : out)
        if (vkc_unwritable(static_cast<unsigned char>(c))) c = '?';
    return out;
}

// The first pass of a decompile, without the texts: counts the slots never
// written, and the most bytes the source can take, line by line as the
// writer below writes it (a text at its stored length, at most text_max bytes).
class counter : public vkc_visitor {
   public:
    explicit counter(const vkc_decompile_options& opt) : eol_(opt.lf ? 1 : 2) {}

    void header(const vkc_header& h) override {
        if (h.file_size == 0) return;
        source_max += std::min<uint64_t>(h.name.size(), name_max) + vkc_num(h.c.MinSec).size() +
                      vkc_num(h.c.MaxSec).size() + vkc_num(h.c.MinChan).size() + vkc_num(h.c.MaxChan).size() +
                      config_lines * eol_;
    }
    void record(const vkc_record& r) override {
        source_max += 3 + std::min<uint64_t>(r.verb.size(), verb_max) + 2 * eol_;
        for (int i = 0; i < 3; ++i)
            source_max += std::max<uint64_t>(std::min<uint64_t>(r.length(i), text_max), 3) + eol_;
    }
    void run(const vkc_run& run) override {
        if (run.kind == vkc_run_kind::zero_records || run.kind == vkc_run_kind::zero_between)
            source_max += run.count * (3 + 3 * 3 + group_lines * eol_);
    }
    void end(const vkc_summary& s) override {
        never_written = s.never_written;
        // Per slot never written: an abandoned group (its two texts N/A or
        // pieces of the orphan bytes) and an unreached one.
        source_max += s.never_written *
                          ((3 + 9 + 3 + 3 + 1 + group_lines * eol_) + (3 + 9 + 3 * 3 + group_lines * eol_)) +
                      s.orphan_bytes;
    }

    uint64_t never_written = 0;
    uint64_t source_max = 0;

   private:
    uint64_t eol_;
};

class writer : public vkc_visitor {
   public:
    writer(vkc_bytes& src, const vkc_decompile_options& opt, vkc_out& out, uint64_t abandoned,
           const std::function<void(const std::string&)>& difference)
        : src_(src),
          eol_(opt.lf ? "\n" : "\r\n"),
          out_(out),
          abandoned_(abandoned),
          left_(abandoned),
          difference_(difference) {}

    void header(const vkc_header& h) override {
        size_ = h.file_size;
        present_ = h.present;
        count_ = h.c.ActionCount;
        pool_at_ = h.c.TextPoolOffset;
        if (h.file_size == 0) return;  // the empty source: its compile leaves the file empty
        line(writable(h.name, name_max));
        line(vkc_num(h.c.MinSec));
        line(vkc_num(h.c.MaxSec));
        line(vkc_num(h.c.MinChan));
        line(vkc_num(h.c.MaxChan));
    }

    void record(const vkc_record& r) override {
        const char* type = action_type_name(r.a.Type);
        line(type ? std::string(type) : vkc_num(action_other));
        line(writable(r.verb, verb_max));
        for (const std::string& t : r.texts) {
            const std::string text = writable(t, text_max);
            // A text that reads N/A cannot be written; the line gives nothing.
            if (text.empty() || vkc_is_na(text))
                line(actline_empty_text);
            else
                line(text);
            if (!vkc_is_na(text)) pool_ += text.size();
        }
        ++records_;
    }

    void run(const vkc_run& run) override {
        if (run.kind != vkc_run_kind::zero_records && run.kind != vkc_run_kind::zero_between) return;
        for (uint64_t i = 0; i < run.count; ++i)
            group(action_type_nor, "", actline_empty_text, actline_empty_text, actline_empty_text);
        records_ += run.count;
    }

    void orphan(const vkc_orphan& o) override {
        const uint64_t at = pool_at_ + o.pool_offset;
        const std::string where = "pool bytes " + vkc_num(o.pool_offset) + "-" +
                                  vkc_num(o.pool_offset + o.length - 1) + " (no record's texts)";
        bool na = false;
        if (o.length >= 3) {
            char last[3];
            src_.read(last, 3, at + o.length - 3);
            na = vkc_is_na(std::string_view(last, 3));
        }
        const uint64_t need = (vkc_orphan_pieces(o.length, na) + 1) / 2;
        if (need > left_) {
            differ(where + " would take " + vkc_num(need) + " more abandoned actions than the " +
                   vkc_num(abandoned_) + " slots never written allow; left out");
            return;
        }
        // Every byte must be one a line can carry.
        std::string buf;
        for (uint64_t done = 0; done < o.length;) {
            const size_t k = static_cast<size_t>(std::min<uint64_t>(o.length - done, 64 * 1024));
            buf.resize(k);
            src_.read(buf.data(), k, at + done);
            const size_t bad = vkc_find_unwritable(buf);
            if (bad != std::string::npos) {
                differ(where + " hold the byte " + vkc_byte_name(static_cast<unsigned char>(buf[bad])) +
                       ", which no source line can carry; left out");
                return;
            }
            done += k;
        }
        // Two pieces to an abandoned group: response and singular.
        uint64_t rest = o.length, pos = at;
        while (rest > 0) {
            std::string pieces[2] = {actline_empty_text, actline_empty_text};
            for (std::string& p : pieces) {
                if (rest == 0) break;
                const uint64_t k = vkc_next_piece(rest, na);
                p.resize(static_cast<size_t>(k));
                src_.read(p.data(), p.size(), pos);
                pos += k;
                rest -= k;
            }
            abandoned_group(pieces[0], pieces[1]);
            --left_;
        }
        pool_ += o.length;
    }

    void problem(const vkc_problem& p) override {
        if (p.cls == vkc_problem_class::invalid || p.cut) differ(p.text);
    }

    void end(const vkc_summary&) override {
        for (; left_ > 0; --left_) abandoned_group(actline_empty_text, actline_empty_text);
        for (uint64_t i = 0; i < abandoned_; ++i)
            group(action_type_nor, "unreached", actline_empty_text, actline_empty_text, actline_empty_text);
        if (!present_ || differences_ > 0) return;
        // What the compile of this source gives, against the file.
        const uint64_t count = records_ + abandoned_;
        if (count != count_) differ("the source gives ActionCount " + vkc_num(count) + ", not " + vkc_num(count_));
        const uint64_t length = records_file_size(count, records_, pool_);
        if (length != size_)
            differ("the compile of the source gives a file of " + vkc_num(length) + " bytes, not " + vkc_num(size_));
    }

    uint64_t differences() const { return differences_; }

   private:
    void differ(const std::string& text) {
        ++differences_;
        difference_(text);
    }

    void line(std::string_view s) {
        out_.put(s);
        out_.put(eol_);
    }

    void group(std::string_view type, std::string_view verb, std::string_view r, std::string_view s,
               std::string_view p) {
        line(type);
        line(verb);
        line(r);
        line(s);
        line(p);
    }

    // A group that pass 1 drops and pass 2 abandons on its plural line (a
    // NUL byte), after placing its response and singular texts.
    void abandoned_group(std::string_view response, std::string_view singular) {
        group(action_type_nor, "abandoned", response, singular, std::string_view("\0", 1));
    }

    vkc_bytes& src_;
    const char* eol_;
    vkc_out& out_;
    uint64_t abandoned_;  // slots never written: abandoned groups and fillers
    uint64_t left_;       // abandoned groups not yet written
    const std::function<void(const std::string&)>& difference_;
    uint64_t differences_ = 0;
    uint64_t size_ = 0;
    bool present_ = false;
    uint64_t count_ = 0;
    uint64_t pool_at_ = 0;
    uint64_t records_ = 0;  // records written
    uint64_t pool_ = 0;     // pool bytes the source places
};

}  // namespace

uint64_t vkc_decompile_bound(uint64_t file_size) { return vkc_decompile_times * file_size + vkc_decompile_slack; }

vkc_decompile_plan vkc_decompile_first_pass(vkc_bytes& src, const vkc_decompile_options& opt) {
    counter c(opt);
    vkc_scan(src, c, false);
    vkc_decompile_plan p;
    p.never_written = c.never_written;
    p.source_max = c.source_max;
    p.refused = !opt.allow_large && c.source_max > vkc_decompile_bound(src.size());
    return p;
}

vkc_decompile_result vkc_decompile(vkc_bytes& src, const vkc_decompile_options& opt,
                                   const vkc_decompile_plan& plan, vkc_out& out,
                                   const std::function<void(const std::string&)>& difference) {
    vkc_decompile_result r;
    r.source_max = plan.source_max;
    if (plan.refused) {
        r.refused = true;
        return r;
    }
    writer w(src, opt, out, plan.never_written, difference);
    vkc_scan(src, w, true);
    r.differences = w.differences();
    return r;
}

vkc_decompile_result vkc_decompile(vkc_bytes& src, const vkc_decompile_options& opt, vkc_out& out,
                                   const std::function<void(const std::string&)>& difference) {
    return vkc_decompile(src, opt, vkc_decompile_first_pass(src, opt), out, difference);
}

namespace {

// Where a decompile writes: standard output, or the file named, which is
// created or (with --force) replaced whole through a temporary file beside
// it: a regular file (but not the file being decompiled) or a symbolic link
// (the link itself, not the file it leads to). What --force would not
// replace either (a directory, a FIFO, the input) is refused for what it is,
// so that the message never offers --force in vain. Throws vkc_failure.
class source_output {
   public:
    source_output(const vkc_decompile_args& args, const vkc_file_bytes& input) {
        const std::string& path = args.output;
        if (path.empty() || path == "-") return;
        if (plat_names_device(path.c_str())) throw vkc_failure(vkc_fail::not_regular_output);
        plat_stat st{};
        if (plat_exists(path.c_str(), &st)) {
            if (st.dir) throw vkc_failure(vkc_fail::is_directory);
            if (!st.link && !st.regular) throw vkc_failure(vkc_fail::not_regular_output);
            if (!st.link && plat_same_file(st, input.identity())) throw vkc_failure(vkc_fail::is_input);
            if (!args.force) throw vkc_failure(vkc_fail::already_exists);
        } else if (const plat_entry e = plat_identify(path.c_str(), &st); e != plat_entry::none) {
            // Where the system matches the name more loosely than the exact
            // lookup (on Windows: any letter's case, an 8.3 alias), the file
            // the rename would replace is judged by its identity; one that
            // cannot be told counts as the input.
            if (e == plat_entry::unknown || (!st.link && plat_same_file(st, input.identity())))
                throw vkc_failure(vkc_fail::is_input);
            if (st.dir) throw vkc_failure(vkc_fail::is_directory);
            if (!st.link && !st.regular) throw vkc_failure(vkc_fail::not_regular_output);
            if (!args.force) throw vkc_failure(vkc_fail::already_exists);
        }
        file_ = std::make_unique<vkc_replacement>(path);
        replace_ = args.force;
    }

    bool to_stdout() const { return !file_; }
    int fd() const { return file_ ? file_->fd() : 1; }
    // Puts the file written in place; false, errno set, when that fails.
    // Without --force, a file that another process made under the name
    // while this one wrote stays (EEXIST).
    bool commit() { return !file_ || file_->commit(replace_); }

   private:
    std::unique_ptr<vkc_replacement> file_;
    bool replace_ = false;
};

}  // namespace

int vkc_decompile_main(const vkc_decompile_args& args) {
    constexpr uint64_t differences_shown = 100;
    // The input, and what the source will take, before any output is
    // opened: a source refused leaves no file behind.
    std::unique_ptr<vkc_file_bytes> file;
    vkc_decompile_plan plan;
    try {
        file = std::make_unique<vkc_file_bytes>(args.file);
        plan = vkc_decompile_first_pass(*file, args.opt);
    } catch (const vkc_failure& e) {
        vkc_error(args.file, e.what());
        return 2;
    }
    if (plan.refused) {
        vkc_error(args.file,
                  "the source would take up to " + vkc_num(plan.source_max) + " bytes, more than a file of " +
                      vkc_num(file->size()) +
                      " bytes warrants (" + vkc_num(vkc_decompile_times) + " times its size and " +
                      vkc_size_text(vkc_decompile_slack) + " more); --allow-large writes it");
        return 1;
    }
    std::unique_ptr<source_output> dest;
    try {
        dest = std::make_unique<source_output>(args, *file);
    } catch (const vkc_failure& e) {
        vkc_error(args.output, e.what());
        return 2;
    }

    const std::string where = dest->to_stdout() ? std::string("standard output") : args.output;
    vkc_fd_out out(dest->fd(), dest->to_stdout() ? vkc_fd_out::stream : vkc_fd_out::positioned);
    uint64_t told = 0;
    auto difference = [&](const std::string& text) {
        if (++told <= differences_shown) vkc_error(args.file, "not reproduced: " + text);
    };
    int status;
    try {
        const vkc_decompile_result r = vkc_decompile(*file, args.opt, plan, out, difference);
        if (told > differences_shown)
            vkc_error(args.file, "... and " + vkc_num(told - differences_shown) + " more differences");
        if (r.differences > 0)
            vkc_error(args.file, "the source written does not compile into the same bytes (" +
                                     vkc_num(r.differences) +
                                     (r.differences == 1 ? " difference)" : " differences)"));
        status = r.differences > 0 ? 1 : 0;
    } catch (const vkc_failure& e) {
        // A file named is left as it was; standard output has what was
        // written so far.
        if (!dest->to_stdout()) {
            vkc_error(args.file, std::string(e.what()) + "; " + vkc_name(where) + " is left as it was");
            return 2;
        }
        out.flush();
        vkc_error(args.file, std::string(e.what()) + "; " + where + " is incomplete");
        return 2;
    }
    if (!out.flush()) {
        vkc_error(where, vkc_failure(vkc_fail::write_error, vkc_errno_text(out.error())).what());
        return 2;
    }
    if (!dest->commit()) {
        vkc_error(where, errno == EEXIST ? vkc_failure(vkc_fail::already_exists).what()
                                         : vkc_errno_failure(vkc_fail::not_replaced).what());
        return 2;
    }
    return status;
}
