#include "vkc_check_agree.h"

#include "vkc_json.h"

#ifndef VKC_AGREE_NO_SIMDJSON
#include <simdjson.h>
#endif

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "check/vkc_check_causes.h"
#include "check/vkc_check_report.h"
#include "test_bytes.h"
#include "vkc_out.h"

namespace {

// Keeps what the check finds, each finding as it is made, and passes it on
// to both reports, grouped by cause.
class collector final : public check_sink {
   public:
    explicit collector(check_result& r) : r_(r), text_(text_out_, false), json_(json_out_) {}
    void begin(const check_head& h) override {
        static_cast<check_head&>(r_) = h;
        text_causes_.begin(h);
        json_causes_.begin(h);
    }
    void finding(const check_finding& f) override {
        r_.findings.push_back(f);
        text_causes_.finding(f);
        json_causes_.finding(f);
    }
    void end(const check_tail& t) override {
        static_cast<check_tail&>(r_) = t;
        text_causes_.end(t);
        json_causes_.end(t);
        r_.text = text_out_.text;
        r_.json = json_out_.text;
    }

   private:
    check_result& r_;
    vkc_string_out text_out_, json_out_;
    check_text_report text_;
    check_json_report json_;
    check_causes text_causes_{text_}, json_causes_{json_};
};

}  // namespace

check_result check_collect(const std::string& given, const check_options& opt) {
    check_result r;
    collector c(r);
    vkc_check(given, c, opt);
    return r;
}

namespace {

using json = nlohmann::json;

// The bytes a JSON string of the check stands for (vkc_json_text).
std::string bytes_of(std::string_view text) { return vkc_json_text_bytes(text); }

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends(std::string_view s, std::string_view e) {
    return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

// What a compile's console says, line by line.
struct compile_said {
    bool name_warning = false;
    bool config_failed = false;
    bool too_many = false;
    std::vector<std::string> long_verbs;     // whole verbs
    std::vector<std::string> invalid_types;  // stored verbs
    std::vector<std::string> abandoned;      // "Can't read ... for action #N!"
    std::string refusal;                     // the setup's error ("X.VKC is the source file!"), or ""
};

compile_said parse_console(std::string_view console) {
    compile_said said;
    // The setup's lines come before "--- PASS 1 ---"; the line after one that
    // ends in "...ERROR!" there is the reason the compile stops.
    bool setup = true, setup_error = false;
    while (!console.empty()) {
        const size_t lf = console.find('\n');
        const std::string_view line = console.substr(0, lf);
        console = lf == std::string_view::npos ? std::string_view() : console.substr(lf + 1);
        if (setup) {
            if (setup_error) {
                said.refusal = line;
                setup = false;
            } else if (line == "--- PASS 1 ---") {
                setup = false;
            } else {
                setup_error = ends(line, "...ERROR!");
            }
            continue;
        }
        constexpr std::string_view verb = "Verb \"", too_long = "\" is too long.";
        constexpr std::string_view invalid = "Invalid action type for \"", action = "\" action!";
        if (starts(line, verb) && ends(line, too_long) && line.size() >= verb.size() + too_long.size())
            said.long_verbs.emplace_back(
                line.substr(verb.size(), line.size() - verb.size() - too_long.size()));
        else if (starts(line, invalid) && ends(line, action) && line.size() >= invalid.size() + action.size())
            said.invalid_types.emplace_back(
                line.substr(invalid.size(), line.size() - invalid.size() - action.size()));
        else if ((starts(line, "Can't read ") || starts(line, "Can't write ")) &&
                 line.find(" for action #") != std::string_view::npos)
            said.abandoned.emplace_back(line);
        else if (line == "List Name too long - truncated to 30 characters.")
            said.name_warning = true;
        else if (line == "Can't read configuration information!")
            said.config_failed = true;
        else if (line == "Too many actions!")
            said.too_many = true;
    }
    return said;
}

// What the agreement reads of a check's JSON object for one source. A number
// that is not an unsigned integer is left unset, and so agrees with nothing.
struct report_view {
    // The texts point into the parsed document.
    // The findings as the compile meets them: every root but those the
    // compile does not reach (masked), and every consequence, by line.
    struct finding {
        std::string_view code;
        bool has_verb = false;
        std::string_view verb, message;  // as the JSON strings hold them
        uint64_t line = 0;
        bool masked = false;
    };
    struct action {
        std::optional<uint64_t> action, slot;
        bool slot_null = false;
        std::string_view result;
    };
    std::optional<uint64_t> output_size, compiled, abandoned;
    bool count_null = false;
    std::optional<uint64_t> action_count;
    bool config_null = false;
    std::string_view name;
    std::optional<uint64_t> min_sec, max_sec, min_chan, max_chan;
    std::vector<finding> findings;
    std::vector<action> actions;
};

std::optional<uint64_t> unsigned_of(const json& j) {
    if (!j.is_number_unsigned()) return std::nullopt;
    return j.get<uint64_t>();
}

// The view of a parsed object; a key the agreement needs is looked up with
// at(), which throws when it is missing.
// Roots and their consequences interleave in the file: the compile meets
// them by line.
void by_line(report_view& v) {
    std::stable_sort(v.findings.begin(), v.findings.end(),
                     [](const report_view::finding& a, const report_view::finding& b) { return a.line < b.line; });
}

report_view view_of(const json& file) {
    report_view v;
    v.output_size = unsigned_of(file.at("output_size"));
    v.compiled = unsigned_of(file.at("compiled"));
    v.abandoned = unsigned_of(file.at("abandoned"));
    const json& count = file.at("action_count");
    v.count_null = count.is_null();
    v.action_count = unsigned_of(count);
    const json& c = file.at("config");
    v.config_null = c.is_null();
    if (!v.config_null) {
        v.name = c.at("name").get_ref<const std::string&>();
        v.min_sec = unsigned_of(c.at("min_sec"));
        v.max_sec = unsigned_of(c.at("max_sec"));
        v.min_chan = unsigned_of(c.at("min_chan"));
        v.max_chan = unsigned_of(c.at("max_chan"));
    }
    auto add = [&](const json& f) {
        report_view::finding g;
        g.code = f.at("code").get_ref<const std::string&>();
        g.message = f.at("message").get_ref<const std::string&>();
        g.has_verb = f.contains("verb");
        if (g.has_verb) g.verb = f.at("verb").get_ref<const std::string&>();
        if (f.at("line").is_number()) g.line = f.at("line").get<uint64_t>();
        if (!f.contains("masked_by")) v.findings.push_back(std::move(g));
    };
    for (const json& f : file.at("findings")) {
        add(f);
        if (f.contains("consequences"))
            for (const json& c : f.at("consequences")) add(c);
    }
    by_line(v);
    for (const json& a : file.at("actions")) {
        report_view::action b;
        b.action = unsigned_of(a.at("action"));
        const json& result = a.at("result");
        if (result.is_string()) b.result = result.get_ref<const std::string&>();
        const json& slot = a.at("slot");
        b.slot_null = slot.is_null();
        b.slot = unsigned_of(slot);
        v.actions.push_back(std::move(b));
    }
    return v;
}

#ifndef VKC_AGREE_NO_SIMDJSON
// The same view read from the text by simdjson, whose parser checks the whole
// text (its grammar and its UTF-8) at several hundred megabytes a second: the
// fuzz target reads a report of some twenty times its input for every input.
// A key met twice counts as it is met last, as in the parsed document; a
// value of the wrong type is left unset.
namespace sj = simdjson::dom;

std::optional<uint64_t> unsigned_of(sj::element e) {
    uint64_t n = 0;
    // simdjson types a non-negative integer int64 when it fits, as nlohmann
    // calls it unsigned.
    if (e.is_int64() || e.is_uint64())
        if (e.get_uint64().get(n) == simdjson::SUCCESS) return n;
    return std::nullopt;
}

void string_of(sj::element e, std::string_view& to) {
    std::string_view s;
    if (e.get_string().get(s) == simdjson::SUCCESS) to = s;
}

void read_config(sj::element c, report_view& v) {
    v.config_null = c.is_null();
    sj::object o;
    if (c.get_object().get(o) != simdjson::SUCCESS) return;
    for (const sj::key_value_pair kv : o) {
        if (kv.key == "name") string_of(kv.value, v.name);
        else if (kv.key == "min_sec") v.min_sec = unsigned_of(kv.value);
        else if (kv.key == "max_sec") v.max_sec = unsigned_of(kv.value);
        else if (kv.key == "min_chan") v.min_chan = unsigned_of(kv.value);
        else if (kv.key == "max_chan") v.max_chan = unsigned_of(kv.value);
    }
}

// Reads each object of the array `a` into a new element of `out`, member by
// member with `member(element, key, value)`; anything else in it is skipped.
template <typename T, typename F>
void read_list(sj::element a, std::vector<T>& out, F member) {
    sj::array list;
    if (a.get_array().get(list) != simdjson::SUCCESS) return;
    for (const sj::element e : list) {
        sj::object o;
        if (e.get_object().get(o) != simdjson::SUCCESS) continue;
        T& item = out.emplace_back();
        for (const sj::key_value_pair kv : o) member(item, kv.key, kv.value);
    }
}

void read_findings(sj::element a, report_view& v) {
    auto member = [](report_view::finding& f, std::string_view key, sj::element value) {
        if (key == "code") string_of(value, f.code);
        else if (key == "message") string_of(value, f.message);
        else if (key == "verb" && value.is_string()) f.has_verb = true, string_of(value, f.verb);
        else if (key == "line" && value.is_uint64()) f.line = value.get_uint64().value_unsafe();
        else if (key == "masked_by") f.masked = true;
    };
    sj::array list;
    if (a.get_array().get(list) != simdjson::SUCCESS) return;
    for (const sj::element e : list) {
        sj::object o;
        if (e.get_object().get(o) != simdjson::SUCCESS) continue;
        report_view::finding root;
        std::vector<report_view::finding> consequences;
        for (const sj::key_value_pair kv : o) {
            if (kv.key == "consequences")
                read_list(kv.value, consequences, member);
            else
                member(root, kv.key, kv.value);
        }
        v.findings.push_back(root);
        v.findings.insert(v.findings.end(), consequences.begin(), consequences.end());
    }
    std::erase_if(v.findings, [](const report_view::finding& f) { return f.masked; });
    by_line(v);
}

void read_actions(sj::element a, report_view& v) {
    read_list(a, v.actions, [](report_view::action& b, std::string_view key, sj::element value) {
        if (key == "action") b.action = unsigned_of(value);
        else if (key == "result") string_of(value, b.result);
        else if (key == "slot") b.slot_null = value.is_null(), b.slot = unsigned_of(value);
    });
}

// False when the text is not one whole JSON object.
bool read_view(std::string_view text, sj::parser& parser, report_view& v) {
    sj::object file;
    if (parser.parse(text.data(), text.size()).get_object().get(file) != simdjson::SUCCESS) return false;
    for (const sj::key_value_pair kv : file) {
        if (kv.key == "output_size") v.output_size = unsigned_of(kv.value);
        else if (kv.key == "compiled") v.compiled = unsigned_of(kv.value);
        else if (kv.key == "abandoned") v.abandoned = unsigned_of(kv.value);
        else if (kv.key == "action_count") v.count_null = kv.value.is_null(), v.action_count = unsigned_of(kv.value);
        else if (kv.key == "config") read_config(kv.value, v);
        else if (kv.key == "findings") read_findings(kv.value, v);
        else if (kv.key == "actions") read_actions(kv.value, v);
    }
    return true;
}

#endif

std::vector<std::string> verbs_of(const report_view& v, std::string_view code) {
    std::vector<std::string> out;
    for (const report_view::finding& f : v.findings)
        if (f.code == code) out.push_back(f.has_verb ? bytes_of(f.verb) : "(no verb)");
    return out;
}

bool has_code(const report_view& v, std::string_view code) {
    for (const report_view::finding& f : v.findings)
        if (f.code == code) return true;
    return false;
}

// The compile's messages that the abandoned findings quote.
std::vector<std::string> abandoned_of(const report_view& v) {
    std::vector<std::string> out;
    constexpr std::string_view prints = "rirevov prints \"";
    for (const report_view::finding& f : v.findings) {
        if (f.code != "abandoned") continue;
        const std::string m = bytes_of(f.message);
        const size_t at = m.find(prints);
        if (at == std::string::npos || m.back() != '"') return {"(a message without the compile's words)"};
        out.push_back(m.substr(at + prints.size(), m.size() - at - prints.size() - 1));
    }
    return out;
}

// The compile's sentence that a refused or read-only-source finding quotes,
// or "" when there is none.
std::string refusal_of(const report_view& v) {
    constexpr std::string_view prints = "prints \"", end = "\" and compiles nothing";
    for (const report_view::finding& f : v.findings) {
        if (f.code != "refused" && f.code != "read-only-source") continue;
        const std::string m = bytes_of(f.message);
        const size_t at = m.find(prints);
        if (at == std::string::npos || !ends(m, end)) return "(a message without the compile's words)";
        return m.substr(at + prints.size(), m.size() - at - prints.size() - end.size());
    }
    return "";
}

std::string list(const std::vector<std::string>& v) {
    std::string s = "[";
    for (const std::string& e : v) s += (s.size() > 1 ? ", \"" : "\"") + e + "\"";
    return s + "]";
}

std::string num(const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : "(not a number)"; }

std::string disagreement(const report_view& file, std::string_view console, std::string_view compiled) {
    const compile_said said = parse_console(console);
    // A compile that stops in its setup writes nothing; the rest of the
    // check tells what it would do once it runs.
    const std::string refusal = refusal_of(file);
    if (said.refusal != refusal)
        return "setup: the compile stopped with \"" + said.refusal + "\", the check quotes \"" + refusal + "\"";
    if (!refusal.empty()) return "";
    if (file.output_size != compiled.size())
        return "output_size " + num(file.output_size) + ", the compile wrote " +
               std::to_string(compiled.size()) + " bytes";

    if (file.count_null != (compiled.size() < 55))
        return "action_count and the compiled header disagree on a header";
    if (!file.count_null) {
        const uint32_t n = le32(compiled, 51);
        if (file.action_count != n)
            return "action_count " + num(file.action_count) + ", the header has " + std::to_string(n);
        const std::string name(compiled.substr(8, 31).substr(0, compiled.substr(8, 31).find('\0')));
        if (file.config_null || bytes_of(file.name) != name || file.min_sec != le16(compiled, 39) ||
            file.max_sec != le16(compiled, 41) || file.min_chan != le32(compiled, 43) ||
            file.max_chan != le32(compiled, 47))
            return "the configuration differs from the compiled header";
        if (file.actions.size() != n)
            return "actions has " + std::to_string(file.actions.size()) + " iterations, not " +
                   num(file.action_count);
        uint64_t slot = 0;
        for (size_t i = 0; i < file.actions.size(); ++i) {
            const report_view::action& a = file.actions[i];
            if (a.action != i + 1) return "actions are not numbered 1, 2, ...";
            if (a.result == "compiled" && a.slot != slot++) return "compiled actions do not fill slots in order";
            if (a.result == "abandoned" && !a.slot_null) return "an abandoned action has a slot";
        }
        if (file.compiled != slot) return "the compiled count differs from the actions";
    }

    if (said.name_warning != has_code(file, "long-name")) return "the list-name warning differs";
    if (said.config_failed != has_code(file, "unreadable-config")) return "unreadable-config differs";
    if (said.too_many != has_code(file, "too-many-actions")) return "too-many-actions differs";
    const auto long_verbs = verbs_of(file, "long-verb");
    if (said.long_verbs != long_verbs)
        return "long verbs: the compile warned about " + list(said.long_verbs) + ", the check " +
               list(long_verbs);
    const auto invalid = verbs_of(file, "invalid-type");
    // A misaligned finding explains the invalid types of the actions it says
    // are read off: those are not reported apart, the rest keep their order.
    bool invalid_agree = said.invalid_types == invalid;
    if (!invalid_agree && has_code(file, "misaligned")) {
        size_t k = 0;
        for (const std::string& v : said.invalid_types)
            if (k < invalid.size() && v == invalid[k]) ++k;
        invalid_agree = k == invalid.size();
    }
    if (!invalid_agree)
        return "invalid types: the compile warned for " + list(said.invalid_types) + ", the check " +
               list(invalid);
    const auto abandoned = abandoned_of(file);
    if (said.abandoned != abandoned)
        return "abandoned: the compile said " + list(said.abandoned) + ", the check " + list(abandoned);
    if (file.abandoned != abandoned.size()) return "the abandoned count differs from the findings";
    return "";
}

}  // namespace

std::string vkc_check_disagreement(const json& file, std::string_view console, std::string_view compiled) {
    return disagreement(view_of(file), console, compiled);
}

#ifndef VKC_AGREE_NO_SIMDJSON
std::string vkc_check_disagreement_text(std::string_view text, std::string_view console,
                                        std::string_view compiled) {
    // The parser keeps its buffers from call to call, and the view's texts
    // point into them.
    static sj::parser parser;
    report_view v;
    if (!read_view(text, parser, v)) return "the JSON report does not parse";
    return disagreement(v, console, compiled);
}
#endif

namespace {

// Counts what check_causes sends, and where.
class grouping_probe final : public check_sink {
   public:
    void begin(const check_head&) override {}
    void finding(const check_finding&) override {
        if (open) fault = "a root before the end of the one before";
        open = true;
        ++roots;
    }
    void consequence(const check_finding&) override {
        if (!open) fault = "a consequence outside a root";
        ++consequences;
    }
    void root_end() override {
        if (!open) fault = "a root's end without a root";
        open = false;
    }
    void end(const check_tail&) override {
        if (open) fault = "the last root has no end";
    }
    bool open = false;
    uint64_t roots = 0, consequences = 0;
    std::string fault;
};

// Line `n` (from 1) of the source as the compile reads it: up to the first
// Ctrl-Z, CRs dropped, without its LF.
std::string source_line(std::string_view source, uint64_t n) {
    const size_t z = source.find('\x1a');
    if (z != std::string_view::npos) source = source.substr(0, z);
    size_t at = 0;
    for (uint64_t i = 1; i < n && at != std::string_view::npos; ++i) {
        at = source.find('\n', at);
        if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos || at > source.size()) return "";
    std::string line(source.substr(at, source.find('\n', at) - at));
    std::erase(line, '\r');
    return line;
}

bool begins_with_type(const std::string& l) {
    auto up = [](std::string s) {
        for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        return s;
    };
    const std::string head = up(l.substr(0, 3));
    return head == "NOR" || head == "TAL";
}

}  // namespace

std::string vkc_check_grouping_fault(const check_result& r, std::string_view source) {
    grouping_probe probe;
    check_causes causes(probe);
    causes.begin(r);
    for (const check_finding& f : r.findings) causes.finding(f);
    causes.end(r);
    if (!probe.fault.empty()) return probe.fault;
    if (probe.roots + probe.consequences != r.findings.size())
        return "findings lost or doubled by the grouping: " + std::to_string(r.findings.size()) + " made, " +
               std::to_string(probe.roots + probe.consequences) + " told";
    for (const check_finding& f : r.findings) {
        if (!f.masked) continue;
        const std::string l = source_line(source, f.line);
        if (f.id == check_code::invalid_type && begins_with_type(l))
            return "a masked invalid-type on line " + std::to_string(f.line) + ", which begins with a type";
        if (f.id == check_code::long_verb && l.size() <= verb_field_size - 1)
            return "a masked long-verb on line " + std::to_string(f.line) + ", which is short";
        if (f.id == check_code::duplicate_verb) {
            // The verb as stored: its first bytes.
            const std::string first = source_line(source, f.related_line);
            const std::string v = l.substr(0, verb_field_size - 1), w = first.substr(0, verb_field_size - 1);
            if (v.empty() || v != w || f.related_line >= f.line)
                return "a masked duplicate-verb on line " + std::to_string(f.line) + ", whose verb line " +
                       std::to_string(f.related_line) + " does not hold";
        } else if (f.id != check_code::invalid_type && f.id != check_code::long_verb) {
            return std::string("a masked finding of code ") + f.code;
        }
    }
    return "";
}
