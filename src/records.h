// The records of the compiled action file and their byte images.
//
// A compiled file is a 55-byte header (config_info), an action table of
// ActionCount 22-byte slots (action_data) starting at byte 55, and a text pool
// behind the table holding the texts back to back. Every integer is unsigned
// little-endian; the records are byte-packed. The images are built field by
// field, so they do not depend on the host's byte order or alignment.
#pragma once

#include <cstdint>

#include "words.h"

inline constexpr uint32_t config_info_size = 55;
inline constexpr uint32_t action_data_size = 22;
inline constexpr uint32_t name_field_size = 31;  // up to 30 characters and a NUL
inline constexpr uint32_t verb_field_size = 11;  // up to 10 characters and a NUL

// Where the text pool of a file of `count` actions begins (TextPoolOffset).
constexpr uint64_t records_pool_offset(uint64_t count) {
    return config_info_size + uint64_t{action_data_size} * count;
}

// The length of the file a compile leaves when it wrote the header of
// `count` actions, records into the first `slots` slots and `pool` bytes of
// texts (the furthest byte written: the pool lies behind the whole table).
constexpr uint64_t records_file_size(uint64_t count, uint64_t slots, uint64_t pool) {
    return pool > 0 ? records_pool_offset(count) + pool : records_pool_offset(slots);
}

struct config_info {
    uint32_t ActionTableOffset;
    uint32_t TextPoolOffset;
    char Name[name_field_size];
    uint16_t MinSec;
    uint16_t MaxSec;
    uint32_t MinChan;
    uint32_t MaxChan;
    uint32_t ActionCount;
};

// The values of action_data::Type: what the action's type line begins with.
enum action_type : uint8_t {
    action_nor = 0,
    action_tal = 1,
    action_other = 255,  // a type line that begins with neither keyword
};
// The keywords of the two types, as a type line begins with them (any
// letter case) and as a source spells them.
inline constexpr char action_type_nor[] = "NOR";
inline constexpr char action_type_tal[] = "TAL";
// The keyword of a Type value; null for any other value.
constexpr const char* action_type_name(uint8_t type) {
    return type == action_nor ? action_type_nor : type == action_tal ? action_type_tal : nullptr;
}

struct action_data {
    uint8_t Type;  // an action_type
    char Verb[verb_field_size];
    uint32_t TextOffset;  // from TextPoolOffset
    uint16_t ResponseLength;
    uint16_t SingularLength;
    uint16_t PluralLength;
};

// Writes the exact 55-byte image of `c` to `out`. The bytes of Name after its
// string are NUL, and its last byte is always 0.
void config_info_image(const config_info& c, unsigned char out[config_info_size]);

// Writes the exact 22-byte image of `a` to `out`, for a record whose Verb is
// NUL-padded after its string (as actline_verb leaves it), in three words
// written little-endian: pass 2 makes one per action.
inline void action_data_image_padded(const action_data& a, unsigned char out[action_data_size]) {
    const uint64_t type_verb = uint64_t{a.Type} | le_load(a.Verb, 7) << 8;                         // bytes 0-7
    const uint64_t verb_offset = le_load(a.Verb + 7, 4) | uint64_t{a.TextOffset} << 32;            // bytes 8-15
    const uint64_t lengths = uint64_t{a.ResponseLength} | uint64_t{a.SingularLength} << 16 |
                             uint64_t{a.PluralLength} << 32;                                       // bytes 16-21
    le_store(out, type_verb, 8);
    le_store(out + 8, verb_offset, 8);
    le_store(out + 16, lengths, 6);
}

// The inverses: read a 55-byte header or a 22-byte record image field by
// field. Name and Verb receive all their field's bytes as they are, so a
// reader can see a missing terminator or bytes after the first NUL.
void config_info_parse(const unsigned char in[config_info_size], config_info& c);
void action_data_parse(const unsigned char in[action_data_size], action_data& a);
