#include "check/vkc_check_sarif.h"

#include "check/vkc_check_text.h"
#include "check/vkc_check_codes.h"
#include "vkc_json.h"
#include "vkc_text.h"

namespace {

const char* level(check_severity s) { return s == check_severity::error ? "error" : "warning"; }

// A text member: {"text": "..."}.
void text_object(std::string& s, std::string_view text) {
    vkc_json_object(s, vkc_json_object::spaced).text("text", text).close();
}

// A region: the line and column it starts at, and its end where it has one.
void region(std::string& s, uint64_t line, uint64_t column, uint64_t end_line, uint64_t end_column) {
    vkc_json_object o(s, vkc_json_object::spaced);
    o.num("startLine", line).num("startColumn", column);
    if (end_line) {
        o.num("endLine", end_line);
        if (end_column) o.num("endColumn", end_column);
    }
    o.close();
}

void artifact(std::string& s, std::string_view uri) {
    vkc_json_object(s, vkc_json_object::spaced).str("uri", uri).close();
}

}  // namespace

std::string vkc_sarif_uri(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = !path.empty() && path.front() == '/' ? "file://" : "";
    for (const unsigned char c : path) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

void check_sarif_report::start() {
    s_ = "{\"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\", \"version\": \"2.1.0\",\n\"runs\": [{";
    s_ += "\"tool\": {\"driver\": ";
    vkc_json_object driver(s_, vkc_json_object::spaced);
    driver.word("name", "vkctool").word("version", RIREVOV_VERSION);
    driver.next_line().key("rules") += '[';
    for (size_t i = 0; i < check_code_count; ++i) {
        const check_code c = static_cast<check_code>(i);
        const check_code_info& info = check_code_of(c);
        std::string what = check_code_what(c);
        for (char& ch : what)
            if (ch == '\n') ch = ' ';
        s_ += i ? ",\n" : "\n";
        vkc_json_object rule(s_, vkc_json_object::spaced);
        rule.word("id", info.name);
        text_object(rule.key("shortDescription"), what);
        text_object(rule.key("help"), hints_.of(c));
        vkc_json_object(rule.key("defaultConfiguration"), vkc_json_object::spaced)
            .word("level", level(info.severity))
            .close();
        rule.close();
    }
    s_ += ']';
    driver.close();
    s_ += "},\n\"columnKind\": \"unicodeCodePoints\",\n\"results\": [";
    out_.put(s_);
}

void check_sarif_report::begin(const check_head& head) {
    root_end();
    uri_ = vkc_sarif_uri(head.path);
    starts_.reset(head.source_fd);
    ends_.reset(head.source_fd);
}

uint64_t check_sarif_report::characters(check_line_reader& lines, uint64_t line, uint64_t column) {
    if (line == 0 || column == 0) return column;
    const uint64_t c = lines.character_column(line, column);
    return c ? c : column;
}

void check_sarif_report::finding(const check_finding& f) {
    root_end();
    root_ = f;
    open_ = true;
    related_.clear();
    consequences_ = 0;
}

void check_sarif_report::consequence(const check_finding& c) {
    if (!open_ || consequences_++ >= related_max) return;
    // Its id follows the root's own related lines (id 1), when it has them.
    related_ += related_.empty() && !root_.related_line ? "" : ", ";
    vkc_json_object loc(related_, vkc_json_object::spaced);
    loc.num("id", consequences_ + (root_.related_line ? 1 : 0));
    vkc_json_object phys(loc.key("physicalLocation"), vkc_json_object::spaced);
    artifact(phys.key("artifactLocation"), uri_);
    if (c.line) region(phys.key("region"), c.line, c.column, c.end_line, c.end_column);
    phys.close();
    message_.clear();
    message_ += '[';
    message_ += c.code;
    message_ += "] ";
    message_ += check_told(c, told_);
    text_object(loc.key("message"), message_);
    loc.close();
}

void check_sarif_report::root_end() {
    if (!open_) return;
    open_ = false;
    const check_finding& f = root_;
    (f.severity == check_severity::error ? errors_ : warnings_)++;
    s_ = first_ ? "\n" : ",\n";
    first_ = false;
    vkc_json_object r(s_, vkc_json_object::spaced);
    r.word("ruleId", f.code).num("ruleIndex", static_cast<uint64_t>(f.id)).word("level", level(f.severity));
    message_ = check_told(f, told_);
    if (consequences_ > related_max) {
        message_ += "; and ";
        message_ += vkc_num(consequences_ - related_max);
        message_ += consequences_ - related_max == 1 ? " more consequence" : " more consequences";
    }
    text_object(r.key("message"), message_);
    r.key("locations") += '[';
    {
        vkc_json_object loc(s_, vkc_json_object::spaced);
        vkc_json_object phys(loc.key("physicalLocation"), vkc_json_object::spaced);
        artifact(phys.key("artifactLocation"), uri_);
        if (f.line)
            region(phys.key("region"), f.line, characters(starts_, f.line, f.column), f.end_line,
                   characters(ends_, f.end_line, f.end_column));
        phys.close();
        loc.close();
    }
    s_ += ']';
    if (f.related_line || !related_.empty()) {
        r.key("relatedLocations") += '[';
        if (f.related_line) {
            // The lines it points to besides its own: a region of whole lines.
            vkc_json_object loc(s_, vkc_json_object::spaced);
            loc.num("id", 1);
            vkc_json_object phys(loc.key("physicalLocation"), vkc_json_object::spaced);
            artifact(phys.key("artifactLocation"), uri_);
            vkc_json_object lines(phys.key("region"), vkc_json_object::spaced);
            lines.num("startLine", f.related_line);
            if (f.related_end_line > f.related_line) lines.num("endLine", f.related_end_line);
            lines.close();
            phys.close();
            text_object(loc.key("message"), check_code_related(f.id));
            loc.close();
        }
        s_ += related_;
        s_ += ']';
    }
    if (f.has_fix) {
        r.key("fixes") += '[';
        vkc_json_object fix(s_, vkc_json_object::spaced);
        text_object(fix.key("description"), hints_.of(f.id));
        fix.key("artifactChanges") += '[';
        vkc_json_object change(s_, vkc_json_object::spaced);
        artifact(change.key("artifactLocation"), uri_);
        change.key("replacements") += '[';
        vkc_json_object rep(s_, vkc_json_object::spaced);
        region(rep.key("deletedRegion"), f.fix.line, characters(starts_, f.fix.line, f.fix.column), f.fix.end_line,
               characters(ends_, f.fix.end_line, f.fix.end_column));
        text_object(rep.key("insertedContent"), f.fix.text);
        rep.close();
        s_ += ']';
        change.close();
        s_ += ']';
        fix.close();
        s_ += ']';
    }
    if (f.action || f.has_verb || f.masked) {
        vkc_json_object props(r.key("properties"), vkc_json_object::spaced);
        if (f.action) props.num("action", f.action);
        if (f.has_verb) props.text("verb", f.verb);
        if (f.masked) {
            if (f.masked_by)
                props.num("masked_by", f.masked_by);
            else
                props.null("masked_by");
        }
        props.close();
    }
    r.close();
    out_.put(s_);
}

void check_sarif_report::fail(std::string_view path, const std::string& error) {
    root_end();  // the root under way when the reading failed, with what it has
    if (!notifications_.empty()) notifications_ += ",\n";
    vkc_json_object n(notifications_, vkc_json_object::spaced);
    n.word("level", "error");
    text_object(n.key("message"), std::string(path) + ": " + error);
    n.key("locations") += '[';
    vkc_json_object loc(notifications_, vkc_json_object::spaced);
    vkc_json_object phys(loc.key("physicalLocation"), vkc_json_object::spaced);
    artifact(phys.key("artifactLocation"), vkc_sarif_uri(path));
    phys.close();
    loc.close();
    notifications_ += ']';
    n.close();
}

void check_sarif_report::finish() {
    root_end();
    s_ = "],\n\"invocations\": [";
    vkc_json_object inv(s_, vkc_json_object::spaced);
    inv.flag("executionSuccessful", notifications_.empty());
    if (!notifications_.empty()) inv.next_line().key("toolExecutionNotifications").append("[\n" + notifications_ + "]");
    inv.close();
    s_ += "]}]}\n";
    out_.put(s_);
}
