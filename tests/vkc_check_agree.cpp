/*
 * Runs a check while keeping its findings and both rendered reports, and compares a check's JSON
 * with what a compile printed and wrote. The JSON comes in either as a parsed document or as text
 * read through parser events, and both ways fill the same view of the values that matter. The
 * console is reduced line by line to the warnings it holds, and the compiled file's header is read
 * at fixed offsets. One comparison then goes through size, header, actions and warnings in turn
 * and returns the first difference, or an empty string. No state is kept between calls.
 */
#include "vkc_check_agree.h"

#include "vkc_check_report.h"
#include "vkc_out.h"

namespace {

// Keeps what the check reports and passes it on to both reports.
class collector final : public check_sink {
   public:
    explicit collector(check_result& r) : r_(r), text_(text_out_, false), json_(json_out_) {}
    void begin(const check_head& h) override {
        // The cast assigns only the head part of the result, so the findings and the tail stay
        // untouched. end() does the same for the tail.
        static_cast<check_head&>(r_) = h;
        text_.begin(h);
        json_.begin(h);
    }
    void finding(const check_finding& f) override {
        r_.findings.push_back(f);
        text_.finding(f);
        json_.finding(f);
    }
    void end(const check_tail& t) override {
        static_cast<check_tail&>(r_) = t;
        text_.end(t);
        json_.end(t);
        // The rendered texts are copied only here, after both reports have had their end event. A
        // check that never reaches end() leaves both strings empty.
        r_.text = text_out_.text;
        r_.json = json_out_.text;
    }

   private:
    check_result& r_;
    // Declared before the two reports because members are initialised in declaration order and
    // each report is built on its string.
    vkc_string_out text_out_, json_out_;
    check_text_report text_;
    check_json_report json_;
};

}  // namespace

check_result check_collect(const std::string& given, const check_options& opt) {
    check_result r;
    // The collector writes into r by reference, so r has to be declared first. An exception from
    // the check passes through, and the partly filled result is lost with it.
    collector c(r);
    vkc_check(given, c, opt);
    return r;
}

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using json = nlohmann::json;

// The bytes a JSON string of the check stands for: each character
// U+0000-U+00FF is one byte.
std::string bytes_of(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // ASCII is copied as it is. So is a lone high byte at the very end, since reading its
        // second byte would run past the text.
        if (c < 0x80 || i + 1 == text.size()) {
            out += static_cast<char>(c);
        } else {
            // Joins the two UTF-8 bytes of U+0080-U+00FF: C3 A9 gives 3 << 6 = C0, or-ed with 29,
            // which is the byte E9. A character above U+00FF would not survive this.
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        }
    }
    return out;
}

// substr clamps its length, so a line shorter than the prefix compares unequal instead of
// throwing.
bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends(std::string_view s, std::string_view e) {
    // The size test comes first because the unsigned subtraction would wrap for a line shorter
    // than the ending.
    return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

// Reads four bytes, lowest first: 01 02 00 00 gives 513. There is no bounds check, so the caller
// must know that at + 4 bytes exist. The cast to unsigned char keeps bytes from 80 up from being
// sign-extended.
uint32_t le32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
    return v;
}

uint16_t le16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                         << 8);
}

// What a compile's console says, line by line.
struct compile_said {
    bool name_warning = false;
    bool config_failed = false;
    bool too_many = false;
    // The three lists keep the order and the repeats of the console, because they are later
    // compared element by element with the check's findings.
    std::vector<std::string> long_verbs;     // whole verbs
    std::vector<std::string> invalid_types;  // stored verbs
    std::vector<std::string> abandoned;      // "Can't read ... for action #N!"
};

// Splits the console at LF and matches each line against the known messages; a line that fits none
// is ignored. The bytes between a message's fixed beginning and end are taken as the verb, so a
// verb may itself hold quotes.
compile_said parse_console(std::string_view console) {
    compile_said said;
    while (!console.empty()) {
        const size_t lf = console.find('\n');
        const std::string_view line = console.substr(0, lf);
        // A last line without LF is still read: find gives npos, the line is the whole rest, and
        // the console becomes empty, which ends the loop.
        console = lf == std::string_view::npos ? std::string_view() : console.substr(lf + 1);
        constexpr std::string_view verb = "Verb \"", too_long = "\" is too long.";
        constexpr std::string_view invalid = "Invalid action type for \"", action = "\" action!";
        // The size test keeps the beginning and the end from sharing a quote. The 19 characters of
        // Verb " is too long. match both, but 6 + 14 = 20 are needed; without the test the length
        // of the verb would wrap below zero.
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
    struct finding {
        std::string code;
        bool has_verb = false;
        std::string verb, message;  // as the JSON strings hold them
    };
    struct action {
        std::optional<uint64_t> action, slot;
        // Kept apart from the unset slot, which could also mean a value of the wrong type. An
        // abandoned action must have a real null here.
        bool slot_null = false;
        std::string result;
    };
    std::optional<uint64_t> output_size, compiled, abandoned;
    bool count_null = false;
    std::optional<uint64_t> action_count;
    bool config_null = false;
    std::string name;
    std::optional<uint64_t> min_sec, max_sec, min_chan, max_chan;
    std::vector<finding> findings;
    std::vector<action> actions;
};

std::optional<uint64_t> unsigned_of(const json& j) {
    // The parser stores a non-negative integer as unsigned, but a document built in code from a
    // signed int stores it as signed, and such a number is left unset here.
    if (!j.is_number_unsigned()) return std::nullopt;
    return j.get<uint64_t>();
}

// The view of a parsed object; a key the agreement needs is looked up with
// at(), which throws when it is missing.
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
        // A value that is not a string makes get throw, so a wrong type here is an exception and
        // not a reported difference.
        v.name = c.at("name").get<std::string>();
        v.min_sec = unsigned_of(c.at("min_sec"));
        v.max_sec = unsigned_of(c.at("max_sec"));
        v.min_chan = unsigned_of(c.at("min_chan"));
        v.max_chan = unsigned_of(c.at("max_chan"));
    }
    for (const json& f : file.at("findings")) {
        report_view::finding g;
        g.code = f.at("code").get<std::string>();
        g.message = f.at("message").get<std::string>();
        g.has_verb = f.contains("verb");
        if (g.has_verb) g.verb = f.at("verb").get<std::string>();
        v.findings.push_back(std::move(g));
    }
    for (const json& a : file.at("actions")) {
        report_view::action b;
        b.action = unsigned_of(a.at("action"));
        const json& result = a.at("result");
        // A result that is not a string stays empty and so counts neither as compiled nor as
        // abandoned.
        if (result.is_string()) b.result = result.get<std::string>();
        const json& slot = a.at("slot");
        b.slot_null = slot.is_null();
        b.slot = unsigned_of(slot);
        v.actions.push_back(std::move(b));
    }
    return v;
}

// The same view read straight from the text, with no document built: a
// handler of the library's event parser that keeps the keys the agreement
// needs and skips the rest. Only a whole, well-formed text gives a view.
class view_reader final : public nlohmann::json_sax<json> {
   public:
    explicit view_reader(report_view& v) : v_(v) {}

    // Each handler returns true to let the parser go on, also for values it skips. Unlike the
    // lookup in a parsed document, a missing key raises nothing here: its member just keeps its
    // default.
    bool null() override {
        if (depth_ == 1 && key_ == "action_count") v_.count_null = true;
        else if (depth_ == 1 && key_ == "config") v_.config_null = true;
        else if (in(actions_, 3) && key_ == "slot") v_.actions.back().slot_null = true;
        return true;
    }
    bool boolean(bool) override { return true; }
    // A negative number arrives here and a fraction in number_float; both are passed over, which
    // leaves the member unset.
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t n) override {
        if (depth_ == 1) {
            if (key_ == "output_size") v_.output_size = n;
            else if (key_ == "compiled") v_.compiled = n;
            else if (key_ == "abandoned") v_.abandoned = n;
            else if (key_ == "action_count") v_.action_count = n;
        } else if (in(config_, 2)) {
            if (key_ == "min_sec") v_.min_sec = n;
            else if (key_ == "max_sec") v_.max_sec = n;
            else if (key_ == "min_chan") v_.min_chan = n;
            else if (key_ == "max_chan") v_.max_chan = n;
        } else if (in(actions_, 3)) {
            if (key_ == "action") v_.actions.back().action = n;
            else if (key_ == "slot") v_.actions.back().slot = n;
        }
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& s) override {
        if (in(config_, 2) && key_ == "name") {
            // The parser hands over its string by non-const reference, so it can be moved out
            // instead of copied.
            v_.name = std::move(s);
        } else if (in(findings_, 3)) {
            report_view::finding& f = v_.findings.back();
            if (key_ == "code") f.code = std::move(s);
            else if (key_ == "message") f.message = std::move(s);
            else if (key_ == "verb") f.has_verb = true, f.verb = std::move(s);
        } else if (in(actions_, 3) && key_ == "result") {
            v_.actions.back().result = std::move(s);
        }
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // Counted before the tests, so depth_ already means the inside of the new object. An
        // object at depth 3 opens a new element, which the handlers then fill through back().
        ++depth_;
        if (depth_ == 2 && key_ == "config") config_ = true;
        if (depth_ == 3 && findings_) v_.findings.emplace_back();
        if (depth_ == 3 && actions_) v_.actions.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        // Tested before the decrement, while depth_ still names the object being closed.
        if (depth_ == 2) config_ = false;
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        // Sets both flags on each array directly under the source's object, so an array under
        // another key switches both off.
        if (depth_ == 2) findings_ = key_ == "findings", actions_ = key_ == "actions";
        return true;
    }
    bool end_array() override {
        if (depth_ == 2) findings_ = actions_ = false;
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Stops the parse and makes sax_parse return false; the caller then drops the half-filled
        // view.
        return false;
    }

   private:
    // Inside a member of the object for the source (config, or an element
    // of findings or actions) at `depth`.
    bool in(bool member, int depth) const { return member && depth_ == depth; }

    report_view& v_;
    // 1 inside the source's object, 2 inside config, findings or actions, 3 inside one element of
    // the lists. Values nested deeper fail the depth tests and are skipped.
    int depth_ = 0;
    // It goes stale when a nested value closes, which does no harm: in an object the next value is
    // preceded by its own key.
    std::string key_;  // the last key read, at any depth
    bool config_ = false, findings_ = false, actions_ = false;
};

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
        // The placeholder replaces everything gathered so far. It can't equal a console line, as
        // those begin with "Can't", so a badly worded message ends in a disagreement.
        if (at == std::string::npos || m.back() != '"') return {"(a message without the compile's words)"};
        // Takes what lies between the opening quote, the last character of prints, and the closing
        // quote that ends the message.
        out.push_back(m.substr(at + prints.size(), m.size() - at - prints.size() - 1));
    }
    return out;
}

std::string list(const std::vector<std::string>& v) {
    std::string s = "[";
    // A size above 1 means an element already follows the bracket, so a and b give ["a", "b"] and
    // an empty list gives [].
    for (const std::string& e : v) s += (s.size() > 1 ? ", \"" : "\"") + e + "\"";
    return s + "]";
}

std::string num(const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : "(not a number)"; }

std::string disagreement(const report_view& file, std::string_view console, std::string_view compiled) {
    const compile_said said = parse_console(console);
    // An unset optional is unequal to every number, so a missing or mistyped value is reported
    // here and in the comparisons below.
    if (file.output_size != compiled.size())
        return "output_size " + num(file.output_size) + ", the compile wrote " +
               std::to_string(compiled.size()) + " bytes";

    // 55 bytes is the whole header: the count's four bytes begin at 51. This test must stay ahead
    // of the reads below, since it guarantees that they are in range whenever the count is not
    // null.
    if (file.count_null != (compiled.size() < 55))
        return "action_count and the compiled header disagree on a header";
    if (!file.count_null) {
        const uint32_t n = le32(compiled, 51);
        if (file.action_count != n)
            return "action_count " + num(file.action_count) + ", the header has " + std::to_string(n);
        // The name field takes bytes 8 to 38 and ends at its first NUL, or after all 31 bytes if
        // it has none. The limits follow at 39 and 41 (two bytes each), then 43 and 47 (four
        // each).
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
            // slot advances only for compiled actions, because && skips the increment otherwise.
            // Compiled, abandoned, compiled must show slots 0, null, 1, and leaves slot at 2, the
            // expected compiled count.
            if (a.result == "compiled" && a.slot != slot++) return "compiled actions do not fill slots in order";
            if (a.result == "abandoned" && !a.slot_null) return "an abandoned action has a slot";
        }
        if (file.compiled != slot) return "the compiled count differs from the actions";
    }

    // From here on the console is compared with the findings, with or without a header. A warning
    // missing on either side is a difference, but repeats of these three count once.
    if (said.name_warning != has_code(file, "long-name")) return "the list-name warning differs";
    if (said.config_failed != has_code(file, "unreadable-config")) return "unreadable-config differs";
    if (said.too_many != has_code(file, "too-many-actions")) return "too-many-actions differs";
    const auto long_verbs = verbs_of(file, "long-verb");
    if (said.long_verbs != long_verbs)
        return "long verbs: the compile warned about " + list(said.long_verbs) + ", the check " +
               list(long_verbs);
    const auto invalid = verbs_of(file, "invalid-type");
    // Order and number both matter: the same verbs in another order disagree.
    if (said.invalid_types != invalid)
        return "invalid types: the compile warned for " + list(said.invalid_types) + ", the check " +
               list(invalid);
    const auto abandoned = abandoned_of(file);
    if (said.abandoned != abandoned)
        return "abandoned: the compile said " + list(said.abandoned) + ", the check " + list(abandoned);
    // The findings already match the console here, so this checks the report's own total against
    // them.
    if (file.abandoned != abandoned.size()) return "the abandoned count differs from the findings";
    return "";
}

}  // namespace

std::string vkc_check_disagreement(const json& file, std::string_view console, std::string_view compiled) {
    return disagreement(view_of(file), console, compiled);
}

std::string vkc_check_disagreement_text(std::string_view text, std::string_view console,
                                        std::string_view compiled) {
    report_view v;
    view_reader reader(v);
    // The reader fills v while the text is parsed, so v is used only after the parse has
    // succeeded.
    if (!json::sax_parse(text, &reader)) return "the JSON report does not parse";
    return disagreement(v, console, compiled);
}
