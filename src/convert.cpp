#include "convert.h"

#include "ascii.h"

uint32_t actline_number(const char* line, bool* saturated) {
    if (saturated) *saturated = false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
    while (*p == ' ' || (*p >= 0x09 && *p <= 0x0D)) ++p;
    if (*p == '-') return 0;
    if (*p == '+') ++p;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Checked after every digit, so v fits 32 bits before the next multiplication and the
        // 64-bit sum cannot overflow: 4294967296 stops here at its last digit and gives
        // 4294967295.
        if (v > actline_number_max) {
            if (saturated) *saturated = true;
            return actline_number_max;
        }
    }
    return static_cast<uint32_t>(v);
}

namespace {

// Digits alone, with spaces or tabs around them (the LF that ends the line
// left off).
bool plain_number(const char* line) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits) return false;
    while (*p == ' ' || *p == '\t') ++p;
    return *p == '\0' || (*p == '\n' && p[1] == '\0');
}

}  // namespace

uint32_t actconfig_number(size_t index, const char* line, actconfig_conversion* how) {
    bool saturated = false;
    uint32_t v = actline_number(line, &saturated);
    bool keyword = false;
    for (const range_keyword& k : number_lines[index].keywords)
        if (k.word && actline_begins(line, k.word)) {
            v = k.value;
            keyword = true;
        }
    // The report is stricter than the value: "12abc" gives 12 and "+5" gives 5, yet both are
    // reported as not_a_number. 70000 for MinSec is reported as cut and stored as 4464 (70000 -
    // 65536).
    if (how) {
        const bool sec = index < 2;
        *how = keyword                          ? actconfig_conversion::keyword
               : !plain_number(line)            ? actconfig_conversion::not_a_number
               : saturated                      ? actconfig_conversion::wrapped
               : sec && v > actconfig_sec_max   ? actconfig_conversion::cut
                                                : actconfig_conversion::number;
    }
    return v;
}

bool actline_begins(const char* line, const char* kw) {
    // A line shorter than the keyword stops the loop at its NUL, which equals no keyword
    // character, so nothing beyond it is read.
    for (; *kw; ++line, ++kw)
        if (fold_letter(*line) != *kw) return false;
    return true;
}

bool actconfig_read(actsrc* s, const char* previous_line, config_info* c, console& con, actconfig_report* how) {
    const char* const line = s->loadbuf();
    s->set_loadbuf(previous_line);

    bool ok = s->read();
    s->strip();
    size_t name_len = s->loadbuf_len();
    if (name_len > name_field_size - 1) {
        con.say(msg::long_name);
        con.say(msg::continuing_config);
        name_len = name_field_size - 1;
    }
    std::memset(c->Name, 0, sizeof c->Name);
    std::memcpy(c->Name, line, name_len);

    // MinSec and MaxSec keep the low 16 bits (a keyword's value fits).
    actconfig_conversion* const h = how ? how->how : nullptr;
    ok = s->read() && ok;
    uint32_t value[4];
    value[0] = actconfig_number(0, line, h);
    c->MinSec = static_cast<uint16_t>(value[0]);
    ok = s->read() && ok;
    value[1] = actconfig_number(1, line, h ? h + 1 : nullptr);
    c->MaxSec = static_cast<uint16_t>(value[1]);
    ok = s->read() && ok;
    c->MinChan = value[2] = actconfig_number(2, line, h ? h + 2 : nullptr);
    ok = s->read() && ok;
    c->MaxChan = value[3] = actconfig_number(3, line, h ? h + 3 : nullptr);
    if (how) std::memcpy(how->value, value, sizeof value);
    return ok;
}
