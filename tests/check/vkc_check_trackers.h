// What the tests of check's trackers share: a sink that keeps the findings,
// and reads made up as the reader would tell them.
#pragma once

#include <string>
#include <vector>

#include "check/vkc_check.h"
#include "reader.h"

struct kept_findings final : check_sink {
    std::vector<check_finding> found;
    void begin(const check_head&) override {}
    void finding(const check_finding& f) override { found.push_back(f); }
    void end(const check_tail&) override {}
    // "LINE code" per finding, in the order sent.
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const check_finding& f : found) out.push_back(std::to_string(f.line) + " " + f.code);
        return out;
    }
};

// A read of `chars` bytes on `line` that ends in an LF (or not), its text
// kept in `text` (which must outlive the event).
inline actline_event made_read(uint64_t line, uint32_t chars, bool lf, const padded_line& text, bool nul = false) {
    actline_event e{};
    e.line = line;
    e.chars = chars;
    e.lf = lf;
    e.nul = nul;
    e.well_formed = chars > 0 && lf && !nul;
    e.text = text.span();
    return e;
}
