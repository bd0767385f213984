#include "compiled/vkc_dump.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "compiled/vkc_scan.h"
#include "vkc_json.h"
#include "vkc_out.h"
#include "vkc_text.h"

namespace {

const char help_text[] = R"(Text layout:
  A header block, one "label  value" line per field: file (name and size),
  Name, MinSec, MaxSec, MinChan, MaxChan, ActionCount, ActionTableOffset,
  TextPoolOffset.
  A table, one row per slot in table order, columns: slot (from 0), type,
  verb, offset (TextOffset), resp, sing, plur (the three lengths) and the
  response, singular and plural texts. Type is {NOR}, {TAL}, {OTHER}* (a type line
  that began with neither) or N! (a Type no compile writes). Verbs and
  texts are quoted: printable ASCII as it is, " and \ as \" and \\, every
  other byte as \xNN. A verb field that is not a NUL-padded string shows all
  its bytes up to the padding, with "!" after the closing quote. A text
  longer than 24 bytes is cut, with "..." after its closing quote, unless
  --full.
  Rows that stand for several slots show a range of slots: all-zero
  records, slots never written, slots past the end of the file. A row
  "-  orphan" shows pool bytes no record refers to (the first 24 unless
  --full), at their place in the pool.
  A summary line, then "problems: none" or "problems: N" and one line each
  (the first 1000), labelled "incomplete:" (what a compile that abandoned
  actions leaves, which a source can reproduce, or one whose writes failed:
  a file that ends early) or "invalid:" (what no compile of a source
  writes).
  Several files: one dump after the other, parted by an empty line. "-" is
  standard input (from a pipe: copied to a temporary file first, at most
  {STDIN_MAX}).

JSON (--json), one document for the run, {"files": [...]}, with per FILE:
  {"file": NAME, "size": BYTES,
   "header": null when the file is shorter than {HEADER} bytes, else
     {"ActionTableOffset", "TextPoolOffset", "Name", "MinSec", "MaxSec",
      "MinChan", "MaxChan", "ActionCount": numbers and strings as stored,
      "NameField": all {NAME} bytes, only when Name is not a NUL-padded string},
   "rows": [ in table and pool order, each one of
     {"kind": "record", "slot", "Type", "type": "{NOR}"|"{TAL}"|"other"|"invalid",
      "Verb", "VerbField" (as NameField), "TextOffset", "ResponseLength",
      "SingularLength", "PluralLength", "response", "singular", "plural",
      "past_end": true when its texts run past the end of the file},
     {"kind": "zero-records"|"zero-between"|"never-written"|"past-end",
      "first": slot, "count", "in_file": how many of them lie in the file},
     {"kind": "orphan", "pool_offset", "file_offset", "length", "text",
      "cut": true when only the first 64 bytes are given (no --full)} ],
   "summary": {"records", "never_written", "past_end", "orphans",
     "orphan_bytes", "incomplete", "invalid"},
   "problems": [{"class": "incomplete"|"invalid", "text"}] (the first 1000),
   "problems_not_shown": count}
  or, for a file that cannot be opened, {"file", "error"}; a file that
  fails part way ends after its rows with "error" in place of the rest.
  Record texts are always whole. Names, verbs and texts are JSON strings in
  which byte b stands for the character U+00bb: bytes 0x80-0xFF become
  U+0080-U+00FF and control bytes \u00NN, so every byte can be recovered.
)";

}  // namespace

std::string vkc_dump_help() {
    return vkc_fill(help_text, {{"{NOR}", action_type_nor},
                                {"{TAL}", action_type_tal},
                                {"{OTHER}", std::to_string(action_other)},
                                {"{HEADER}", std::to_string(config_info_size)},
                                {"{NAME}", std::to_string(name_field_size)},
                                {"{STDIN_MAX}", vkc_size_text(vkc_stdin_max)}});
}

namespace {

constexpr size_t cut_text = 24;      // bytes of a text shown in a table row
constexpr size_t cut_orphan_json = 64;
constexpr size_t problems_kept = 1000;

std::string pad_left(const std::string& s, size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }
std::string pad_right(const std::string& s, size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

std::string slot_label(uint64_t first, uint64_t count) {
    return count == 1 ? vkc_num(first) : vkc_num(first) + "-" + vkc_num(first + count - 1);
}

std::string type_label(uint8_t type) {
    switch (type) {
        case action_nor: return action_type_nor;
        case action_tal: return action_type_tal;
        case action_other: return vkc_num(action_other) + "*";
        default: return vkc_num(type) + "!";
    }
}

const char* type_json(uint8_t type) {
    switch (type) {
        case action_nor: return action_type_nor;
        case action_tal: return action_type_tal;
        case action_other: return "other";
        default: return "invalid";
    }
}

std::string row(const std::string& slot, const std::string& type, const std::string& verb, const std::string& offset,
                const std::string& r, const std::string& s, const std::string& p, const std::string& texts) {
    return pad_left(slot, 5) + "  " + pad_right(type, 4) + "  " + pad_right(verb, 12) + " " + pad_left(offset, 10) +
           " " + pad_left(r, 5) + " " + pad_left(s, 5) + " " + pad_left(p, 5) + "  " + texts + "\n";
}

const char* run_kind_json(vkc_run_kind k) {
    switch (k) {
        case vkc_run_kind::zero_records: return "zero-records";
        case vkc_run_kind::zero_between: return "zero-between";
        case vkc_run_kind::never_written: return "never-written";
        case vkc_run_kind::past_end: return "past-end";
    }
    return "";
}

class dumper : public vkc_dump_visitor {
   public:
    dumper(vkc_bytes& src, const std::string& name, const vkc_dump_options& opt, vkc_out& out)
        : src_(src), name_(name), opt_(opt), out_(out) {}
    dumper(const dumper&) = delete;
    dumper& operator=(const dumper&) = delete;

    void header(const vkc_header& h) override {
        pool_at_ = h.c.TextPoolOffset;
        if (opt_.json) {
            buf_.clear();
            vkc_json_object top(buf_, vkc_json_object::spaced);
            top.str("file", name_).num("size", h.file_size).next_line().key("header");
            if (!h.present) {
                buf_ += "null";
            } else {
                vkc_json_object j(buf_, vkc_json_object::compact);
                j.num("ActionTableOffset", h.c.ActionTableOffset)
                    .num("TextPoolOffset", h.c.TextPoolOffset)
                    .str("Name", h.name)
                    .num("MinSec", h.c.MinSec)
                    .num("MaxSec", h.c.MaxSec)
                    .num("MinChan", h.c.MinChan)
                    .num("MaxChan", h.c.MaxChan)
                    .num("ActionCount", h.c.ActionCount);
                if (!h.name_regular) j.str("NameField", h.name_field);
                j.close();
            }
            buf_ += ",\n\"rows\": [";
            out_.put(buf_);
            state_ = json_state::rows;
            return;
        }
        out_.put(pad_right("file", 19) + vkc_name(name_) + " (" + vkc_num(h.file_size) + " bytes)\n");
        if (!h.present) {
            out_.put(pad_right("header", 19) + "missing: the file is shorter than " + vkc_num(config_info_size) + " bytes\n");
            return;
        }
        std::string name = vkc_quote(h.name);
        if (!h.name_regular) name += " (field " + vkc_quote(vkc_field_shown(h.c.Name, name_field_size)) + ")";
        const std::pair<const char*, std::string> fields[] = {
            {"Name", name},
            {"MinSec", vkc_num(h.c.MinSec)},
            {"MaxSec", vkc_num(h.c.MaxSec)},
            {"MinChan", vkc_num(h.c.MinChan)},
            {"MaxChan", vkc_num(h.c.MaxChan)},
            {"ActionCount", vkc_num(h.c.ActionCount)},
            {"ActionTableOffset", vkc_num(h.c.ActionTableOffset)},
            {"TextPoolOffset", vkc_num(h.c.TextPoolOffset)},
        };
        for (const auto& [label, value] : fields) out_.put(pad_right(label, 19) + value + "\n");
        out_.put(std::string("\n") + row("slot", "type", "verb", "offset", "resp", "sing", "plur", "texts"));
    }

    void record(const vkc_record& r) override {
        if (opt_.json) {
            vkc_json_object j(json_row(), vkc_json_object::compact);
            j.word("kind", "record").num("slot", r.slot).num("Type", r.a.Type).word("type", type_json(r.a.Type));
            j.str("Verb", r.verb);
            if (!r.verb_regular) j.str("VerbField", r.verb_field);
            j.num("TextOffset", r.a.TextOffset)
                .num("ResponseLength", r.a.ResponseLength)
                .num("SingularLength", r.a.SingularLength)
                .num("PluralLength", r.a.PluralLength)
                .str("response", r.texts[0])
                .str("singular", r.texts[1])
                .str("plural", r.texts[2]);
            if (r.past_end) j.flag("past_end", true);
            j.close();
            out_.put(buf_);
            return;
        }
        const size_t limit = opt_.full ? 0 : cut_text;
        std::string texts =
            vkc_quote(r.texts[0], limit) + " " + vkc_quote(r.texts[1], limit) + " " + vkc_quote(r.texts[2], limit);
        if (r.past_end) texts += " [texts run past the end of the file]";
        // An irregular field shows all its bytes up to the padding, and a mark.
        std::string verb = r.verb_regular ? vkc_quote(r.verb) : vkc_quote(vkc_field_shown(r.a.Verb, verb_field_size)) + "!";
        out_.put(row(vkc_num(r.slot), type_label(r.a.Type), verb, vkc_num(r.a.TextOffset), vkc_num(r.a.ResponseLength),
                     vkc_num(r.a.SingularLength), vkc_num(r.a.PluralLength), texts));
    }

    void run(const vkc_run& run) override {
        if (opt_.json) {
            vkc_json_object(json_row(), vkc_json_object::compact)
                .word("kind", run_kind_json(run.kind))
                .num("first", run.first)
                .num("count", run.count)
                .num("in_file", run.in_file)
                .close();
            out_.put(buf_);
            return;
        }
        const std::string slots = slot_label(run.first, run.count);
        switch (run.kind) {
            case vkc_run_kind::zero_records:
            case vkc_run_kind::zero_between: {
                std::string texts = run.count == 1 ? "\"\" \"\" \"\"" : "(" + vkc_num(run.count) + " all-zero records)";
                if (run.kind == vkc_run_kind::zero_between) texts += " [all zero between records]";
                out_.put(row(slots, action_type_nor, "\"\"", "0", "0", "0", "0", texts));
                break;
            }
            case vkc_run_kind::never_written: {
                std::string how;
                if (run.in_file == run.count)
                    how = "all zero";
                else if (run.in_file == 0)
                    how = "past the end of the file";
                else
                    how = vkc_num(run.in_file) + " all zero, " + vkc_num(run.count - run.in_file) +
                          " past the end of the file";
                out_.put(pad_left(slots, 5) + "  never written (" + how + ")\n");
                break;
            }
            case vkc_run_kind::past_end: out_.put(pad_left(slots, 5) + "  past the end of the file\n"); break;
        }
    }

    void orphan(const vkc_orphan& o) override {
        const uint64_t at = pool_at_ + o.pool_offset;
        const uint64_t shown = opt_.full ? o.length : std::min<uint64_t>(o.length, opt_.json ? cut_orphan_json : cut_text);
        if (opt_.json) {
            vkc_json_object(json_row(), vkc_json_object::compact)
                .word("kind", "orphan")
                .num("pool_offset", o.pool_offset)
                .num("file_offset", at)
                .num("length", o.length)
                .flag("cut", shown < o.length)
                .key("text");
            buf_ += '"';
            out_.put(buf_);
            state_ = json_state::string;
            // The text a chunk at a time, each escaped without its quotes.
            each_chunk(at, shown, [&](std::string_view bytes) {
                buf_.clear();
                vkc_json_chars(buf_, bytes);
                out_.put(buf_);
            });
            out_.put("\"}");
            state_ = json_state::rows;
            return;
        }
        out_.put("    -  orphan: " + vkc_num(o.length) + (o.length == 1 ? " byte" : " bytes") + " at pool offset " +
                 vkc_num(o.pool_offset) + ": \"");
        each_chunk(at, shown, [&](std::string_view bytes) { out_.put(vkc_escape(bytes)); });
        out_.put(shown < o.length ? "\"...\n" : "\"\n");
    }

    void problem(const vkc_problem& p) override {
        if (problems_.size() < problems_kept)
            problems_.push_back(p);
        else
            ++not_shown_;
    }

    void end(const vkc_summary& s) override {
        has_problems_ = s.incomplete + s.invalid > 0;
        if (opt_.json) {
            out_.put(first_row_ ? "],\n" : "\n],\n");
            state_ = json_state::done;
            buf_ = "\"summary\": ";
            vkc_json_object(buf_, vkc_json_object::compact)
                .num("records", s.records)
                .num("never_written", s.never_written)
                .num("past_end", s.past_end)
                .num("orphans", s.orphans)
                .num("orphan_bytes", s.orphan_bytes)
                .num("incomplete", s.incomplete)
                .num("invalid", s.invalid)
                .close();
            buf_ += ",\n\"problems\": [";
            out_.put(buf_);
            for (size_t i = 0; i < problems_.size(); ++i) {
                buf_ = i ? ",\n" : "\n";
                vkc_json_object(buf_, vkc_json_object::compact)
                    .word("class", class_name(problems_[i].cls))
                    .str("text", problems_[i].text)
                    .close();
                out_.put(buf_);
            }
            out_.put(problems_.empty() ? "],\n" : "\n],\n");
            out_.put("\"problems_not_shown\": " + vkc_num(not_shown_) + "}");
            return;
        }
        out_.put(std::string("\n") + vkc_num(s.records) + (s.records == 1 ? " record, " : " records, ") + vkc_num(s.never_written) +
                 (s.never_written == 1 ? " slot" : " slots") + " never written, " + vkc_num(s.orphan_bytes) +
                 " pool bytes that belong to no record\n");
        if (!has_problems_) {
            out_.put("problems: none\n");
            return;
        }
        out_.put("problems: " + vkc_num(s.incomplete + s.invalid) + "\n");
        for (const vkc_problem& p : problems_) out_.put(std::string("  ") + class_name(p.cls) + ": " + p.text + "\n");
        if (not_shown_ > 0) out_.put("  ... and " + vkc_num(not_shown_) + " more\n");
    }

    int status() const override { return has_problems_ ? 1 : 0; }

    void fail(const std::string& error) override {
        if (!opt_.json) return;
        switch (state_) {
            case json_state::none: {
                buf_.clear();
                vkc_json_object(buf_, vkc_json_object::spaced).str("file", name_).str("error", error).close();
                out_.put(buf_);
                break;
            }
            case json_state::string: out_.put("\"}"); [[fallthrough]];
            case json_state::rows:
                buf_ = first_row_ ? "]" : "\n]";
                vkc_json_object::resume(buf_, vkc_json_object::spaced).next_line().str("error", error).close();
                out_.put(buf_);
                break;
            case json_state::done: break;
        }
        state_ = json_state::done;
    }

   private:
    static const char* class_name(vkc_problem_class c) {
        return c == vkc_problem_class::incomplete ? "incomplete" : "invalid";
    }

    // The buffer, holding what goes before the next row.
    std::string& json_row() {
        buf_ = first_row_ ? "\n" : ",\n";
        first_row_ = false;
        return buf_;
    }

    template <typename F>
    void each_chunk(uint64_t at, uint64_t n, F f) {
        std::string buf;
        while (n > 0) {
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n, 64 * 1024));
            buf.resize(k);
            src_.read(buf.data(), k, at);
            f(std::string_view(buf));
            at += k;
            n -= k;
        }
    }

    vkc_bytes& src_;
    const std::string& name_;
    const vkc_dump_options& opt_;
    vkc_out& out_;
    uint64_t pool_at_ = 0;
    bool first_row_ = true;
    // Where a JSON dump is: nothing written, in the rows, in the text of an
    // orphan row, or past the rows.
    enum class json_state { none, rows, string, done };
    json_state state_ = json_state::none;
    std::string buf_;  // the JSON row being written
    std::vector<vkc_problem> problems_;
    uint64_t not_shown_ = 0;
    bool has_problems_ = false;
};

}  // namespace

int vkc_dump(vkc_bytes& src, const std::string& name, const vkc_dump_options& opt, vkc_out& out) {
    dumper d(src, name, opt, out);
    vkc_scan(src, d, true);
    return d.status();
}

std::unique_ptr<vkc_dump_visitor> vkc_dump_visitor_make(vkc_bytes& src, const std::string& name,
                                                        const vkc_dump_options& opt, vkc_out& out) {
    return std::make_unique<dumper>(src, name, opt, out);
}

int vkc_dump_main(const std::vector<std::string>& files, const vkc_dump_options& opt) {
    vkc_fd_out out(1, vkc_fd_out::stream);
    int status = 0;
    bool first = true;
    if (opt.json) out.put("{\"files\": [");
    for (const std::string& path : files) {
        // Every file has its object in the JSON document; a text dump is
        // parted from the one before only when its file can be opened.
        if (opt.json) out.put(first ? "\n" : ",\n");
        // One file's failure, caught here, ends its dump and not the others.
        std::unique_ptr<vkc_file_bytes> file;
        std::unique_ptr<vkc_dump_visitor> d;
        auto failed = [&](const vkc_failure& e) {
            if (opt.json) {
                if (d) {
                    d->fail(e.what());
                } else {
                    std::string s;
                    vkc_json_object(s, vkc_json_object::spaced).str("file", path).str("error", e.what()).close();
                    out.put(s);
                }
                first = false;
            }
            out.flush();  // the dump so far before the error line
            vkc_error(path, e.what());
            status = 2;
        };
        try {
            file = std::make_unique<vkc_file_bytes>(path);
            if (!opt.json && !first) out.put("\n");
            first = false;
            d = vkc_dump_visitor_make(*file, path, opt, out);
            vkc_scan(*file, *d, true);
            status = std::max(status, d->status());
        } catch (const vkc_failure& e) {
            failed(e);
        } catch (const std::bad_alloc&) {
            // Running out of memory fails this file, as a read error would.
            failed(vkc_failure(vkc_fail::out_of_memory));
        }
        if (out.failed()) break;
    }
    if (opt.json) out.put("]}\n");
    if (!out.flush()) {
        vkc_error(std::string("standard output: ") + vkc_errno_text(out.error()));
        return 2;
    }
    return status;
}
