// The SARIF 2.1.0 report of `vkctool check` (--format=sarif): one log with
// one run for all the sources. The run's tool has one rule per finding code
// (its description and its hint from the code table); behind check_causes,
// each root reported is a result with its rule, level, message and region
// (line and column, the columns counted in characters as the log's
// columnKind says: a well-formed UTF-8 sequence is one, any other byte one,
// as the strings carry them), where the change is certain its fix, and its
// first consequences as related locations ("[code] message" at their
// region); the message counts the rest ("...; and N more consequences"). A
// masked root keeps its message and names the root that masks it in its
// properties ("masked_by"). A source that cannot be read is a tool execution
// notification, and the invocation then did not succeed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "check/vkc_check.h"
#include "check/vkc_check_caret.h"
#include "check/vkc_check_report.h"
#include "vkc_out.h"

// A file name as a SARIF artifact URI: a relative reference for a relative
// name, a file URI for an absolute one; every byte but the unreserved ones
// and "/" percent-encoded.
std::string vkc_sarif_uri(std::string_view path);

class check_sarif_report final : public check_sink {
   public:
    explicit check_sarif_report(vkc_out& out) : out_(out) {}
    // The log's head, with the rules: before the first source.
    void start();
    // The results of a source name the file read as their artifact.
    void begin(const check_head& head) override;
    // A root's result is written at root_end(), once its consequences are
    // counted (or at the next root or the end, for findings straight from
    // vkc_check).
    void finding(const check_finding& f) override;
    void consequence(const check_finding& c) override;
    void root_end() override;
    void end(const check_tail&) override { root_end(); }
    // A source that cannot be read, or whose reading failed part way.
    void fail(std::string_view path, const std::string& error);
    // The log's tail: after the last source.
    void finish();
    bool stopped() const override { return out_.failed(); }
    // The findings of the run shown so far.
    uint64_t errors() const { return errors_; }
    uint64_t warnings() const { return warnings_; }

    // The consequences a result shows as related locations.
    static constexpr unsigned related_max = 10;

   private:
    vkc_out& out_;
    check_hints hints_;
    std::string uri_;
    std::string s_;
    bool first_ = true;
    uint64_t errors_ = 0, warnings_ = 0;
    // The root under way (assigned, so that its strings keep their room),
    // its consequences' related locations so far, and how many it has.
    bool open_ = false;
    check_finding root_;
    std::string related_;
    std::string told_;  // a deferred message, made
    std::string message_;
    uint64_t consequences_ = 0;
    std::string notifications_;  // the notifications' JSON, comma-separated
    // The source's lines, for the columns in characters: where the regions
    // begin, and where they end (each read on in source order).
    check_line_reader starts_, ends_;
    // Byte `column` of `line` in characters; the byte column when the line
    // cannot be read.
    static uint64_t characters(check_line_reader& lines, uint64_t line, uint64_t column);
};
