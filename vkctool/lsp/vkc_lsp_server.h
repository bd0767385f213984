// The parts of `vkctool lsp`'s server that its handlers share: the open
// documents, the table of methods, and what a handler is given. The loop
// and the table are in vkc_lsp.cpp, the document notifications in
// vkc_lsp_sync.cpp, the requests about a document's check and its
// diagnostics in vkc_lsp_answers.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/vkc_check.h"
#include "check/vkc_check_source.h"
#include "lsp/vkc_lsp.h"
#include "lsp/vkc_lsp_roles.h"
#include "lsp/vkc_lsp_stream.h"
#include "lsp/vkc_lsp_text.h"
#include "lsp/vkc_lsp_wire.h"

using lsp_clock = std::chrono::steady_clock;

// The findings with a certain fix a document's check keeps for its quick
// fixes; past them, a quick fix request checks the text again.
inline constexpr size_t lsp_fixes_kept = 256;
// The diagnostics of a check kept as they are made, to be sent once it
// ends; past them, they are counted, and made again by a second check as
// they are sent.
inline constexpr size_t lsp_diagnostics_kept = size_t{1} << 20;
// How long past the first change not yet checked a check may still be
// stopped by a message, besides the time its last whole check took: past
// it, the check runs to its end (a client that types faster than a check
// takes still sees diagnostics).
inline constexpr std::chrono::milliseconds lsp_patience{100};

// The roots whose line and code a document keeps (16 bytes each).
inline constexpr size_t lsp_root_codes_kept = 1 << 16;

struct lsp_document {
    std::string uri;
    std::string path;  // the name the check judges (the file's own path)
    int64_t version = 0;
    lsp_text text;
    // The name rules for `path` as last judged (or why the file cannot be
    // checked under that name).
    check_source judged;
    std::string judge_failure;
    bool dirty = true;                // changed since its last whole check
    lsp_clock::time_point dirty_since;  // the first change not yet checked
    lsp_clock::duration check_took{};  // the last whole check
    lsp_checked last;
    std::vector<check_finding> fixes;  // the last check's findings with a fix
    bool fixes_all = true;             // ... all of them
    // The line and code of each root of the last check, for the hover's
    // meaning of the codes on a line (at most lsp_root_codes_kept).
    std::vector<std::pair<uint64_t, check_code>> root_codes;
};

// Thrown for params that do not have the shape a method needs.
struct lsp_bad_params {
    std::string why;
};

const nlohmann::json& lsp_member(const nlohmann::json& o, const char* name);
const std::string& lsp_string_member(const nlohmann::json& o, const char* name);
uint64_t lsp_number_member(const nlohmann::json& o, const char* name);

class lsp_server;

// What a handler is given: the request's id (null for a notification), its
// params, and for a method on a document's check, the document, checked.
struct lsp_call {
    const nlohmann::json& id;
    nlohmann::json& params;
    lsp_document* doc = nullptr;
};

struct lsp_method {
    const char* name;
    bool request;  // else a notification
    // It is about a document's check: the document is found (an error when
    // it is not open) and checked first when it changed, and a request
    // waits for that check between messages.
    bool on_check;
    // For such a request, the result when the document cannot be checked.
    const char* unchecked_result;
    void (*handler)(lsp_server& s, lsp_call& c);
};

// The method named, or null.
const lsp_method* lsp_find_method(const std::string& name);

// The handlers (vkc_lsp_sync.cpp, vkc_lsp_answers.cpp, vkc_lsp.cpp).
void lsp_on_did_open(lsp_server& s, lsp_call& c);
void lsp_on_did_change(lsp_server& s, lsp_call& c);
void lsp_on_did_close(lsp_server& s, lsp_call& c);
void lsp_on_did_save(lsp_server& s, lsp_call& c);
void lsp_on_watched_files(lsp_server& s, lsp_call& c);
void lsp_on_code_action(lsp_server& s, lsp_call& c);
void lsp_on_document_symbol(lsp_server& s, lsp_call& c);
void lsp_on_folding_range(lsp_server& s, lsp_call& c);
void lsp_on_hover(lsp_server& s, lsp_call& c);
void lsp_on_tokens_full(lsp_server& s, lsp_call& c);
void lsp_on_tokens_range(lsp_server& s, lsp_call& c);

class lsp_server {
   public:
    explicit lsp_server(lsp_io& io) : io_(io) {}
    int serve();

    lsp_io& io() { return io_; }
    lsp_encoding enc() const { return enc_; }
    std::map<std::string, lsp_document>& docs() { return docs_; }
    lsp_document* find_uri(const std::string& uri);
    lsp_document* find(const nlohmann::json& params);

    void send(const nlohmann::json& j);
    // Sends a response whose result `result` writes, streamed.
    void send_result(const nlohmann::json& id, const std::function<void(lsp_json&)>& result);
    void log(const std::string& text);
    bool gone() const { return gone_; }
    bool shut_down() const { return shutdown_; }

    // The name rules of the document judged again, from the file system.
    void judge(lsp_document& d);
    // Checks the document's text and publishes its diagnostics; with
    // `interruptible`, stops when a message arrives (the document stays
    // dirty). True when it ran whole.
    bool check(lsp_document& d, bool interruptible);
    // A check of the document as it is (not interruptible), its findings
    // to `sink`: for a second look at what the last check found.
    void recheck(lsp_document& d, check_sink& sink);

    // The protocol's handlers of the lifecycle.
    void initialize(lsp_call& c);
    void initialized(lsp_call& c);
    void shutdown(lsp_call& c);
    void exit(lsp_call& c);
    void cancel(lsp_call& c);

   private:
    lsp_io& io_;
    lsp_framer framer_;
    bool initialized_ = false;
    bool shutdown_ = false;
    bool exit_ = false;
    bool gone_ = false;  // a write failed: the client is gone
    bool watch_ = false;  // the client can tell of changed files
    lsp_encoding enc_ = lsp_encoding::utf16;
    std::map<std::string, lsp_document> docs_;
    // Requests that wait, in the order they came: behind a document's
    // check, or behind a request that waits. Answered once their turn
    // comes, unless cancelled first.
    struct waiting {
        nlohmann::json id;
        std::string method;
        nlohmann::json params;
        std::string uri;  // the document it waits for ("" none)
    };
    std::deque<waiting> waiting_;

    lsp_document* dirty();
    bool overdue(const lsp_document& d) const;
    void handle(const std::string& body);
    void request(const nlohmann::json& id, const std::string& method, nlohmann::json& params);
    void answer(const nlohmann::json& id, const std::string& method, nlohmann::json& params);
    void answer_front();
    bool answer_waiting();
    // Runs `f`, answering a request whose params it cannot use with an
    // error (a notification's are logged); so is a lack of memory.
    void guarded(bool is_request, const nlohmann::json& id, const std::string& method, const std::function<void()>& f);
};
