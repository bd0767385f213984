#include "records.h"

namespace {

unsigned char* put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    return p + 2;
}

unsigned char* put32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
    return p + 4;
}

// Copies the string in `field` and pads with NULs; the last byte is always 0.
// (A fixed number of steps and no branches, whatever the length of the string.)
unsigned char* put_chars(unsigned char* p, const char* field, uint32_t size) {
    unsigned char keep = 0xFF;  // 0 from the first NUL on
    for (uint32_t i = 0; i + 1 < size; ++i) {
        keep &= static_cast<unsigned char>(-static_cast<unsigned char>(field[i] != '\0'));
        p[i] = static_cast<unsigned char>(field[i]) & keep;
    }
    p[size - 1] = 0;
    return p + size;
}

}  // namespace

void config_info_image(const config_info& c, unsigned char out[config_info_size]) {
    unsigned char* p = out;
    p = put32(p, c.ActionTableOffset);
    p = put32(p, c.TextPoolOffset);
    p = put_chars(p, c.Name, name_field_size);
    p = put16(p, c.MinSec);
    p = put16(p, c.MaxSec);
    p = put32(p, c.MinChan);
    p = put32(p, c.MaxChan);
    put32(p, c.ActionCount);
}

void action_data_image(const action_data& a, unsigned char out[action_data_size]) {
    unsigned char* p = out;
    *p++ = a.Type;
    p = put_chars(p, a.Verb, verb_field_size);
    p = put32(p, a.TextOffset);
    p = put16(p, a.ResponseLength);
    p = put16(p, a.SingularLength);
    put16(p, a.PluralLength);
}
