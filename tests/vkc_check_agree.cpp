#include "vkc_check_agree.h"

#include "vkc_check_report.h"
#include "vkc_out.h"

namespace {

// Keeps what the check reports and passes it on to both reports.
class collector final : public check_sink {
   public:
    explicit collector(check_result& r) : r_(r), text_(text_out_, false), json_(json_out_) {}
    void begin(const check_head& h) override {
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
        r_.text = text_out_.text;
        r_.json = json_out_.text;
    }

   private:
    check_result& r_;
    vkc_string_out text_out_, json_out_;
    check_text_report text_;
    check_json_report json_;
};

}  // namespace

check_result check_collect(const std::string& given, const check_options& opt) {
    check_result r;
    collector c(r);
    vkc_check(given, c, opt);
    return r;
}

#include <cstdint>
#include <vector>

namespace {

using json = nlohmann::json;

// The bytes a JSON string of the check stands for: each character
// U+0000-U+00FF is one byte.
std::string bytes_of(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80 || i + 1 == text.size()) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        }
    }
    return out;
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends(std::string_view s, std::string_view e) {
    return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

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
    std::vector<std::string> long_verbs;     // whole verbs
    std::vector<std::string> invalid_types;  // stored verbs
    std::vector<std::string> abandoned;      // "Can't read ... for action #N!"
};

compile_said parse_console(std::string_view console) {
    compile_said said;
    while (!console.empty()) {
        const size_t lf = console.find('\n');
        const std::string_view line = console.substr(0, lf);
        console = lf == std::string_view::npos ? std::string_view() : console.substr(lf + 1);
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

bool has_code(const json& file, const char* code) {
    for (const json& f : file.at("findings"))
        if (f.at("code") == code) return true;
    return false;
}

std::vector<std::string> verbs_of(const json& file, const char* code) {
    std::vector<std::string> v;
    for (const json& f : file.at("findings"))
        if (f.at("code") == code) v.push_back(bytes_of(f.at("verb").get<std::string>()));
    return v;
}

// The compile's messages that the abandoned findings quote.
std::vector<std::string> abandoned_of(const json& file) {
    std::vector<std::string> v;
    constexpr std::string_view prints = "rirevov prints \"";
    for (const json& f : file.at("findings")) {
        if (f.at("code") != "abandoned") continue;
        const std::string m = bytes_of(f.at("message").get<std::string>());
        const size_t at = m.find(prints);
        if (at == std::string::npos || m.back() != '"') return {"(a message without the compile's words)"};
        v.push_back(m.substr(at + prints.size(), m.size() - at - prints.size() - 1));
    }
    return v;
}

std::string list(const std::vector<std::string>& v) {
    std::string s = "[";
    for (const std::string& e : v) s += (s.size() > 1 ? ", \"" : "\"") + e + "\"";
    return s + "]";
}

}  // namespace

std::string vkc_check_disagreement(const json& file, std::string_view console, std::string_view compiled) {
    const compile_said said = parse_console(console);
    const uint64_t size = file.at("output_size").get<uint64_t>();
    if (size != compiled.size())
        return "output_size " + std::to_string(size) + ", the compile wrote " +
               std::to_string(compiled.size()) + " bytes";

    const json& count = file.at("action_count");
    if (count.is_null() != (compiled.size() < 55))
        return "action_count and the compiled header disagree on a header";
    if (!count.is_null()) {
        const uint32_t n = le32(compiled, 51);
        if (count.get<uint32_t>() != n)
            return "action_count " + count.dump() + ", the header has " + std::to_string(n);
        const json& c = file.at("config");
        const std::string name(compiled.substr(8, 31).substr(0, compiled.substr(8, 31).find('\0')));
        if (c.is_null() || bytes_of(c.at("name").get<std::string>()) != name ||
            c.at("min_sec") != le16(compiled, 39) || c.at("max_sec") != le16(compiled, 41) ||
            c.at("min_chan") != le32(compiled, 43) || c.at("max_chan") != le32(compiled, 47))
            return "the configuration differs from the compiled header";
        const json& actions = file.at("actions");
        if (actions.size() != n)
            return "actions has " + std::to_string(actions.size()) + " iterations, not " + count.dump();
        uint32_t slot = 0;
        for (size_t i = 0; i < actions.size(); ++i) {
            const json& a = actions[i];
            if (a.at("action") != i + 1) return "actions are not numbered 1, 2, ...";
            if (a.at("result") == "compiled" && a.at("slot") != slot++)
                return "compiled actions do not fill slots in order";
            if (a.at("result") == "abandoned" && !a.at("slot").is_null())
                return "an abandoned action has a slot";
        }
        if (file.at("compiled") != slot) return "the compiled count differs from the actions";
    }

    if (said.name_warning != has_code(file, "long-name")) return "the list-name warning differs";
    if (said.config_failed != has_code(file, "unreadable-config")) return "unreadable-config differs";
    if (said.too_many != has_code(file, "too-many-actions")) return "too-many-actions differs";
    const auto long_verbs = verbs_of(file, "long-verb");
    if (said.long_verbs != long_verbs)
        return "long verbs: the compile warned about " + list(said.long_verbs) + ", the check " +
               list(long_verbs);
    const auto invalid = verbs_of(file, "invalid-type");
    if (said.invalid_types != invalid)
        return "invalid types: the compile warned for " + list(said.invalid_types) + ", the check " +
               list(invalid);
    const auto abandoned = abandoned_of(file);
    if (said.abandoned != abandoned)
        return "abandoned: the compile said " + list(said.abandoned) + ", the check " + list(abandoned);
    if (file.at("abandoned") != abandoned.size()) return "the abandoned count differs from the findings";
    return "";
}
