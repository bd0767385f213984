#include "lsp/vkc_lsp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/vkc_check.h"
#include "check/vkc_check_codes.h"
#include "lsp/vkc_lsp_roles.h"
#include "lsp/vkc_lsp_text.h"
#include "lsp/vkc_lsp_wire.h"
#include "platform.h"
#include "vkc_file.h"

namespace {

using json = nlohmann::json;

// Where vkctool(1) describes the finding codes: the codeDescription of
// every diagnostic.
constexpr const char* codes_uri = "man:vkctool(1)";

struct document {
    std::string uri;
    std::string path;  // the name the check judges (the file's own path)
    int64_t version = 0;
    lsp_text text;
    bool dirty = true;  // changed since its last whole check
    bool published = false;
    lsp_checked last;
};

// A check's findings, kept; it stops when a message is waiting (asked at
// most once a millisecond, so that a check with many findings pays little
// for asking).
class keeping_sink final : public check_sink {
   public:
    keeping_sink(lsp_checked& r, lsp_io* io) : r_(r), io_(io) {}
    void begin(const check_head& head) override { r_.head = head; }
    void finding(const check_finding& f) override { r_.findings.push_back(f); }
    void end(const check_tail& tail) override {
        r_.tail = tail;
        ended_ = true;
    }
    bool stopped() const override {
        if (interrupted_ || ended_ || !io_) return interrupted_;
        const auto now = std::chrono::steady_clock::now();
        if (now - asked_ < std::chrono::milliseconds(1)) return false;
        asked_ = now;
        interrupted_ = io_->waiting();
        return interrupted_;
    }
    bool ended() const { return ended_; }

   private:
    lsp_checked& r_;
    lsp_io* io_;
    bool ended_ = false;
    mutable bool interrupted_ = false;
    mutable std::chrono::steady_clock::time_point asked_{};
};

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name a document is checked under: the path its file URI names
// (percent-decoded), relative to the working directory when it lies under
// it; for another scheme, its last segment, judged as a name in the working
// directory.
std::string uri_path(const std::string& uri) {
    std::string s = uri;
    const bool file = s.rfind("file://", 0) == 0;
    if (file) {
        s.erase(0, 7);
        if (!s.empty() && s[0] != '/') s.erase(0, s.find('/'));  // file://host/path
    } else {
        s.erase(0, s.find_last_of("/:") + 1);
    }
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    if (out.empty()) out = "untitled.act";
    // Under the working directory (where the editor runs the server, and
    // the author rirevov), the name rirevov is given there: an absolute name
    // would have its "." in a directory part end the name.
    if (const std::string cwd = file ? plat_cwd() : ""; !cwd.empty()) {
        if (cwd != "/" && out.size() > cwd.size() + 1 && out.compare(0, cwd.size(), cwd) == 0 &&
            out[cwd.size()] == '/')
            out.erase(0, cwd.size() + 1);
    }
    return out;
}

// Thrown for params that do not have the shape a method needs.
struct bad_params {
    std::string why;
};

const json& member(const json& o, const char* name) {
    if (!o.is_object() || !o.contains(name)) throw bad_params{std::string("\"") + name + "\" is missing"};
    return o[name];
}
const std::string& string_member(const json& o, const char* name) {
    const json& v = member(o, name);
    if (!v.is_string()) throw bad_params{std::string("\"") + name + "\" is not a string"};
    return v.get_ref<const std::string&>();
}
uint64_t number_member(const json& o, const char* name) {
    const json& v = member(o, name);
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
        throw bad_params{std::string("\"") + name + "\" is not a number at or above 0"};
    return v.get<uint64_t>();
}

class server {
   public:
    explicit server(lsp_io& io) : io_(io) {}

    int serve() {
        std::vector<char> buf(1 << 16);
        std::string body;
        for (;;) {
            for (;;) {
                const lsp_framer::got g = framer_.next(body);
                if (g == lsp_framer::got::nothing) break;
                if (g == lsp_framer::got::broken)
                    send(lsp_error(nullptr, lsp_err::parse_error, "malformed header: " + body));
                else
                    handle(body);
                // A document's body is not kept for the next message.
                if (body.capacity() > (size_t{1} << 20)) std::string().swap(body);
                body.clear();
                if (exit_) return shutdown_ ? 0 : 1;
            }
            if (gone_) return 1;
            if (answer_deferred()) continue;
            // The document a deferred request waits for first, then any
            // other that changed. A check stopped by a message goes on to
            // read it.
            document* d = deferred_.empty() ? dirty() : find_uri(deferred_.front().uri);
            if (d && !io_.waiting() && check(*d, true)) continue;
            const long n = io_.read(buf.data(), buf.size());
            if (n <= 0) return 1;  // the client went without `exit`
            framer_.feed(buf.data(), static_cast<size_t>(n));
        }
    }

   private:
    lsp_io& io_;
    lsp_framer framer_;
    bool initialized_ = false;
    bool shutdown_ = false;
    bool exit_ = false;
    bool gone_ = false;  // a write failed: the client is gone
    lsp_encoding enc_ = lsp_encoding::utf16;
    std::map<std::string, document> docs_;
    // Requests on a document whose check has not run since it changed, in
    // the order they came: answered once it has, unless cancelled first.
    struct deferred {
        json id;
        std::string method;
        json params;
        std::string uri;
    };
    std::deque<deferred> deferred_;

    void send(const json& j) {
        if (gone_) return;
        if (!io_.write(lsp_frame(lsp_dump(j)))) gone_ = true;
    }

    void log(const std::string& text) {
        send(lsp_notification("window/logMessage", {{"type", 2}, {"message", text}}));
    }

    document* dirty() {
        for (auto& [uri, d] : docs_)
            if (d.dirty) return &d;
        return nullptr;
    }

    void handle(const std::string& body) {
        json m = lsp_parse(body);
        if (m.is_discarded()) {
            send(lsp_error(nullptr, lsp_err::parse_error, "the message is not JSON"));
            return;
        }
        if (!m.is_object() || !m.contains("method") || !m["method"].is_string()) {
            // A response to a request of ours (we send none) is let pass.
            if (m.is_object() && m.contains("id") && (m.contains("result") || m.contains("error"))) return;
            const json id = m.is_object() && m.contains("id") ? m["id"] : json(nullptr);
            send(lsp_error(id, lsp_err::invalid_request, "not a request or a notification"));
            return;
        }
        const std::string method = m["method"].get<std::string>();
        const bool is_request = m.contains("id");
        const json id = is_request ? m["id"] : json(nullptr);
        if (is_request && !id.is_string() && !id.is_number_integer()) {
            send(lsp_error(nullptr, lsp_err::invalid_request, "the id is neither a number nor a string"));
            return;
        }
        json params = m.contains("params") ? std::move(m["params"]) : json(nullptr);
        m = nullptr;
        guarded(is_request, id, method, [&] {
            if (is_request)
                request(id, method, params);
            else
                notification(method, params);
        });
    }

    // Runs `f`, answering a request whose params it cannot use with an
    // error (a notification's are logged).
    template <typename F>
    void guarded(bool is_request, const json& id, const std::string& method, F f) {
        try {
            f();
        } catch (const bad_params& e) {
            if (is_request) send(lsp_error(id, lsp_err::invalid_params, method + ": " + e.why));
            else log(method + ": " + e.why);
        } catch (const json::exception& e) {
            if (is_request) send(lsp_error(id, lsp_err::invalid_params, method + ": " + e.what()));
            else log(method + ": " + e.what());
        } catch (const std::bad_alloc&) {
            if (is_request) send(lsp_error(id, lsp_err::internal_error, method + ": out of memory"));
            else log(method + ": out of memory");
        }
    }

    void request(const json& id, const std::string& method, json& params) {
        if (method == "initialize") {
            if (initialized_) {
                send(lsp_error(id, lsp_err::invalid_request, "initialize was already received"));
                return;
            }
            send(lsp_result(id, initialize(params)));
            initialized_ = true;
            return;
        }
        if (!initialized_) {
            send(lsp_error(id, lsp_err::server_not_initialized, "the server is not initialized"));
            return;
        }
        if (shutdown_) {
            send(lsp_error(id, lsp_err::invalid_request, "the server is shutting down"));
            return;
        }
        if (method == "shutdown") {
            // What was asked before is answered before.
            while (!deferred_.empty()) answer_front();
            shutdown_ = true;
            send(lsp_result(id, nullptr));
            return;
        }
        if (!on_document(method)) {
            send(lsp_error(id, lsp_err::method_not_found, "unknown method " + method));
            return;
        }
        const document& d = known(params);
        // A document that changed is checked first, between messages: a
        // newer change or a cancellation can come meanwhile. Later requests
        // wait behind it, so that all are answered in order.
        if (d.dirty || !deferred_.empty()) {
            deferred_.push_back({id, method, std::move(params), d.uri});
            return;
        }
        answer(id, method, params);
    }

    // The requests about a document's check.
    static bool on_document(const std::string& method) {
        return method == "textDocument/codeAction" || method == "textDocument/documentSymbol" ||
               method == "textDocument/foldingRange" || method == "textDocument/hover" ||
               method == "textDocument/semanticTokens/full" || method == "textDocument/semanticTokens/range";
    }

    void answer(const json& id, const std::string& method, const json& params) {
        if (method == "textDocument/codeAction") {
            send(lsp_result(id, code_actions(params)));
        } else if (method == "textDocument/documentSymbol") {
            send(lsp_result(id, symbols(params)));
        } else if (method == "textDocument/foldingRange") {
            send(lsp_result(id, folding(params)));
        } else if (method == "textDocument/hover") {
            send(lsp_result(id, hover(params)));
        } else if (method == "textDocument/semanticTokens/full") {
            send(lsp_result(id, tokens(params, false)));
        } else {
            send(lsp_result(id, tokens(params, true)));
        }
    }

    // Answers the first deferred request (checking its document first if
    // it still changed since) and lets it go.
    void answer_front() {
        deferred r = std::move(deferred_.front());
        deferred_.pop_front();
        guarded(true, r.id, r.method, [&] { answer(r.id, r.method, r.params); });
    }

    // Answers the deferred requests whose documents are checked (or closed):
    // true when it answered one.
    bool answer_deferred() {
        bool any = false;
        while (!deferred_.empty()) {
            const document* d = find_uri(deferred_.front().uri);
            if (d && d->dirty) break;
            answer_front();
            any = true;
        }
        return any;
    }

    // $/cancelRequest: a request still waiting is answered RequestCancelled;
    // one already answered is let be.
    void cancel(const json& params) {
        const json& id = member(params, "id");
        for (auto it = deferred_.begin(); it != deferred_.end(); ++it)
            if (it->id == id) {
                send(lsp_error(id, lsp_err::request_cancelled, it->method + ": cancelled"));
                deferred_.erase(it);
                return;
            }
    }

    void notification(const std::string& method, json& params) {
        if (method == "exit") {
            exit_ = true;
            return;
        }
        if (!initialized_ || shutdown_) return;  // dropped, as the protocol asks
        if (method == "textDocument/didOpen") {
            member(params, "textDocument");
            json& td = params["textDocument"];
            const std::string uri = string_member(td, "uri");
            const int64_t version = member(td, "version").get<int64_t>();
            string_member(td, "text");
            document& d = docs_[uri];
            d = document{};
            d.uri = uri;
            d.path = uri_path(uri);
            d.version = version;
            d.text.assign(std::move(td["text"].get_ref<std::string&>()));
        } else if (method == "textDocument/didChange") {
            change(params);
        } else if (method == "textDocument/didClose") {
            const std::string& uri = string_member(member(params, "textDocument"), "uri");
            if (docs_.erase(uri))
                send(lsp_notification("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}}));
        } else if (method == "textDocument/didSave") {
            // The name rules may judge differently once the file exists.
            if (document* d = find(params)) d->dirty = true;
        } else if (method == "$/cancelRequest") {
            cancel(params);
        }
        // initialized and notifications not known are let pass.
    }

    document* find(const json& params) {
        return find_uri(string_member(member(params, "textDocument"), "uri"));
    }

    document* find_uri(const std::string& uri) {
        auto it = docs_.find(uri);
        return it == docs_.end() ? nullptr : &it->second;
    }

    document& known(const json& params) {
        document* d = find(params);
        if (!d) throw bad_params{"the document is not open"};
        return *d;
    }

    json initialize(const json& params) {
        enc_ = lsp_encoding::utf16;
        if (params.is_object() && params.contains("capabilities")) {
            const json& c = params["capabilities"];
            if (c.is_object() && c.contains("general") && c["general"].is_object() &&
                c["general"].contains("positionEncodings") && c["general"]["positionEncodings"].is_array())
                for (const json& e : c["general"]["positionEncodings"])
                    if (e == "utf-8") enc_ = lsp_encoding::utf8;
        } else if (!params.is_object()) {
            throw bad_params{"the params are not an object"};
        }
        json caps = {
            {"positionEncoding", enc_ == lsp_encoding::utf8 ? "utf-8" : "utf-16"},
            {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
            {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
            {"documentSymbolProvider", true},
            {"foldingRangeProvider", true},
            {"hoverProvider", true},
            {"semanticTokensProvider",
             {{"legend", {{"tokenTypes", lsp_token_types()}, {"tokenModifiers", lsp_token_modifiers()}}},
              {"full", true},
              {"range", true}}},
        };
        return {{"capabilities", std::move(caps)}, {"serverInfo", {{"name", "vkctool"}, {"version", RIREVOV_VERSION}}}};
    }

    void change(json& params) {
        const json& td = member(params, "textDocument");
        document* d = find(params);
        if (!d) throw bad_params{"the document is not open"};
        const int64_t version = member(td, "version").get<int64_t>();
        if (version <= d->version) {
            // A change that comes after a newer one: applying it would
            // build a text the editor never had.
            log("didChange: version " + std::to_string(version) + " of " + d->uri + " after version " +
                std::to_string(d->version) + "; ignored");
            return;
        }
        member(params, "contentChanges");
        json& changes = params["contentChanges"];
        if (!changes.is_array()) throw bad_params{"\"contentChanges\" is not an array"};
        for (json& c : changes) {
            string_member(c, "text");
            json& text = c["text"];
            if (!c.contains("range")) {
                d->text.assign(std::move(text.get_ref<std::string&>()));
                continue;
            }
            const json& r = c["range"];
            const json& s = member(r, "start");
            const json& e = member(r, "end");
            const lsp_pos from{number_member(s, "line"), number_member(s, "character")};
            const lsp_pos to{number_member(e, "line"), number_member(e, "character")};
            const size_t a = d->text.offset(from, enc_), b = d->text.offset(to, enc_);
            if (b < a) throw bad_params{"the range ends before it starts"};
            d->text.replace(a, b, text.get_ref<const std::string&>());
        }
        d->version = version;
        d->dirty = true;
    }

    // Checks the document's text; with `interruptible`, stops when a
    // message arrives (the document stays dirty). True when it ran whole.
    bool check(document& d, bool interruptible) {
        lsp_checked r;
        keeping_sink sink(r, interruptible ? &io_ : nullptr);
        check_options opt;
        opt.stdin_name = d.path;
        const std::string_view bytes = d.text.bytes();
        opt.text = &bytes;
        try {
            vkc_check(d.path, sink, opt);
        } catch (const vkc_failure& e) {
            r.findings.clear();
            r.failure = e.what();
        }
        if (r.failure.empty() && !sink.ended()) return false;
        d.last = std::move(r);
        d.dirty = false;
        publish(d);
        return true;
    }

    // The document as last checked; checked first when it changed.
    const lsp_checked& current(document& d) {
        if (d.dirty) check(d, false);
        return d.last;
    }

    json range(const lsp_pos& a, const lsp_pos& b) const {
        return {{"start", {{"line", a.line}, {"character", a.character}}},
                {"end", {{"line", b.line}, {"character", b.character}}}};
    }

    json line_range(const document& d, uint64_t line) const {
        return range({line == 0 ? 0 : line - 1, 0}, d.text.line_end(line, enc_));
    }

    json finding_range(const document& d, const check_finding& f) const {
        if (f.line == 0) return line_range(d, 1);
        const lsp_pos a = d.text.at(f.line, f.column, enc_);
        lsp_pos b;
        if (f.end_line == 0 || f.end_column == 0)
            b = d.text.line_end(f.end_line == 0 ? f.line : f.end_line, enc_);
        else
            b = d.text.at(f.end_line, f.end_column, enc_);
        if (b.line < a.line || (b.line == a.line && b.character < a.character)) b = a;
        return range(a, b);
    }

    json diagnostic(const document& d, const check_finding& f) const {
        json g = {{"range", finding_range(d, f)},
                  {"severity", f.severity == check_severity::error ? 1 : 2},
                  {"code", f.code},
                  {"codeDescription", {{"href", codes_uri}}},
                  {"source", "vkctool"},
                  {"message", f.message}};
        json related = json::array();
        if (f.related_line != 0) {
            related.push_back(
                {{"location",
                  {{"uri", d.uri},
                   {"range", range({f.related_line - 1, 0}, d.text.line_end(f.related_end_line, enc_))}}},
                 {"message", check_code_related(f.id)}});
        }
        if (!related.empty()) g["relatedInformation"] = std::move(related);
        if (f.has_fix) g["data"] = {{"fix", true}};
        return g;
    }

    void publish(const document& d) {
        json diags = json::array();
        if (!d.last.failure.empty())
            diags.push_back({{"range", line_range(d, 1)},
                             {"severity", 1},
                             {"source", "vkctool"},
                             {"message", "cannot be checked: " + d.last.failure}});
        for (const check_finding& f : d.last.findings) diags.push_back(diagnostic(d, f));
        send(lsp_notification("textDocument/publishDiagnostics",
                              {{"uri", d.uri}, {"version", d.version}, {"diagnostics", std::move(diags)}}));
    }

    json code_actions(const json& params) {
        document& d = known(params);
        const json& r = member(params, "range");
        const uint64_t from = number_member(member(r, "start"), "line");
        const uint64_t to = number_member(member(r, "end"), "line");
        const lsp_checked& res = current(d);
        json actions = json::array();
        for (const check_finding& f : res.findings) {
            if (!f.has_fix) continue;
            // Findings on line 0 are shown on the first line.
            const uint64_t first = f.line == 0 ? 0 : f.line - 1;
            const uint64_t last = f.end_line == 0 ? first : f.end_line - 1;
            if (last < from || first > to) continue;
            const check_fix& x = f.fix;
            const lsp_pos a = d.text.at(x.line, x.column, enc_);
            const lsp_pos b = x.end_column == 0 ? d.text.line_end(x.end_line, enc_) : d.text.at(x.end_line, x.end_column, enc_);
            json edit = {{"range", range(a, b)}, {"newText", x.text}};
            actions.push_back({{"title", std::string("Fix ") + f.code + ": " + check_code_hint(f.id)},
                               {"kind", "quickfix"},
                               {"diagnostics", json::array({diagnostic(d, f)})},
                               {"edit", {{"changes", {{d.uri, json::array({std::move(edit)})}}}}}});
        }
        if (actions.size() == 1) actions[0]["isPreferred"] = true;
        return actions;
    }

    // The verb line of an action as written, without its line end.
    std::string_view written(const document& d, uint64_t line) const {
        std::string_view l = d.text.line(static_cast<size_t>(line - 1));
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        return l;
    }

    json symbols(const json& params) {
        document& d = known(params);
        const lsp_checked& res = current(d);
        json out = json::array();
        if (!res.failure.empty()) return out;
        if (res.head.config_read) {
            static const char* const names[] = {"list name", "MinSec", "MaxSec", "MinChan", "MaxChan"};
            const config_info& c = res.head.config;
            const std::string values[] = {std::string(c.Name, strnlen(c.Name, sizeof c.Name)),
                                          std::to_string(c.MinSec), std::to_string(c.MaxSec),
                                          std::to_string(c.MinChan), std::to_string(c.MaxChan)};
            json fields = json::array();
            for (uint64_t i = 0; i < config_lines; ++i)
                fields.push_back({{"name", names[i]},
                                  {"detail", values[i]},
                                  {"kind", 7},
                                  {"range", line_range(d, i + 1)},
                                  {"selectionRange", line_range(d, i + 1)}});
            json block = range({0, 0}, d.text.line_end(config_lines, enc_));
            out.push_back({{"name", "configuration"},
                           {"detail", values[0]},
                           {"kind", 2},
                           {"range", block},
                           {"selectionRange", line_range(d, 1)},
                           {"children", std::move(fields)}});
        }
        res.tail.each_action([&](uint32_t action, uint64_t first, uint64_t last, bool compiled, uint32_t slot) {
            std::string verb(first + 1 <= d.text.lines() ? written(d, first + 1) : std::string_view());
            if (verb.find_first_not_of(" \t") == std::string::npos) verb = "(no verb)";
            const std::string detail = "action #" + std::to_string(action) +
                                       (compiled ? ", slot " + std::to_string(slot) : std::string(", abandoned"));
            out.push_back({{"name", std::move(verb)},
                           {"detail", detail},
                           {"kind", 12},
                           {"range", range({first - 1, 0}, d.text.line_end(last, enc_))},
                           {"selectionRange", line_range(d, std::min(first + 1, last))}});
        });
        return out;
    }

    json hover(const json& params) {
        document& d = known(params);
        const uint64_t line = number_member(member(params, "position"), "line");
        const lsp_checked& res = current(d);
        if (!res.failure.empty()) return nullptr;
        const std::string text = lsp_hover(res, d.text, line + 1);
        if (text.empty()) return nullptr;
        return {{"contents", {{"kind", "plaintext"}, {"value", text}}}, {"range", line_range(d, line + 1)}};
    }

    json tokens(const json& params, bool ranged) {
        document& d = known(params);
        uint64_t from = 0, to = d.text.lines();
        if (ranged) {
            const json& r = member(params, "range");
            from = number_member(member(r, "start"), "line");
            to = number_member(member(r, "end"), "line") + 1;
        }
        const lsp_checked& res = current(d);
        if (!res.failure.empty()) return {{"data", json::array()}};
        return {{"data", lsp_tokens(res, d.text, enc_, from, to)}};
    }

    json folding(const json& params) {
        document& d = known(params);
        const lsp_checked& res = current(d);
        json out = json::array();
        if (!res.failure.empty()) return out;
        if (res.head.config_read) out.push_back({{"startLine", 0}, {"endLine", 4}});
        res.tail.each_action([&](uint32_t, uint64_t first, uint64_t last, bool, uint32_t) {
            if (last > first) out.push_back({{"startLine", first - 1}, {"endLine", last - 1}});
        });
        return out;
    }
};

// Standard input and output through the platform table.
class stdio final : public lsp_io {
   public:
    long read(char* buf, size_t n) override { return plat_input(buf, n); }
    bool waiting() override { return plat_input_waiting(); }
    bool write(std::string_view bytes) override {
        return plat_write_all(plat_stream::out, bytes.data(), bytes.size());
    }
};

}  // namespace

int vkc_lsp_serve(lsp_io& io) { return server(io).serve(); }

int vkc_lsp_main() {
    // A client that goes away makes a write fail, not end the server
    // mid-message.
    plat_keep_running_on_closed_pipe();
    stdio io;
    return vkc_lsp_serve(io);
}
