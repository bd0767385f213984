// What the compile made of each line, recorded by `vkctool check` from the
// passes' events as they happen, for a caller that shows it line by line
// (`vkctool lsp`'s hover, semantic tokens and roles), so that no rule of the
// reader or of the conversions is applied to the text a second time: the
// configuration's values before the 16-bit cut and how each was converted,
// the list name's read, and for each action pass 2 built its stored type,
// verb and text lengths, and where its reads began and ended when they were
// not its five lines read whole one after the other.
//
// Memory: 18 bytes per action (check_fact_action), and for an iteration
// whose reads were irregular (a line read as two or more, a CR within a
// line, a read that failed, reads cut short by an abandonment) 168 bytes
// more, and the bytes its type and verb reads delivered when a CR within
// the line makes them differ from the file's (at most 1,020). Nothing is
// recorded unless check_options::facts asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "observer.h"
#include "reader.h"
#include "records.h"

// One read of an iteration: the file's bytes [begin, end) from the line its
// first byte stands on; `chars` bytes delivered (its LF not counted).
struct check_fact_read {
    uint64_t line = 0;
    uint64_t begin = 0, end = 0;
    uint32_t chars = 0;
    // Where the bytes it delivered are in check_facts::texts, when a CR
    // within the line makes them differ from the file's from `begin`
    // (check_fact_none: they are the file's). Kept for type and verb reads.
    uint32_t text = 0;
};
inline constexpr uint32_t check_fact_none = UINT32_MAX;

// An action as pass 2 stored it: for an abandoned action, which stores
// nothing, what the conversions made of the reads it took.
struct check_fact_action {
    uint8_t type = action_other;
    char verb[verb_field_size - 1] = {};  // the stored Verb less its final NUL, which is always there
    uint8_t flags = 0;                    // fact_*
    uint16_t length[3] = {};              // ResponseLength, SingularLength, PluralLength
};
static_assert(sizeof(check_fact_action) == 18);
inline constexpr uint8_t fact_verb_cut = 1;    // the verb read was longer than the field keeps
inline constexpr uint8_t fact_empty_text = 2;  // << k: text k reads as the empty text (N/A)

// The reads of an irregular iteration.
struct check_fact_reads {
    uint32_t action = 0;
    uint32_t n = 0;  // the reads it took
    check_fact_read reads[group_lines];
};

class check_facts {
   public:
    // The configuration block as pass 1 converted it.
    bool config_read = false;
    actconfig_report config_how{};
    std::string name_read;  // the list name's read as delivered, without its LF

    // Every iteration of pass 2 in order, action n at n - 1.
    std::vector<check_fact_action> actions;
    // The irregular iterations, by action.
    std::vector<check_fact_reads> irregular;
    std::string texts;

    // The reads of action `action` when it was irregular, else null.
    const check_fact_reads* reads_of(uint32_t action) const;
    // The bytes a read delivered, its LF not included: from `file`, the
    // bytes checked, unless they were kept.
    std::string_view delivered(const check_fact_read& r, std::string_view file) const;
    // The stored Verb of action `action` (from 1), as a string.
    std::string verb(uint32_t action) const;

    // The passes' events, as check hears them.
    void clear();
    void config(const actline_event& e);
    void configured(bool read, const actconfig_report& how) {
        config_read = read;
        config_how = how;
    }
    void begin(uint32_t action);
    void read(const actline_event& e);
    void said(msg id);
    void ended(uint32_t action, const action_data* a);
    void group(const pass2_group& g);

   private:
    bool active_ = false;
    bool irregular_ = false;
    bool said_cut_ = false;  // the compile said the verb was cut
    bool after_lf_ = true;   // the last read ended its line
    check_fact_reads now_;
    check_fact_action made_;  // an abandoned action: what its reads converted to
    size_t config_reads_ = 0;
};
