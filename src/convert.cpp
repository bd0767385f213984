#include "convert.h"

#include "ascii.h"

uint32_t actline_number(const char* line) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
    while (*p == ' ' || (*p >= 0x09 && *p <= 0x0D)) ++p;
    if (*p == '-') return 0;
    if (*p == '+') ++p;
    uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

bool actline_begins(const char* line, const char* kw) {
    for (; *kw; ++line, ++kw)
        if (fold_letter(*line) != *kw) return false;
    return true;
}

bool actconfig_read(actsrc* s, const char* previous_line, config_info* c, console& con) {
    const char* const line = s->loadbuf;
    loadbuf_set(s, previous_line);

    bool ok = actline_read(s);
    actline_strip(s);
    size_t name_len = s->loadbuf_len;
    if (name_len > name_field_size - 1) {
        con.print("WARNING!\nList Name too long - truncated to 30 characters.\n");
        con.print("Continuing to get configuration information...");
        name_len = name_field_size - 1;
    }
    std::memset(c->Name, 0, sizeof c->Name);
    std::memcpy(c->Name, line, name_len);

    ok = actline_read(s) && ok;
    c->MinSec = static_cast<uint16_t>(actline_number(line));
    if (actline_begins(line, "MINSEC")) c->MinSec = 0;

    ok = actline_read(s) && ok;
    c->MaxSec = static_cast<uint16_t>(actline_number(line));
    if (actline_begins(line, "MAXSEC")) c->MaxSec = 65535;

    ok = actline_read(s) && ok;
    c->MinChan = actline_number(line);
    if (actline_begins(line, "MINCHA")) c->MinChan = 1;
    if (actline_begins(line, "MINPUB")) c->MinChan = 1;
    if (actline_begins(line, "MINPER")) c->MinChan = 4000000000u;
    if (actline_begins(line, "MINCON")) c->MinChan = 4001000000u;

    ok = actline_read(s) && ok;
    c->MaxChan = actline_number(line);
    if (actline_begins(line, "MAXPUB")) c->MaxChan = 3999999999u;
    if (actline_begins(line, "MAXPER")) c->MaxChan = 4000999999u;
    if (actline_begins(line, "MAXCON")) c->MaxChan = 4294967294u;
    if (actline_begins(line, "MAXCHA")) c->MaxChan = 4294967294u;
    return ok;
}
