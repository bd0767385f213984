// `vkctool check`: what a compile of a source will do, line by line. The
// compiler's own passes run once on the source (opened once) against an
// output that writes nothing, watched: the reader tells every read with its
// text and line number, the passes tell their windows, iterations (the
// regular action groups of a plain block in runs, without their reads),
// writes and messages. The findings come out of those events and go to a
// report as they are made, in source order.
//
// Memory: pass 1 leaves one bit per window it judged and, for the lines of
// the windows it counted, 24 bytes for each window that does not follow the
// one before at five lines' distance (none for a regular source). Pass 2
// keeps 24 bytes per distinct verb (for duplicate-verb; at most half of its
// table is used) and its iterations as runs like the windows. Findings wait
// only while a later one may still belong before them: a few lines' worth.
// With check_options::facts, what the compile made of each action besides
// (18 bytes an action and more for irregular ones: vkc_check_facts.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/vkc_check_codes.h"
#include "options.h"
#include "platform.h"
#include "reader.h"
#include "records.h"

// A change to the source that mends a finding for certain: the bytes from
// (line, column) up to (end_line, end_column), that column excluded, become
// `text`. Columns count bytes of the file from 1; an empty range inserts.
struct check_fix {
    uint64_t line = 0, column = 0;
    uint64_t end_line = 0, end_column = 0;
    std::string text;
};

// What a finding owes to another one. A root is a fault in the text that the
// author mends where it stands; a consequence is what one root does to the
// compile elsewhere (see vkc_check_causes.h, which groups them).
enum class check_cause : uint8_t {
    none,   // a root, unless the grouping finds otherwise
    line,   // a consequence of the root on `cause_line`
    shift,  // a consequence of the latest fault that put the reading out of step
};

struct check_finding {
    uint64_t line = 0;  // from 1; 0 for a finding about the file as a whole
    // The byte of the line it points at, from 1 (0 with line 0), and where
    // the range it covers ends, where it covers one: end_line (0: none) and
    // end_column, the column after its last byte (0: to the end of end_line).
    uint64_t column = 0;
    uint64_t end_line = 0;
    uint64_t end_column = 0;
    check_severity severity = check_severity::error;
    const char* code = "";  // the name of `id`
    check_code id = check_code::long_line;
    // What it says, or, when `deferred`, nothing yet: the message is made
    // from the other members when it is told (check_told, vkc_check_text.h),
    // so that a finding that is counted and not shown costs no text.
    std::string message;
    bool deferred = false;
    uint32_t first_action = 0;  // duplicate-verb: the action that used the verb first
    uint32_t action = 0;    // the action it is about (from 1), or 0
    bool has_verb = false;  // `verb` holds the verb it is about
    std::string verb;
    bool has_fix = false;  // `fix` mends it
    check_fix fix;
    // The lines elsewhere it points to, from 1, first and last (both 0:
    // none): the verb line of the first action with a duplicated verb, the
    // lines pass 1 counted for a shifted action.
    uint64_t related_line = 0, related_end_line = 0;
    check_cause cause = check_cause::none;
    uint64_t cause_line = 0;  // with check_cause::line
    // Found by reading the groups as the author laid them out, where the
    // compile reads them otherwise (shifted, abandoned or never reached):
    // what the compile will say of the line once the earlier fault is mended.
    bool masked = false;
    uint64_t masked_by = 0;  // the line of the root that masks it (0: none known)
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

// What is known before the first finding: the file and what pass 1 made of it.
struct check_head {
    std::string path;  // the file read
    // rirevov can open it (it opens its source for reading and writing);
    // when it cannot, it compiles nothing, whatever the findings say.
    bool opens = true;
    // The configuration block was read; `config` is then what the header stores.
    bool config_read = false;
    config_info config{};
    // The compile writes its header; action_count is then its ActionCount.
    bool header = false;
    uint32_t action_count = 0;
    // A descriptor of the source, which a report may read at positions until
    // end() (the text report's source lines), or -1.
    int source_fd = -1;
};

// What is known after the last finding.
struct check_tail {
    uint64_t output_size = 0;  // the length of the compiled file
    uint32_t compiled = 0;
    uint32_t abandoned = 0;
    std::vector<check_action_run> actions;

    // Calls f(action, first_line, last_line, compiled, slot) for every iteration.
    template <typename F>
    void each_action(F f) const {
        for (const check_action_run& r : actions)
            for (uint32_t i = 0; i < r.count; ++i)
                f(r.action + i, r.first_line + group_lines * uint64_t{i},
                  r.last_line + group_lines * uint64_t{i}, r.compiled, r.slot + (r.compiled ? i : 0));
    }
};

// Receives a check as it is made: the head, every finding in source order,
// the tail. It must not throw: it is called from inside the passes.
//
// Straight from vkc_check, every finding comes to finding(). Through
// check_causes, finding() gets the roots alone, each followed by its
// consequences (consequence(), in source order) and then root_end().
class check_sink {
   public:
    virtual ~check_sink() = default;
    virtual void begin(const check_head& head) = 0;
    virtual void finding(const check_finding& f) = 0;
    virtual void consequence(const check_finding&) {}
    virtual void root_end() {}
    virtual void end(const check_tail& tail) = 0;
    // The sink can take no more (its output failed): the check stops
    // reading the source, and ends without end().
    virtual bool stopped() const { return false; }
};

// The bytes of a source as one check read them (check --fix and --diff):
// its fixes apply to exactly these.
struct check_kept {
    std::string bytes;
    plat_stat file{};       // the file they were read from
    bool writable = false;  // rirevov can open it (for reading and writing)
};

struct check_source;
class check_facts;

struct check_options {
    compile_options compile;  // tests lower the window limit
    // For SOURCE "-": the name standard input stands for (empty: none). The
    // findings name it, and the compile's name rules (its output and backup
    // names, whether it can open and replace the file) are judged as for
    // `rirevov NAME`, whether or not a file of that name exists yet.
    std::string stdin_name;
    // When set, the bytes checked instead of the file's (an editor's text
    // not yet saved): the name rules are judged for `stdin_name` (or, when
    // empty, SOURCE) as for "-", whether or not the file exists. The text
    // is read from memory under the source's name (an overlay memdir,
    // memdir.h); between its blocks the sink is asked whether it stopped.
    const std::string_view* text = nullptr;
    // When set, the source (a file SOURCE names, not "-" nor `text`) is read
    // whole into `keep` first, once, and the check reads those bytes from
    // memory under the source's name: what it judged is what is kept.
    check_kept* keep = nullptr;
    // With `text`: the name rules as judged before for that name
    // (check_locate(name, true), vkc_check_source.h), taken instead of
    // judging them again, so that checking a text often (an editor's, as it
    // is typed) looks at the file system only when asked to.
    const check_source* judged = nullptr;
    // When set, cleared and filled with what the compile made of each line
    // (vkc_check_facts.h), for a caller that shows it line by line.
    check_facts* facts = nullptr;
};

// Checks the source `given` names, as `rirevov given` would compile it, and
// reports it to `sink`. Throws vkc_failure when no such file can be read
// (before the sink hears of it) or when reading it fails (after begin(),
// without end()). "-" is standard input (see vkc_stdin_open).
void vkc_check(const std::string& given, check_sink& sink, const check_options& opt = {});
