// Fuzz target: vkctool lsp's message handling. The input is what a client
// sends (framed messages, or anything), read by the server in pieces whose
// sizes come from the input, in an isolated in-memory directory
// (src/memdir.h; each check reads its document through an overlay on it).
// Whatever comes, the server ends with status 0 or 1 and writes only whole
// frames whose bodies are JSON-RPC 2.0 responses or notifications. (A
// request still waiting for its check when the input ends is not answered:
// the client is gone.)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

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
    // Alternately waiting and not, so that checks both run and stop.
    bool waiting() override { return pos_ < size_ && (++asked_ & 1); }
    bool write(std::string_view b) override {
        out.append(b);
        return true;
    }

   private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t seed_;
    uint64_t asked_ = 0;
};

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
    while ((g = f.next(body)) == lsp_framer::got::message) {
        const nlohmann::json m = nlohmann::json::parse(body, nullptr, false);
        FUZZ_CHECK(!m.is_discarded() && m.is_object() && m.value("jsonrpc", "") == "2.0",
                   "a message written that is not JSON-RPC 2.0");
        FUZZ_CHECK(m.contains("method") != (m.contains("result") || m.contains("error")),
                   "a message that is neither a response nor a notification");
    }
    FUZZ_CHECK(g == lsp_framer::got::nothing && f.pending() == 0, "a frame written broken or cut");
    FUZZ_CHECK(!fs.fault(), fs.fault());
    fs.uninstall();
    return 0;
}
