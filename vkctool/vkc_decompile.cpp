#include "vkc_decompile.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"
#include "vkc_scan.h"
#include "vkc_text.h"

const char vkc_decompile_help[] = R"(The source written:
  The configuration block (list name, MinSec, MaxSec, MinChan, MaxChan as
  decimal numbers), then one action group per record: NOR, TAL or 255 (a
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
)";

namespace {

constexpr uint32_t name_max = name_field_size - 1;
constexpr uint32_t verb_max = verb_field_size - 1;

std::string num(uint64_t v) { return std::to_string(v); }

// The line that gives as near as can be the bytes `s`: at most `max` bytes,
// and '?' for each byte no line can carry.
std::string writable(std::string_view s, size_t max) {
    std::string out(s.substr(0, std::min(s.size(), max)));
    for (char& c : out)
        if (vkc_unwritable(static_cast<unsigned char>(c))) c = '?';
    return out;
}

// Counts the slots never written: the first pass of a decompile.
class counter : public vkc_visitor {
   public:
    void end(const vkc_summary& s) override { never_written = s.never_written; }
    uint64_t never_written = 0;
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
        line(num(h.c.MinSec));
        line(num(h.c.MaxSec));
        line(num(h.c.MinChan));
        line(num(h.c.MaxChan));
    }

    void record(const vkc_record& r) override {
        line(r.a.Type == 0 ? "NOR" : r.a.Type == 1 ? "TAL" : "255");
        line(writable(r.verb, verb_max));
        for (const std::string& t : r.texts) {
            const std::string text = writable(t, vkc_text_max);
            // A text that reads N/A cannot be written; the line gives nothing.
            if (text.empty() || vkc_is_na(text))
                line("N/A");
            else
                line(text);
            if (!vkc_is_na(text)) pool_ += text.size();
        }
        ++records_;
    }

    void run(const vkc_run& run) override {
        if (run.kind != vkc_run_kind::zero_records && run.kind != vkc_run_kind::zero_between) return;
        for (uint64_t i = 0; i < run.count; ++i) group("NOR", "", "N/A", "N/A", "N/A");
        records_ += run.count;
    }

    void orphan(const vkc_orphan& o) override {
        const uint64_t at = pool_at_ + o.pool_offset;
        const std::string where =
            "pool bytes " + num(o.pool_offset) + "-" + num(o.pool_offset + o.length - 1) + " (no record's texts)";
        bool na = false;
        if (o.length >= 3) {
            char last[3];
            src_.read(last, 3, at + o.length - 3);
            na = vkc_is_na(std::string_view(last, 3));
        }
        const uint64_t need = (vkc_orphan_pieces(o.length, na) + 1) / 2;
        if (need > left_) {
            differ(where + " would take " + num(need) + " more abandoned actions than the " + num(abandoned_) +
                   " slots never written allow; left out");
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
                differ(where + " hold the byte " + byte_name(static_cast<unsigned char>(buf[bad])) +
                       ", which no source line can carry; left out");
                return;
            }
            done += k;
        }
        // Two pieces to an abandoned group: response and singular.
        uint64_t rest = o.length, pos = at;
        while (rest > 0) {
            std::string pieces[2] = {"N/A", "N/A"};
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
        if (p.cls == vkc_problem_class::invalid) differ(p.text);
    }

    void end(const vkc_summary&) override {
        for (; left_ > 0; --left_) abandoned_group("N/A", "N/A");
        for (uint64_t i = 0; i < abandoned_; ++i) group("NOR", "unreached", "N/A", "N/A", "N/A");
        if (!present_ || differences_ > 0) return;
        // What the compile of this source gives, against the file.
        const uint64_t count = records_ + abandoned_;
        if (count != count_) differ("the source gives ActionCount " + num(count) + ", not " + num(count_));
        const uint64_t pool_at = config_info_size + uint64_t{action_data_size} * count;
        const uint64_t length = pool_ > 0      ? pool_at + pool_
                                : records_ > 0 ? config_info_size + uint64_t{action_data_size} * records_
                                               : config_info_size;
        if (length != size_)
            differ("the compile of the source gives a file of " + num(length) + " bytes, not " + num(size_));
    }

    uint64_t differences() const { return differences_; }

   private:
    static std::string byte_name(unsigned char b) {
        static const char hex[] = "0123456789abcdef";
        return std::string("0x") + hex[b >> 4] + hex[b & 15];
    }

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
        group("NOR", "abandoned", response, singular, std::string_view("\0", 1));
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

vkc_decompile_result vkc_decompile(vkc_bytes& src, const vkc_decompile_options& opt, vkc_out& out,
                                   const std::function<void(const std::string&)>& difference) {
    counter c;
    vkc_scan(src, c, false);
    writer w(src, opt, out, c.never_written, difference);
    vkc_scan(src, w, true);
    return {w.differences()};
}

int vkc_decompile_main(const vkc_decompile_args& args) {
    constexpr uint64_t differences_shown = 100;
    vkc_file_bytes file;
    std::string error;
    if (!file.open(args.file.c_str(), error)) {
        vkc_error(args.file, error);
        return 2;
    }

    int fd = 1;
    vkc_fd_out::mode mode = vkc_fd_out::stream;
    if (!args.output.empty()) {
        plat_stat st{};
        if (plat_exists(args.output.c_str(), &st)) {
            if (!args.force) {
                vkc_error(args.output, "already exists (--force replaces it)");
                return 2;
            }
            // Opened as it is and cut only once it is known not to be the
            // input, also when a link leads to it.
            fd = plat->open(args.output.c_str(), O_WRONLY | O_CREAT, 0666);
            if (fd >= 0 && plat->fstat(fd, &st) == 0 && st.dev == file.dev() && st.ino == file.ino()) {
                plat_close(fd);
                vkc_error(args.output, "is the file being decompiled");
                return 2;
            }
            if (fd >= 0 && !plat_truncate(fd, 0)) {
                const int e = errno;
                plat_close(fd);
                fd = -1;
                errno = e;
            }
        } else {
            fd = plat_create_new(args.output.c_str());
        }
        if (fd < 0) {
            vkc_error(args.output, std::strerror(errno));
            return 2;
        }
        mode = vkc_fd_out::positioned;
    }

    const std::string where = args.output.empty() ? std::string("standard output") : args.output;
    int status;
    {
        vkc_fd_out out(fd, mode);
        uint64_t told = 0;
        auto difference = [&](const std::string& text) {
            if (++told <= differences_shown) vkc_error(args.file, "not reproduced: " + text);
        };
        try {
            vkc_decompile_result r = vkc_decompile(file, args.opt, out, difference);
            if (told > differences_shown)
                vkc_error(args.file, "... and " + num(told - differences_shown) + " more differences");
            if (r.differences > 0)
                vkc_error(args.file, "the source written does not compile into the same bytes (" +
                                         num(r.differences) + (r.differences == 1 ? " difference)" : " differences)"));
            status = r.differences > 0 ? 1 : 0;
        } catch (const vkc_read_error& e) {
            out.flush();
            vkc_error(args.file, std::string("read error: ") + e.what() + "; " + where + " is incomplete");
            status = 2;
        }
        if (!out.flush()) {
            vkc_error(where, std::string("write error: ") + std::strerror(out.error()));
            status = 2;
        }
    }
    if (fd != 1) plat_close(fd);
    return status;
}
