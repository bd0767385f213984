// The requests about a document's check (quick fixes, symbols, folds,
// hover, semantic tokens) and its diagnostics, each written as it is made.
#include <algorithm>
#include <cstring>
#include <string>

#include "check/vkc_check_text.h"
#include "check/vkc_check_causes.h"
#include "check/vkc_check_codes.h"
#include "lsp/vkc_lsp_server.h"
#include "vkc_file.h"
#include "vkc_text.h"

using json = nlohmann::json;

namespace {

// Where vkctool(1) describes the finding codes: the codeDescription of
// every diagnostic.
constexpr const char* codes_uri = "man:vkctool(1)";

void write_pos(lsp_json& w, const lsp_pos& p) {
    w.raw("{\"line\":").num(p.line).raw(",\"character\":").num(p.character).raw("}");
}
void write_range(lsp_json& w, const lsp_pos& a, const lsp_pos& b) {
    w.raw("{\"start\":");
    write_pos(w, a);
    w.raw(",\"end\":");
    write_pos(w, b);
    w.raw("}");
}
void write_line_range(lsp_json& w, const lsp_document& d, lsp_encoding enc, uint64_t line) {
    write_range(w, d.text.at(line == 0 ? 1 : line, 1, enc), d.text.line_end(line, enc));
}

void write_finding_range(lsp_json& w, const lsp_document& d, lsp_encoding enc, const check_finding& f) {
    if (f.line == 0) return write_line_range(w, d, enc, 1);
    const lsp_pos a = d.text.at(f.line, f.column, enc);
    lsp_pos b;
    if (f.end_line == 0 || f.end_column == 0)
        b = d.text.line_end(f.end_line == 0 ? f.line : f.end_line, enc);
    else
        b = d.text.at(f.end_line, f.end_column, enc);
    if (b.line < a.line || (b.line == a.line && b.character < a.character)) b = a;
    write_range(w, a, b);
}

// The consequences of a root told as its related information.
constexpr size_t related_max = 10;

// A root and the first related_max of its consequences, with the count of
// the rest: what one diagnostic says.
struct lsp_root {
    check_finding root;
    std::vector<check_finding> shown;
    uint64_t more = 0;
    void start(const check_finding& f) {
        root = f;
        shown.clear();
        more = 0;
    }
    void add(const check_finding& c) {
        if (shown.size() < related_max)
            shown.push_back(c);
        else
            ++more;
    }
};

void write_diagnostic(lsp_json& w, const lsp_document& d, lsp_encoding enc, const lsp_root& r) {
    const check_finding& f = r.root;
    std::string scratch;
    w.raw("{\"range\":");
    write_finding_range(w, d, enc, f);
    w.raw(",\"severity\":").num(uint64_t{f.severity == check_severity::error ? 1u : 2u});
    w.raw(",\"code\":").str(f.code);
    std::string message(check_told(f, scratch));
    if (r.more > 0)
        message += "; and " + vkc_num(r.more) + (r.more == 1 ? " more consequence" : " more consequences");
    w.raw(",\"codeDescription\":{\"href\":").str(codes_uri).raw("},\"source\":\"vkctool\",\"message\":").str(message);
    if (f.related_line != 0 || !r.shown.empty()) {
        w.raw(",\"relatedInformation\":[");
        bool first = true;
        if (f.related_line != 0) {
            w.raw("{\"location\":{\"uri\":").str(d.uri).raw(",\"range\":");
            write_range(w, d.text.at(f.related_line, 1, enc), d.text.line_end(f.related_end_line, enc));
            w.raw("},\"message\":").str(check_code_related(f.id)).raw("}");
            first = false;
        }
        // Its consequences, where they are; a consequence about the whole
        // file is shown on the first line.
        for (const check_finding& c : r.shown) {
            if (!first) w.raw(",");
            first = false;
            w.raw("{\"location\":{\"uri\":").str(d.uri).raw(",\"range\":");
            write_finding_range(w, d, enc, c);
            std::string told = "[";
            told.append(c.code).append("] ").append(check_told(c, scratch));
            w.raw("},\"message\":").str(told).raw("}");
        }
        w.raw("]");
    }
    if (f.has_fix) w.raw(",\"data\":{\"fix\":true}");
    w.raw("}");
}

void write_failure(lsp_json& w, const lsp_document& d, lsp_encoding enc, const std::string& failure) {
    w.raw("{\"range\":");
    write_line_range(w, d, enc, 1);
    w.raw(",\"severity\":1,\"source\":\"vkctool\",\"message\":").str("cannot be checked: " + failure).raw("}");
}

std::string publish_head(const lsp_document& d) {
    std::string head;
    lsp_json w(head, SIZE_MAX);
    w.raw("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/publishDiagnostics\",\"params\":{\"uri\":")
        .str(d.uri)
        .raw(",\"version\":")
        .num(d.version)
        .raw(",\"diagnostics\":[");
    return head;
}
constexpr std::string_view publish_tail = "]}}";

// A check's findings, made into diagnostics as they come: kept while they
// fit in lsp_diagnostics_kept bytes, else only counted; the findings with a
// fix kept up to lsp_fixes_kept. It stops when a message is waiting (asked
// at most once a millisecond), unless the document is overdue.
class publishing_sink final : public check_sink {
   public:
    publishing_sink(const lsp_document& d, lsp_encoding enc, lsp_io* io, lsp_clock::time_point overdue_at)
        : d_(d), enc_(enc), io_(io), overdue_at_(overdue_at), w_(kept, lsp_diagnostics_kept) {}
    std::string kept;
    lsp_checked result;
    std::vector<check_finding> fixes;
    bool fixes_all = true;
    std::vector<std::pair<uint64_t, check_code>> root_codes;

    void begin(const check_head& head) override { result.head = head; }
    // Behind check_causes: a diagnostic per root, written once its
    // consequences are in.
    void finding(const check_finding& f) override {
        root_.start(f);
        if (root_codes.size() < lsp_root_codes_kept) root_codes.emplace_back(f.line, f.id);
        if (!f.has_fix) return;
        if (fixes.size() < lsp_fixes_kept) fixes.push_back(f);
        else fixes_all = false;
    }
    void consequence(const check_finding& c) override { root_.add(c); }
    void root_end() override {
        w_.item(first_);
        write_diagnostic(w_, d_, enc_, root_);
    }
    void end(const check_tail& tail) override {
        result.tail = tail;
        ended_ = true;
    }
    bool stopped() const override {
        if (interrupted_ || ended_ || !io_) return interrupted_;
        const auto now = lsp_clock::now();
        if (now - asked_ < std::chrono::milliseconds(1)) return false;
        asked_ = now;
        if (now >= overdue_at_) {
            io_ = nullptr;  // runs to its end from here
            return false;
        }
        interrupted_ = io_->waiting();
        return interrupted_;
    }
    bool ended() const { return ended_; }
    uint64_t size() const { return w_.size(); }
    bool all_kept() const { return !w_.overflowed(); }

   private:
    const lsp_document& d_;
    lsp_encoding enc_;
    mutable lsp_io* io_;
    lsp_clock::time_point overdue_at_;
    lsp_json w_;
    lsp_root root_;
    bool first_ = true;
    bool ended_ = false;
    mutable bool interrupted_ = false;
    mutable lsp_clock::time_point asked_{};
};

// The diagnostics of a second check of the same text, written as they come.
class streaming_sink final : public check_sink {
   public:
    streaming_sink(const lsp_document& d, lsp_encoding enc, lsp_json& w) : d_(d), enc_(enc), w_(w) {}
    void begin(const check_head&) override {}
    void finding(const check_finding& f) override { root_.start(f); }
    void consequence(const check_finding& c) override { root_.add(c); }
    void root_end() override {
        w_.item(first_);
        write_diagnostic(w_, d_, enc_, root_);
    }
    void end(const check_tail&) override {}

   private:
    const lsp_document& d_;
    lsp_encoding enc_;
    lsp_json& w_;
    lsp_root root_;
    bool first_ = true;
};

// The findings with a fix on protocol lines [from, to], at most `cap`.
class fix_sink final : public check_sink {
   public:
    fix_sink(const lsp_document& d, lsp_encoding enc, uint64_t from, uint64_t to, size_t cap)
        : d_(d), enc_(enc), from_(from), to_(to), cap_(cap) {}
    std::vector<check_finding> found;
    void begin(const check_head&) override {}
    void finding(const check_finding& f) override {
        if (f.has_fix && found.size() < cap_ && touches(d_, enc_, f, from_, to_)) found.push_back(f);
    }
    void end(const check_tail&) override {}
    static bool touches(const lsp_document& d, lsp_encoding enc, const check_finding& f, uint64_t from, uint64_t to) {
        // Findings on line 0 are shown on the first line.
        const uint64_t first = f.line == 0 ? 0 : d.text.at(f.line, 1, enc).line;
        const uint64_t last = f.end_line == 0 ? (f.line == 0 ? 0 : d.text.line_end(f.line, enc).line)
                                              : d.text.line_end(f.end_line, enc).line;
        return last >= from && first <= to;
    }

   private:
    const lsp_document& d_;
    lsp_encoding enc_;
    uint64_t from_, to_;
    size_t cap_;
};

// The compile's line (from 1) of a protocol line (from 0).
uint64_t compile_line(const lsp_document& d, lsp_encoding enc, uint64_t line) {
    return d.text.line_of(d.text.offset({line, 0}, enc));
}

// The verb line of an action as written, without its line end.
std::string_view written(const lsp_document& d, uint64_t line) {
    std::string_view l = d.text.line(static_cast<size_t>(line - 1));
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
}

// The most quick fixes one answer offers.
constexpr size_t actions_max = 1000;

}  // namespace

void lsp_server::judge(lsp_document& d) {
    d.judge_failure.clear();
    try {
        d.judged = check_locate(d.path, true);
        d.judged.file.close();
    } catch (const vkc_failure& e) {
        d.judge_failure = e.what();
    }
    if (!d.dirty) d.dirty_since = lsp_clock::now();
    d.dirty = true;
}

bool lsp_server::check(lsp_document& d, bool interruptible) {
    const auto start = lsp_clock::now();
    publishing_sink sink(d, enc_, interruptible ? &io_ : nullptr, d.dirty_since + lsp_patience + d.check_took);
    check_options opt;
    opt.stdin_name = d.path;
    const std::string_view bytes = d.text.bytes();
    opt.text = &bytes;
    opt.judged = &d.judged;
    opt.facts = &sink.result.facts;
    std::string failure = d.judge_failure;
    try {
        check_causes roots(sink);
        if (failure.empty()) vkc_check(d.path, roots, opt);
    } catch (const vkc_failure& e) {
        failure = e.what();
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    }
    if (failure.empty() && !sink.ended()) return false;
    d.check_took = lsp_clock::now() - start;
    d.dirty = false;
    d.last = lsp_checked{};
    d.fixes.clear();
    d.fixes_all = true;
    d.root_codes.clear();
    const std::string head = publish_head(d);
    if (!failure.empty()) {
        d.last.failure = failure;
        std::string body = head;
        lsp_json w(body, SIZE_MAX);
        write_failure(w, d, enc_, failure);
        w.raw(publish_tail);
        if (!gone_ && !io_.write(lsp_frame(body))) gone_ = true;
        return true;
    }
    d.last = std::move(sink.result);
    d.fixes = std::move(sink.fixes);
    d.fixes_all = sink.fixes_all;
    d.root_codes = std::move(sink.root_codes);
    if (gone_) return true;
    const uint64_t length = head.size() + sink.size() + publish_tail.size();
    bool ok = lsp_send_header(io_, length);
    if (ok && sink.all_kept()) {
        ok = io_.write(head) && io_.write(sink.kept) && io_.write(publish_tail);
    } else if (ok) {
        // Too many to keep: made again by a second check as they are sent.
        std::string().swap(sink.kept);
        lsp_json w(io_, length);
        w.raw(head);
        streaming_sink again(d, enc_, w);
        recheck(d, again);
        w.raw(publish_tail);
        ok = w.finish();
    }
    if (!ok) gone_ = true;
    return true;
}

void lsp_server::recheck(lsp_document& d, check_sink& sink) {
    check_options opt;
    opt.stdin_name = d.path;
    const std::string_view bytes = d.text.bytes();
    opt.text = &bytes;
    opt.judged = &d.judged;
    check_causes roots(sink);
    vkc_check(d.path, roots, opt);
}

void lsp_on_code_action(lsp_server& s, lsp_call& c) {
    lsp_document& d = *c.doc;
    const lsp_encoding enc = s.enc();
    const json& r = lsp_member(c.params, "range");
    const uint64_t from = lsp_number_member(lsp_member(r, "start"), "line");
    const uint64_t to = lsp_number_member(lsp_member(r, "end"), "line");
    std::vector<check_finding> found;
    const std::vector<check_finding>* fixes = &d.fixes;
    if (!d.fixes_all) {
        fix_sink sink(d, enc, from, to, actions_max);
        s.recheck(d, sink);
        found = std::move(sink.found);
        fixes = &found;
    }
    std::vector<const check_finding*> shown;
    for (const check_finding& f : *fixes)
        if (shown.size() < actions_max && fix_sink::touches(d, enc, f, from, to)) shown.push_back(&f);
    s.send_result(c.id, [&](lsp_json& w) {
        w.raw("[");
        bool first = true;
        for (const check_finding* f : shown) {
            const check_fix& x = f->fix;
            const lsp_pos a = d.text.at(x.line, x.column, enc);
            const lsp_pos b = x.end_column == 0 ? d.text.line_end(x.end_line, enc) : d.text.at(x.end_line, x.end_column, enc);
            w.item(first).raw("{\"title\":").str(std::string("Fix ") + f->code + ": " + check_code_hint(f->id));
            w.raw(",\"kind\":\"quickfix\"");
            if (shown.size() == 1) w.raw(",\"isPreferred\":true");
            w.raw(",\"diagnostics\":[");
            lsp_root alone;
            alone.root = *f;
            write_diagnostic(w, d, enc, alone);
            w.raw("],\"edit\":{\"changes\":{").str(d.uri).raw(":[{\"range\":");
            write_range(w, a, b);
            w.raw(",\"newText\":").str(x.text).raw("}]}}}");
        }
        w.raw("]");
    });
}

void lsp_on_document_symbol(lsp_server& s, lsp_call& c) {
    const lsp_document& d = *c.doc;
    const lsp_checked& res = d.last;
    const lsp_encoding enc = s.enc();
    s.send_result(c.id, [&](lsp_json& w) {
        w.raw("[");
        bool first = true;
        if (res.head.config_read) {
            const config_info& k = res.head.config;
            const std::string values[] = {std::string(k.Name, strnlen(k.Name, sizeof k.Name)),
                                          std::to_string(k.MinSec), std::to_string(k.MaxSec),
                                          std::to_string(k.MinChan), std::to_string(k.MaxChan)};
            w.item(first).raw("{\"name\":\"configuration\",\"detail\":").str(values[0]).raw(",\"kind\":2,\"range\":");
            write_range(w, {0, 0}, d.text.line_end(config_lines, enc));
            w.raw(",\"selectionRange\":");
            write_line_range(w, d, enc, 1);
            w.raw(",\"children\":[");
            bool first_field = true;
            for (uint64_t i = 0; i < config_lines; ++i) {
                w.item(first_field).raw("{\"name\":").str(i == 0 ? "list name" : number_lines[i - 1].field).raw(",\"detail\":").str(values[i]);
                w.raw(",\"kind\":7,\"range\":");
                write_line_range(w, d, enc, i + 1);
                w.raw(",\"selectionRange\":");
                write_line_range(w, d, enc, i + 1);
                w.raw("}");
            }
            w.raw("]}");
        }
        res.tail.each_action([&](uint32_t action, uint64_t first_line, uint64_t last, bool compiled, uint32_t slot) {
            std::string_view verb = first_line + 1 <= d.text.lines() ? written(d, first_line + 1) : std::string_view();
            if (verb.find_first_not_of(" \t") == std::string_view::npos) verb = "(no verb)";
            w.item(first).raw("{\"name\":").str(verb).raw(",\"detail\":\"action #").num(uint64_t{action});
            if (compiled) w.raw(", slot ").num(uint64_t{slot});
            else w.raw(", abandoned");
            w.raw("\",\"kind\":12,\"range\":");
            write_range(w, d.text.at(first_line, 1, enc), d.text.line_end(last, enc));
            w.raw(",\"selectionRange\":");
            write_line_range(w, d, enc, std::min(first_line + 1, last));
            w.raw("}");
        });
        w.raw("]");
    });
}

void lsp_on_folding_range(lsp_server& s, lsp_call& c) {
    const lsp_document& d = *c.doc;
    const lsp_checked& res = d.last;
    const lsp_encoding enc = s.enc();
    s.send_result(c.id, [&](lsp_json& w) {
        w.raw("[");
        bool first = true;
        const auto fold = [&](uint64_t from, uint64_t to) {
            const uint64_t a = d.text.at(from, 1, enc).line, b = d.text.line_end(to, enc).line;
            if (b > a) w.item(first).raw("{\"startLine\":").num(a).raw(",\"endLine\":").num(b).raw("}");
        };
        if (res.head.config_read) fold(1, config_lines);
        res.tail.each_action([&](uint32_t, uint64_t from, uint64_t to, bool, uint32_t) { fold(from, to); });
        w.raw("]");
    });
}

void lsp_on_hover(lsp_server& s, lsp_call& c) {
    const lsp_document& d = *c.doc;
    const uint64_t pline = lsp_number_member(lsp_member(c.params, "position"), "line");
    const uint64_t line = pline < d.text.protocol_lines() ? compile_line(d, s.enc(), pline) : d.text.lines() + 1;
    std::string text = lsp_hover(d.last, d.text, line);
    // What each code of a fault on the line means, once per code, and where
    // the rest of --explain's text is (the faults about the whole file are
    // shown on line 1).
    bool told[check_code_count] = {};
    auto r = std::lower_bound(d.root_codes.begin(), d.root_codes.end(), line == 1 ? 0 : line,
                              [](const std::pair<uint64_t, check_code>& x, uint64_t l) { return x.first < l; });
    for (; r != d.root_codes.end() && (r->first == line || (line == 1 && r->first == 0)); ++r) {
        const size_t k = static_cast<size_t>(r->second);
        if (told[k]) continue;
        told[k] = true;
        const std::string code = check_code_name(r->second);
        text += std::string(text.empty() ? "" : "\n\n") + code + ": " + check_code_explain(r->second).means +
                " ('vkctool check --explain " + code + "' tells more.)";
    }
    if (text.empty()) {
        s.send(lsp_result(c.id, nullptr));
        return;
    }
    s.send_result(c.id, [&](lsp_json& w) {
        w.raw("{\"contents\":{\"kind\":\"plaintext\",\"value\":").str(text).raw("},\"range\":");
        write_line_range(w, d, s.enc(), line);
        w.raw("}");
    });
}

namespace {

void send_tokens(lsp_server& s, lsp_call& c, uint64_t from, uint64_t to) {
    const lsp_document& d = *c.doc;
    s.send_result(c.id, [&](lsp_json& w) {
        w.raw("{\"data\":[");
        bool first = true;
        lsp_tokens(d.last, d.text, s.enc(), from, to, [&](const uint64_t (&t)[5]) {
            for (uint64_t v : t) w.item(first).num(v);
        });
        w.raw("]}");
    });
}

}  // namespace

void lsp_on_tokens_full(lsp_server& s, lsp_call& c) { send_tokens(s, c, 0, c.doc->text.lines()); }

void lsp_on_tokens_range(lsp_server& s, lsp_call& c) {
    const json& r = lsp_member(c.params, "range");
    const uint64_t from = lsp_number_member(lsp_member(r, "start"), "line");
    const uint64_t to = lsp_number_member(lsp_member(r, "end"), "line");
    const lsp_document& d = *c.doc;
    send_tokens(s, c, compile_line(d, s.enc(), from) - 1, compile_line(d, s.enc(), to));
}
