// Fuzz target: vkctool lsp's message handling. The input is what a client
// sends (framed messages, or anything), read by the server in pieces whose
// sizes come from the input, in an isolated in-memory directory
// (src/memdir.h; each check reads its document through an overlay on it).
// Whatever comes, the server ends with status 0 or 1 and writes only whole
// frames whose bodies are JSON-RPC 2.0 responses or notifications, and
// answers each request at most once, in the order the requests came.
// Whether more input waits is taken from the input too, so that checks run
// to their end between messages (requests then wait for them, and are
// cancelled while they do) as well as being stopped by a message. (A
// request still waiting for its check when the input ends is not answered:
// the client is gone.)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "lsp/vkc_lsp.h"
#include "lsp/vkc_lsp_wire.h"
#include "memdir.h"
#include "model.h"

namespace {

class piecewise final : public lsp_io {
   public:
    piecewise(const uint8_t* data, size_t size, uint32_t seed) : data_(data), size_(size), seed_(seed) {}
    std::string out;
    long read(char* buf, size_t n) override {
        if (pos_ >= size_) return 0;
        seed_ = seed_ * 1103515245u + 12345u;
        const size_t k = std::min({n, size_ - pos_, size_t{1} + (seed_ >> 16) % 97});
        std::memcpy(buf, data_ + pos_, k);
        pos_ += k;
        return static_cast<long>(k);
    }
    // Whether more input waits, while some remains, from the same sequence
    // as the piece sizes (so from the input): mostly not, so that checks run
    // to their end between messages and requests wait for them, and now and
    // then so, so that a check stops for a message and starts again.
    bool waiting() override {
        if (pos_ >= size_) return false;
        seed_ = seed_ * 1103515245u + 12345u;
        return (seed_ >> 16) % 4 == 0;
    }
    bool write(std::string_view b) override {
        out.append(b);
        return true;
    }

   private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t seed_;
};

// The ids of the requests in `bytes`, in the order they come (those that
// are not JSON, have no method or no id are left out), and how often each
// id came in any message (an invalid request's is answered too).
struct requests {
    std::vector<std::string> ids;
    std::map<std::string, int> seen;
};

requests requests_in(const uint8_t* data, size_t size) {
    requests r;
    lsp_framer f;
    f.feed(reinterpret_cast<const char*>(data), size);
    std::string body;
    lsp_framer::got g;
    while ((g = f.next(body)) != lsp_framer::got::nothing) {
        if (g != lsp_framer::got::message) continue;
        const nlohmann::json m = nlohmann::json::parse(body, nullptr, false);
        if (m.is_discarded() || !m.is_object() || !m.contains("id")) continue;
        const nlohmann::json& id = m["id"];
        if (!id.is_number_integer() && !id.is_string()) continue;
        // A message with an id and no method is answered too (an invalid
        // request): its id counts as seen, and is not a request's.
        ++r.seen[id.dump()];
        if (m.contains("method")) r.ids.push_back(id.dump());
    }
    // The server may read a broken frame otherwise than one pass over the
    // whole input does (it resynchronises on what has arrived): an id
    // written more than once anywhere in the input counts as seen twice.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto& [id, n] : r.seen) {
        if (n != 1) continue;
        int written = 0;
        for (size_t at = text.find("\"id\""); at != std::string_view::npos; at = text.find("\"id\"", at + 4)) {
            size_t v = at + 4;
            while (v < text.size() && (text[v] == ' ' || text[v] == ':' || text[v] == '\t')) ++v;
            if (text.compare(v, id.size(), id) == 0) ++written;
        }
        if (written > 1) n = written;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static memdir fs(memdir::mode::isolated);
    fs.install();
    piecewise io(data, size, model::hash(data, size));
    const int status = vkc_lsp_serve(io);
    FUZZ_CHECK(status == 0 || status == 1, "exit status other than 0 or 1");
    // What was written: whole frames of JSON-RPC messages.
    lsp_framer f;
    f.feed(io.out.data(), io.out.size());
    std::string body;
    lsp_framer::got g;
    // Requests are answered once each, in the order they came: the answer
    // to a request whose id came once is never before the answer to one
    // that came before it.
    const requests asked = requests_in(data, size);
    std::map<std::string, int> answered;
    size_t next = 0;  // where in asked.ids the answers have got to
    while ((g = f.next(body)) == lsp_framer::got::message) {
        const nlohmann::json m = nlohmann::json::parse(body, nullptr, false);
        FUZZ_CHECK(!m.is_discarded() && m.is_object() && m.value("jsonrpc", "") == "2.0",
                   "a message written that is not JSON-RPC 2.0");
        FUZZ_CHECK(m.contains("method") != (m.contains("result") || m.contains("error")),
                   "a message that is neither a response nor a notification");
        if (m.contains("method") || !m.contains("id")) continue;
        const std::string id = m["id"].dump();
        const auto once = asked.seen.find(id);
        if (once == asked.seen.end() || once->second != 1) continue;
        // The answer to an invalid request (an id without a method).
        if (std::find(asked.ids.begin(), asked.ids.end(), id) == asked.ids.end()) continue;
        FUZZ_CHECK(++answered[id] == 1, "a request answered twice");
        const auto at = std::find(asked.ids.begin() + static_cast<long>(next), asked.ids.end(), id);
        FUZZ_CHECK(at != asked.ids.end(), "a request answered before one that came before it");
        next = static_cast<size_t>(at - asked.ids.begin()) + 1;
    }
    FUZZ_CHECK(g == lsp_framer::got::nothing && f.pending() == 0, "a frame written broken or cut");
    FUZZ_CHECK(!fs.fault(), fs.fault());
    fs.uninstall();
    return 0;
}
