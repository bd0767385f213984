// The notifications that keep the documents: opened, changed (all of a
// change's entries or none), saved, closed, and files changed beside them.
#include <cstring>
#include <set>
#include <string>

#include "lsp/vkc_lsp_server.h"
#include "lsp/vkc_lsp_uri.h"
#include "platform.h"

using json = nlohmann::json;

namespace {

// The name a document is checked under (lsp_uri_path), against the working
// directory, where the editor runs the server (and the author rirevov).
std::string uri_path(const std::string& uri) { return lsp_uri_path(uri, plat_cwd()); }

// The directory part of a document's name ("" for one in the working
// directory).
std::string folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The name rules of every open document in `dir` judged again.
void judge_folder(lsp_server& s, const std::string& dir) {
    for (auto& [uri, d] : s.docs())
        if (folder(d.path) == dir) s.judge(d);
}

// One entry of a didChange, read whole before any is applied.
struct edit {
    bool full;
    lsp_pos from, to;
    json* text;
};

lsp_pos position(const json& p) { return {lsp_number_member(p, "line"), lsp_number_member(p, "character")}; }

}  // namespace

void lsp_on_did_open(lsp_server& s, lsp_call& c) {
    lsp_member(c.params, "textDocument");
    json& td = c.params["textDocument"];
    const std::string uri = lsp_string_member(td, "uri");
    const int64_t version = lsp_member(td, "version").get<int64_t>();
    lsp_string_member(td, "text");
    lsp_document& d = s.docs()[uri];
    d = lsp_document{};
    d.uri = uri;
    d.path = uri_path(uri);
    d.version = version;
    d.text.assign(std::move(td["text"].get_ref<std::string&>()));
    d.dirty_since = lsp_clock::now();
    s.judge(d);
}

void lsp_on_did_change(lsp_server& s, lsp_call& c) {
    const json& td = lsp_member(c.params, "textDocument");
    lsp_document* d = s.find(c.params);
    if (!d) throw lsp_bad_params{"the document is not open"};
    const int64_t version = lsp_member(td, "version").get<int64_t>();
    if (version <= d->version) {
        // A change that comes after a newer one: applying it would build a
        // text the editor never had.
        s.log("didChange: version " + std::to_string(version) + " of " + d->uri + " after version " +
              std::to_string(d->version) + "; ignored");
        return;
    }
    lsp_member(c.params, "contentChanges");
    json& changes = c.params["contentChanges"];
    if (!changes.is_array()) throw lsp_bad_params{"\"contentChanges\" is not an array"};
    // Every entry read first: one that cannot be applied leaves the text
    // and its version as they were, so that the client's retry does not
    // apply the others twice. A range that ends before it starts is one
    // whatever the text, positions and offsets being in the same order.
    std::vector<edit> edits;
    edits.reserve(changes.size());
    for (json& e : changes) {
        lsp_string_member(e, "text");
        if (!e.contains("range")) {
            edits.push_back({true, {}, {}, &e["text"]});
            continue;
        }
        const json& r = e["range"];
        const lsp_pos from = position(lsp_member(r, "start")), to = position(lsp_member(r, "end"));
        if (to.line < from.line || (to.line == from.line && to.character < from.character))
            throw lsp_bad_params{"the range ends before it starts"};
        edits.push_back({false, from, to, &e["text"]});
    }
    try {
        for (const edit& e : edits) {
            if (e.full) {
                d->text.assign(std::move(e.text->get_ref<std::string&>()));
                continue;
            }
            const lsp_encoding enc = s.enc();
            d->text.replace(d->text.offset(e.from, enc), d->text.offset(e.to, enc), e.text->get_ref<const std::string&>());
        }
    } catch (const std::bad_alloc&) {
        // Half applied: the text is no longer the editor's. It is let go
        // (requests on it are refused until the editor opens it again).
        const std::string uri = d->uri;
        s.docs().erase(uri);
        s.log("didChange: out of memory applying the change to " + uri + "; the document is closed");
        return;
    }
    d->version = version;
    if (!d->dirty) d->dirty_since = lsp_clock::now();
    d->dirty = true;
}

void lsp_on_did_close(lsp_server& s, lsp_call& c) {
    const std::string& uri = lsp_string_member(lsp_member(c.params, "textDocument"), "uri");
    if (s.docs().erase(uri))
        s.send(lsp_notification("textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}}));
}

void lsp_on_did_save(lsp_server& s, lsp_call& c) {
    // The name rules may judge differently once the file exists, and so for
    // the other documents beside it.
    if (lsp_document* d = s.find(c.params)) judge_folder(s, folder(d->path));
}

void lsp_on_watched_files(lsp_server& s, lsp_call& c) {
    const json& changes = lsp_member(c.params, "changes");
    if (!changes.is_array()) throw lsp_bad_params{"\"changes\" is not an array"};
    std::set<std::string> folders;
    for (const json& e : changes) folders.insert(folder(uri_path(lsp_string_member(e, "uri"))));
    for (const std::string& f : folders) judge_folder(s, f);
}
