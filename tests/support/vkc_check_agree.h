// Whether what `vkctool check --json` predicted for a source agrees with what
// a compile of it printed and wrote: the action count, the file size, the
// abandoned actions and every warning the compile prints; for a compile that
// stops in its setup, the sentence it stops with and nothing else. The agreement test
// and the fuzz target hold the check to it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "check/vkc_check.h"

// A check collected whole, for tests: its head, its findings, its tail, and
// its reports as text (without colours) and as the JSON object of the file.
struct check_result : check_head, check_tail {
    std::vector<check_finding> findings;
    std::string text;
    std::string json;
};
// Throws vkc_failure as vkc_check does.
check_result check_collect(const std::string& given, const check_options& opt = {});

// `file` is the check's JSON object for the source, `console` the standard
// output of `rirevov SOURCE`, `compiled` the bytes of the file it wrote
// (empty when it wrote none). Returns "" when they agree, else the first
// difference.
std::string vkc_check_disagreement(const nlohmann::json& file, std::string_view console,
                                   std::string_view compiled);
// The same from the object's text, read by simdjson's parser (nlohmann's is
// too slow for the fuzz target); a text that does not parse disagrees.
std::string vkc_check_disagreement_text(std::string_view text, std::string_view console,
                                        std::string_view compiled);

// What is wrong with how the check's findings group by cause ("" when
// nothing is): run through check_causes, every finding comes out once, as a
// root or as a consequence sent between a root and its end; and every fault
// found by reading on as the author laid the groups out (masked) is in
// `source` at its place: a type line that begins with neither type keyword,
// a verb line longer than the verb field.
std::string vkc_check_grouping_fault(const check_result& r, std::string_view source);
