// `vkctool check`: what a compile of a source will do, line by line. The
// compiler's own passes run on the source against an output that writes
// nothing, watched by an observer that gives every read its line number;
// the findings, the stored configuration and every iteration of pass 2 come
// out of what the passes did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "records.h"
#include "vkc_check_lines.h"

enum class check_severity { error, warning };

struct check_finding {
    uint64_t line = 0;  // from 1; 0 for a finding about the file as a whole
    check_severity severity = check_severity::error;
    const char* code = "";
    std::string message;
    uint32_t action = 0;    // the action it is about (from 1), or 0
    bool has_verb = false;  // `verb` holds the verb it is about
    std::string verb;
};

// Iterations of pass 2 in runs: `count` iterations from `action` on, each
// five lines below the one before and, when compiled, in the next slot.
struct check_action_run {
    uint32_t action;
    uint64_t first_line;  // the lines of the first and last read of the first one
    uint64_t last_line;
    bool compiled;
    uint32_t slot;  // its table slot, when compiled
    uint32_t count;
};

struct check_result {
    std::string path;  // the file read
    // The configuration block was read; `config` is then what the header stores.
    bool config_read = false;
    config_info config{};
    // The compile writes its header; action_count is then its ActionCount.
    bool header = false;
    uint32_t action_count = 0;
    uint64_t output_size = 0;  // the length of the compiled file
    uint32_t compiled = 0;
    uint32_t abandoned = 0;
    std::vector<check_finding> findings;  // in source order, the file's own first
    std::vector<check_action_run> actions;

    size_t count(check_severity s) const;
    // Calls f(action, first_line, last_line, compiled, slot) for every iteration.
    template <typename F>
    void each_action(F f) const {
        for (const check_action_run& r : actions)
            for (uint32_t i = 0; i < r.count; ++i)
                f(r.action + i, r.first_line + 5 * uint64_t{i}, r.last_line + 5 * uint64_t{i}, r.compiled,
                  r.slot + (r.compiled ? i : 0));
    }
};

struct check_options {
    compile_options compile;  // tests lower the window limit
};

// Checks the source `given` names, as `rirevov given` would compile it: the
// file the compiler's name rules find. Throws check_error when no such file
// can be read.
check_result vkc_check(const std::string& given, const check_options& opt = {});
