// The reports of `vkctool check`: a line per finding and a summary line per
// file, or one JSON document for the run; and the subcommand itself.
#pragma once

#include <string>
#include <vector>

#include "vkc_check.h"
#include "vkc_file.h"
#include "vkc_out.h"

struct vkc_check_args {
    std::vector<std::string> sources;
    bool json = false;
};

// The text report: "FILE:LINE: error: message [code]" per finding as it
// comes (no LINE for a finding about the whole file), then the summary line;
// `colour` adds the terminal colours.
class check_text_report final : public check_sink {
   public:
    check_text_report(vkc_out& out, bool colour) : out_(out), colour_(colour) {}
    void begin(const check_head& head) override;
    void finding(const check_finding& f) override;
    void end(const check_tail& tail) override;
    // The findings of every file so far.
    uint64_t total_errors() const { return total_errors_; }
    uint64_t total_warnings() const { return total_warnings_; }

   private:
    vkc_out& out_;
    bool colour_;
    check_head head_;
    uint64_t errors_ = 0, warnings_ = 0;
    uint64_t total_errors_ = 0, total_warnings_ = 0;
    std::string line_;
};

// The JSON object of one file, written as it comes (no trailing newline):
// "path", "config", "action_count", the "findings" as they come, then the
// "actions", "output_size" and the counts. A check that fails part way ends
// the object with its "error" instead (see fail()).
class check_json_report final : public check_sink {
   public:
    explicit check_json_report(vkc_out& out) : out_(out) {}
    void begin(const check_head& head) override;
    void finding(const check_finding& f) override;
    void end(const check_tail& tail) override;
    // Ends the object after a failure: after begin(), the findings so far
    // and "error"; before it, {"path", "error"}.
    void fail(const std::string& path, const std::string& error);
    // The findings of every file so far.
    uint64_t total_errors() const { return total_errors_; }
    uint64_t total_warnings() const { return total_warnings_; }

   private:
    vkc_out& out_;
    bool begun_ = false;
    bool first_ = true;
    uint64_t errors_ = 0, warnings_ = 0;
    uint64_t total_errors_ = 0, total_warnings_ = 0;
    std::string s_;
};

// The subcommand: checks every source and reports to standard output; the
// exit status (0 no finding, 1 a finding, 2 a source that cannot be read or
// an output that cannot be written).
int vkc_check_main(const vkc_check_args& args);

// What --help tells about the reports, the codes and the exit status.
extern const char vkc_check_help[];
