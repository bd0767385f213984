#include "lsp/vkc_lsp.h"

#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lsp/vkc_lsp_server.h"
#include "platform.h"

using json = nlohmann::json;

namespace {

void life_initialize(lsp_server& s, lsp_call& c) { s.initialize(c); }
void life_initialized(lsp_server& s, lsp_call& c) { s.initialized(c); }
void life_shutdown(lsp_server& s, lsp_call& c) { s.shutdown(c); }
void life_exit(lsp_server& s, lsp_call& c) { s.exit(c); }
void life_cancel(lsp_server& s, lsp_call& c) { s.cancel(c); }

// Every method the server knows; a request of another is answered
// MethodNotFound, a notification of another let pass.
const lsp_method methods[] = {
    {"initialize", true, false, nullptr, life_initialize},
    {"initialized", false, false, nullptr, life_initialized},
    {"shutdown", true, false, nullptr, life_shutdown},
    {"exit", false, false, nullptr, life_exit},
    {"$/cancelRequest", false, false, nullptr, life_cancel},
    {"textDocument/didOpen", false, false, nullptr, lsp_on_did_open},
    {"textDocument/didChange", false, false, nullptr, lsp_on_did_change},
    {"textDocument/didClose", false, false, nullptr, lsp_on_did_close},
    {"textDocument/didSave", false, false, nullptr, lsp_on_did_save},
    {"workspace/didChangeWatchedFiles", false, false, nullptr, lsp_on_watched_files},
    {"textDocument/codeAction", true, true, "[]", lsp_on_code_action},
    {"textDocument/documentSymbol", true, true, "[]", lsp_on_document_symbol},
    {"textDocument/foldingRange", true, true, "[]", lsp_on_folding_range},
    {"textDocument/hover", true, true, "null", lsp_on_hover},
    {"textDocument/semanticTokens/full", true, true, "{\"data\":[]}", lsp_on_tokens_full},
    {"textDocument/semanticTokens/range", true, true, "{\"data\":[]}", lsp_on_tokens_range},
};

}  // namespace

const lsp_method* lsp_find_method(const std::string& name) {
    for (const lsp_method& m : methods)
        if (name == m.name) return &m;
    return nullptr;
}

const json& lsp_member(const json& o, const char* name) {
    if (!o.is_object() || !o.contains(name)) throw lsp_bad_params{std::string("\"") + name + "\" is missing"};
    return o[name];
}
const std::string& lsp_string_member(const json& o, const char* name) {
    const json& v = lsp_member(o, name);
    if (!v.is_string()) throw lsp_bad_params{std::string("\"") + name + "\" is not a string"};
    return v.get_ref<const std::string&>();
}
uint64_t lsp_number_member(const json& o, const char* name) {
    const json& v = lsp_member(o, name);
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
        throw lsp_bad_params{std::string("\"") + name + "\" is not a number at or above 0"};
    return v.get<uint64_t>();
}

int lsp_server::serve() {
    std::vector<char> buf(1 << 16);
    std::string body;
    for (;;) {
        for (;;) {
            lsp_framer::got g;
            try {
                g = framer_.next(body);
                if (g == lsp_framer::got::nothing) break;
                if (g == lsp_framer::got::broken)
                    send(lsp_error(nullptr, lsp_err::parse_error, "malformed header: " + body));
                else if (g == lsp_framer::got::dropped)
                    send(lsp_error(nullptr, lsp_err::internal_error, body));
                else
                    handle(body);
            } catch (const std::bad_alloc&) {
                send(lsp_error(nullptr, lsp_err::internal_error, "out of memory reading a message"));
            }
            // A document's body is not kept for the next message.
            if (body.capacity() > (size_t{1} << 20)) std::string().swap(body);
            body.clear();
            if (exit_) return shutdown_ ? 0 : 1;
        }
        if (gone_) return 1;
        if (answer_waiting()) continue;
        // The document a waiting request waits for first, then any other
        // that changed. A check stopped by a message goes on to read it;
        // one overdue runs to its end. None after shutdown.
        lsp_document* d = nullptr;
        if (!shutdown_) d = waiting_.empty() ? dirty() : find_uri(waiting_.front().uri);
        if (d && d->dirty && (overdue(*d) || !io_.waiting()) && check(*d, !overdue(*d))) continue;
        const long n = io_.read(buf.data(), buf.size());
        if (n <= 0) return 1;  // the client went without `exit`
        try {
            framer_.feed(buf.data(), static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            send(lsp_error(nullptr, lsp_err::internal_error, "out of memory reading a message"));
        }
    }
}

lsp_document* lsp_server::dirty() {
    for (auto& [uri, d] : docs_)
        if (d.dirty) return &d;
    return nullptr;
}

bool lsp_server::overdue(const lsp_document& d) const {
    return lsp_clock::now() - d.dirty_since >= lsp_patience + d.check_took;
}

lsp_document* lsp_server::find_uri(const std::string& uri) {
    auto it = docs_.find(uri);
    return it == docs_.end() ? nullptr : &it->second;
}

lsp_document* lsp_server::find(const json& params) {
    return find_uri(lsp_string_member(lsp_member(params, "textDocument"), "uri"));
}

void lsp_server::send(const json& j) {
    if (gone_) return;
    if (!io_.write(lsp_frame(lsp_dump(j)))) gone_ = true;
}

void lsp_server::send_result(const json& id, const std::function<void(lsp_json&)>& result) {
    if (gone_) return;
    const std::string head = "{\"jsonrpc\":\"2.0\",\"id\":" + lsp_dump(id) + ",\"result\":";
    if (!lsp_send_streamed(io_, [&](lsp_json& w) {
            w.raw(head);
            result(w);
            w.raw("}");
        }))
        gone_ = true;
}

void lsp_server::log(const std::string& text) {
    send(lsp_notification("window/logMessage", {{"type", 2}, {"message", text}}));
}

void lsp_server::guarded(bool is_request, const json& id, const std::string& method, const std::function<void()>& f) {
    std::string why;
    int code = lsp_err::invalid_params;
    try {
        f();
        return;
    } catch (const lsp_bad_params& e) {
        why = e.why;
    } catch (const json::exception& e) {
        why = e.what();
    } catch (const std::bad_alloc&) {
        why = "out of memory";
        code = lsp_err::internal_error;
    }
    if (is_request) send(lsp_error(id, code, method + ": " + why));
    else log(method + ": " + why);
}

void lsp_server::handle(const std::string& body) {
    std::string why;
    json m = lsp_parse(body, &why);
    if (m.is_discarded()) {
        send(lsp_error(nullptr, lsp_err::parse_error, why));
        return;
    }
    // The id is used only when it is a number or a string: nothing read
    // from the client is copied whole.
    const auto usable_id = [&m] {
        const json& id = m["id"];
        return id.is_string() || id.is_number_integer() ? id : json(nullptr);
    };
    if (!m.is_object() || !m.contains("method") || !m["method"].is_string()) {
        // A response to a request of ours is let pass.
        if (m.is_object() && m.contains("id") && (m.contains("result") || m.contains("error"))) return;
        send(lsp_error(m.is_object() && m.contains("id") ? usable_id() : json(nullptr), lsp_err::invalid_request,
                       "not a request or a notification"));
        return;
    }
    const std::string method = m["method"].get<std::string>();
    const bool is_request = m.contains("id");
    const json id = is_request ? usable_id() : json(nullptr);
    if (is_request && id.is_null()) {
        send(lsp_error(nullptr, lsp_err::invalid_request, "the id is neither a number nor a string"));
        return;
    }
    json params = m.contains("params") ? std::move(m["params"]) : json(nullptr);
    m = nullptr;
    if (is_request) {
        request(id, method, params);
        return;
    }
    const lsp_method* e = lsp_find_method(method);
    if (!e || e->request) return;  // notifications not known are let pass
    if (e->handler != life_exit && (!initialized_ || shutdown_)) return;  // dropped, as the protocol asks
    lsp_call c{id, params};
    guarded(false, id, method, [&] { e->handler(*this, c); });
}

void lsp_server::request(const json& id, const std::string& method, json& params) {
    if (method != "initialize" && !initialized_) {
        send(lsp_error(id, lsp_err::server_not_initialized, "the server is not initialized"));
        return;
    }
    if (shutdown_) {
        send(lsp_error(id, lsp_err::invalid_request, "the server is shutting down"));
        return;
    }
    const lsp_method* e = lsp_find_method(method);
    // Answered in the order they come: behind the requests waiting (shutdown
    // answers them first), and behind the check of the document it is about.
    std::string uri;
    if (e && e->on_check) try {
            uri = lsp_string_member(lsp_member(params, "textDocument"), "uri");
        } catch (const lsp_bad_params&) {
        }
    const lsp_document* d = uri.empty() ? nullptr : find_uri(uri);
    if ((!waiting_.empty() && e && e->handler != life_shutdown) || (!e && !waiting_.empty()) || (d && d->dirty)) {
        waiting_.push_back({id, method, std::move(params), d ? uri : std::string()});
        return;
    }
    answer(id, method, params);
}

void lsp_server::answer(const json& id, const std::string& method, json& params) {
    const lsp_method* e = lsp_find_method(method);
    if (!e || !e->request) {
        send(lsp_error(id, lsp_err::method_not_found, "unknown method " + method));
        return;
    }
    guarded(true, id, method, [&] {
        lsp_call c{id, params};
        if (e->on_check) {
            // The preamble of every request about a document's check.
            c.doc = find(params);
            if (!c.doc) throw lsp_bad_params{"the document is not open"};
            if (c.doc->dirty) check(*c.doc, false);
            if (!c.doc->last.failure.empty()) {
                send_result(id, [&](lsp_json& w) { w.raw(e->unchecked_result); });
                return;
            }
        }
        e->handler(*this, c);
    });
}

void lsp_server::answer_front() {
    waiting r = std::move(waiting_.front());
    waiting_.pop_front();
    answer(r.id, r.method, r.params);
}

bool lsp_server::answer_waiting() {
    bool any = false;
    while (!waiting_.empty()) {
        const lsp_document* d = waiting_.front().uri.empty() ? nullptr : find_uri(waiting_.front().uri);
        if (d && d->dirty) break;
        answer_front();
        any = true;
    }
    return any;
}

void lsp_server::initialize(lsp_call& c) {
    if (initialized_) {
        send(lsp_error(c.id, lsp_err::invalid_request, "initialize was already received"));
        return;
    }
    const json& params = c.params;
    enc_ = lsp_encoding::utf16;
    if (!params.is_object()) throw lsp_bad_params{"the params are not an object"};
    if (params.contains("capabilities") && params["capabilities"].is_object()) {
        const json& caps = params["capabilities"];
        const json* g = caps.contains("general") ? &caps["general"] : nullptr;
        if (g && g->is_object() && g->contains("positionEncodings") && (*g)["positionEncodings"].is_array())
            for (const json& e : (*g)["positionEncodings"])
                if (e == "utf-8") enc_ = lsp_encoding::utf8;
        const json* w = caps.contains("workspace") ? &caps["workspace"] : nullptr;
        watch_ = w && w->is_object() && w->contains("didChangeWatchedFiles") &&
                 (*w)["didChangeWatchedFiles"].is_object() &&
                 (*w)["didChangeWatchedFiles"].value("dynamicRegistration", false) == true;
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
    send(lsp_result(c.id, {{"capabilities", std::move(caps)},
                           {"serverInfo", {{"name", "vkctool"}, {"version", RIREVOV_VERSION}}}}));
    initialized_ = true;
}

void lsp_server::initialized(lsp_call&) {
    // A client that can tell of files changed in the folder is asked to:
    // the name rules of a document depend on the files beside it.
    if (!watch_) return;
    send({{"jsonrpc", "2.0"},
          {"id", "vkctool-watch"},
          {"method", "client/registerCapability"},
          {"params",
           {{"registrations",
             {{{"id", "vkctool-watch"},
               {"method", "workspace/didChangeWatchedFiles"},
               {"registerOptions", {{"watchers", {{{"globPattern", "**/*"}}}}}}}}}}}});
}

void lsp_server::shutdown(lsp_call& c) {
    // What was asked before is answered before.
    while (!waiting_.empty()) answer_front();
    shutdown_ = true;
    send(lsp_result(c.id, nullptr));
}

void lsp_server::exit(lsp_call&) { exit_ = true; }

// $/cancelRequest: a request still waiting is answered RequestCancelled;
// one already answered is let be.
void lsp_server::cancel(lsp_call& c) {
    const json& id = lsp_member(c.params, "id");
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (it->id == id) {
            send(lsp_error(id, lsp_err::request_cancelled, it->method + ": cancelled"));
            waiting_.erase(it);
            return;
        }
}

namespace {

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

int vkc_lsp_serve(lsp_io& io) { return lsp_server(io).serve(); }

int vkc_lsp_main() {
    // A client that goes away makes a write fail, not end the server
    // mid-message.
    plat_keep_running_on_closed_pipe();
    stdio io;
    return vkc_lsp_serve(io);
}
