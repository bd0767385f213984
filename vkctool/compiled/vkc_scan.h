// Reads a compiled action file the way the program that loads it does (the
// header, ActionCount slots from ActionTableOffset, texts from TextPoolOffset)
// and tells what a compile left in it: records, slots never written, pool
// bytes no record refers to, and every problem, in file order, to a visitor.
// Memory stays small whatever the file: slots are read a window at a time,
// and only the texts of the record at hand are held.
#pragma once

#include <cstdint>
#include <string>

#include "records.h"
#include "vkc_file.h"


// A problem either shows an incomplete compile (one that abandoned actions,
// or whose writes failed) or something no compile of a source writes.
enum class vkc_problem_class { incomplete, invalid };

struct vkc_problem {
    vkc_problem_class cls;
    std::string text;
    // The file ends early, as a compile whose writes failed leaves it: an
    // incomplete compile that no source reproduces.
    bool cut = false;
};

struct vkc_header {
    uint64_t file_size = 0;
    bool present = false;        // the file holds the whole header (config_info_size bytes)
    config_info c{};             // from the bytes there are, zero where the file ends
    bool consistent = false;     // the offsets records_pool_offset gives for ActionCount
    std::string name;            // Name up to its first NUL
    std::string name_field;      // all name_field_size bytes of Name
    bool name_regular = false;   // a NUL-padded string with a NUL in the last byte
};

struct vkc_record {
    uint64_t slot = 0;
    action_data a{};
    std::string verb;          // Verb up to its first NUL
    std::string verb_field;    // all 11 bytes of Verb
    bool verb_regular = false;
    // Response, singular and plural: the bytes the file holds for them (all
    // of them unless the text runs past the end of the file). Empty when
    // the scan does not read texts.
    std::string texts[3];
    bool past_end = false;     // some text runs past the end of the file
    uint32_t length(int i) const { return i == 0 ? a.ResponseLength : i == 1 ? a.SingularLength : a.PluralLength; }
};

enum class vkc_run_kind {
    zero_records,   // all-zero slots that are records: NOR, empty verb, no texts
    zero_between,   // all-zero slots between records, where no compile leaves them
    never_written,  // the last slots: all zero, or past the end of the file
    past_end,       // slots past the end of the file under an inconsistent header
};

struct vkc_run {
    vkc_run_kind kind;
    uint64_t first;
    uint64_t count;
    uint64_t in_file;  // how many of them lie wholly in the file (the first ones)
};

// Pool bytes that no record refers to (offsets from TextPoolOffset).
struct vkc_orphan {
    uint64_t pool_offset;
    uint64_t length;
};

struct vkc_summary {
    uint64_t records = 0;        // slots holding records, all-zero records included
    uint64_t never_written = 0;  // abandoned actions
    uint64_t past_end = 0;
    uint64_t orphan_bytes = 0;
    uint64_t orphans = 0;
    uint64_t incomplete = 0;     // problems of each class
    uint64_t invalid = 0;
};

class vkc_visitor {
   public:
    virtual ~vkc_visitor() = default;
    virtual void header(const vkc_header&) {}
    virtual void record(const vkc_record&) {}
    virtual void run(const vkc_run&) {}
    virtual void orphan(const vkc_orphan&) {}
    virtual void problem(const vkc_problem&) {}
    virtual void end(const vkc_summary&) {}
};

// Calls the visitor for the header, then for the rows in table and pool
// order (an orphan stretch comes before the record behind it), for each
// problem as it is found, and last end(). With read_texts false the pool is
// hardly read: records come without texts and their text checks are skipped.
// Throws vkc_failure when a read fails.
void vkc_scan(vkc_bytes& src, vkc_visitor& v, bool read_texts = true);

// The text lines that carry an orphan stretch of `length` bytes: pieces of
// at most text_max bytes, none of which is "N/A" (which would give the empty
// text). `ends_na` tells whether the stretch ends in the three bytes N/A in
// any letter case. Each abandoned action carries two pieces.
uint64_t vkc_orphan_pieces(uint64_t length, bool ends_na);
// The length of the next piece when `rest` bytes are left.
uint64_t vkc_next_piece(uint64_t rest, bool ends_na);
