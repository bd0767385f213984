// Fuzz target: the source reader. The input is the source file. It is read
// through the configuration block, then, after a rewind, line by line to its
// end with every conversion applied to every line; then from a saved mark
// again, and once more after a rewind in the middle; some reads deliver spans
// (actline_next) in place of loadbuf. Every result is compared with the plain
// model in model.h. The platform returns short reads of a size
// picked from the input, so block boundaries fall anywhere in small inputs.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "actline.h"
#include "console.h"
#include "memplat.h"
#include "model.h"

namespace {

// A 42-character leftover in loadbuf, as the backup name leaves it.
constexpr char long_leftover[] = "SOME/DIRECTORY/WITH/A/LONG/OUTPUT-NAME.BAK";

constexpr size_t chunks[] = {0, 1, 2, 3, 5, 7, 13, 64, 510, 511, 512, 513, 4096};

std::string loadbuf_string() { return std::string(loadbuf, strnlen(loadbuf, loadbuf_size)); }

// Checks read number i as a span (actline_next) and every conversion of the
// span. The reads of a plain block leave loadbuf alone, so only what the
// stream delivers is compared.
void check_span_read(actsrc* s, const std::vector<model::read>& rs, size_t i) {
    const model::read& want = model::at(rs, i);
    const std::string before = loadbuf_string();

    actline_span line{};
    bool wf = actline_next(s, &line);
    FUZZ_CHECK(wf == want.well_formed, "actline_next: well-formed result differs from the model");
    FUZZ_CHECK(actline_at_end(s) == want.at_end_after, "actline_at_end after a span read differs from the model");
    if (want.bytes.empty())
        FUZZ_CHECK(loadbuf_string() == before, "a span read that delivered nothing changed the string in loadbuf");
    if (!wf) return;

    const std::string& str = want.bytes;  // a well-formed line holds no NUL
    const std::string stripped = model::strip(str);
    FUZZ_CHECK(std::string(line.p, line.n) == stripped, "actline_next: the span is not the line without its LF");
    FUZZ_CHECK(actline_type(line) == model::type(str), "actline_type of a span differs from the model");
    char verb[verb_field_size];
    std::memset(verb, 0x55, sizeof verb);
    FUZZ_CHECK(actline_verb(line, verb) == (stripped.size() > 10), "actline_verb of a span: too-long result differs");
    for (size_t k = 0; k < verb_field_size; ++k) {
        char c = k < 10 && k < stripped.size() ? stripped[k] : '\0';
        FUZZ_CHECK(verb[k] == c, "actline_verb of a span: Verb is not the first 10 characters, NUL-padded");
    }
    FUZZ_CHECK(actline_text(line) == model::text(str).size(), "actline_text of a span differs from the model");
}

// Checks read number i (from 0) of the stream against the model, and every
// conversion of the line it left. Some reads, picked by the input's hash, are
// read as spans instead.
void check_read(actsrc* s, const std::vector<model::read>& rs, size_t i, uint32_t h) {
    if ((h >> (20 + i % 11)) & 1) return check_span_read(s, rs, i);
    const model::read& want = model::at(rs, i);
    const std::string before = loadbuf_string();

    bool wf = actline_read(s);
    FUZZ_CHECK(wf == want.well_formed, "actline_read: well-formed result differs from the model");
    FUZZ_CHECK(actline_at_end(s) == want.at_end_after, "actline_at_end after a read differs from the model");
    if (want.bytes.empty()) {
        // What every later step sees, the string in loadbuf, stays as it was.
        FUZZ_CHECK(loadbuf_string() == before, "a read that delivered nothing changed the string in loadbuf");
    } else {
        size_t n = want.bytes.size();
        FUZZ_CHECK(std::memcmp(loadbuf, want.bytes.data(), n) == 0, "actline_read: delivered bytes differ");
        FUZZ_CHECK(loadbuf[n] == '\0', "actline_read: no NUL after the delivered bytes");
    }

    // Every conversion sees the same unstripped line: save and restore it.
    char line[loadbuf_size];
    std::memcpy(line, loadbuf, loadbuf_size);
    const size_t line_len = loadbuf_len;
    const std::string str = loadbuf_string();
    FUZZ_CHECK(loadbuf_len == str.size(), "loadbuf_len is not the length of the string in loadbuf");

    FUZZ_CHECK(actline_type() == model::type(str), "actline_type differs from the model");
    FUZZ_CHECK(actline_number(loadbuf) == model::number(str), "actline_number differs from the model");
    FUZZ_CHECK(std::memcmp(line, loadbuf, loadbuf_size) == 0, "type or number conversion changed loadbuf");

    char verb[verb_field_size];
    std::memset(verb, 0x55, sizeof verb);
    bool too_long = actline_verb(verb);
    std::string stripped = model::strip(str);
    FUZZ_CHECK(too_long == (stripped.size() > 10), "actline_verb: too-long result differs");
    FUZZ_CHECK(loadbuf_string() == stripped, "actline_verb: loadbuf does not hold the stripped verb");
    for (size_t k = 0; k < verb_field_size; ++k) {
        char c = k < 10 && k < stripped.size() ? stripped[k] : '\0';
        FUZZ_CHECK(verb[k] == c, "actline_verb: Verb field is not the first 10 characters, NUL-padded");
    }
    std::memcpy(loadbuf, line, loadbuf_size);
    loadbuf_len = line_len;

    std::string text = model::text(str);
    uint16_t len = actline_text();
    FUZZ_CHECK(len == text.size(), "actline_text: length differs from the model");
    FUZZ_CHECK(loadbuf_string() == text, "actline_text: loadbuf does not hold the text");
    FUZZ_CHECK(!wf || len <= 510, "actline_text: text of a well-formed line longer than 510");
    std::memcpy(loadbuf, line, loadbuf_size);
    loadbuf_len = line_len;

    actline_strip();
    FUZZ_CHECK(loadbuf_string() == stripped, "actline_strip differs from the model");
    std::memcpy(loadbuf, line, loadbuf_size);
    loadbuf_len = line_len;
}

void check_config(actsrc* s, const std::vector<model::read>& rs, const std::string& initial) {
    model::config want = model::config_block(rs, initial);
    config_info c;
    std::memset(&c, 0x55, sizeof c);
    std::string& console = memplat::current().console;
    console.clear();
    bool ok = actconfig_read(s, &c);
    con_flush();
    FUZZ_CHECK(ok == want.ok, "actconfig_read: result differs from the model");
    FUZZ_CHECK(actline_at_end(s) == model::at(rs, 4).at_end_after, "actconfig_read: end-of-input condition differs");
    for (size_t k = 0; k < name_field_size; ++k) {
        char ch = k < want.name.size() ? want.name[k] : '\0';
        FUZZ_CHECK(c.Name[k] == ch, "actconfig_read: Name is not the first 30 characters, NUL-padded");
    }
    FUZZ_CHECK(c.MinSec == want.min_sec, "actconfig_read: MinSec differs");
    FUZZ_CHECK(c.MaxSec == want.max_sec, "actconfig_read: MaxSec differs");
    FUZZ_CHECK(c.MinChan == want.min_chan, "actconfig_read: MinChan differs");
    FUZZ_CHECK(c.MaxChan == want.max_chan, "actconfig_read: MaxChan differs");
    const char* warning =
        want.name_warning
            ? "WARNING!\nList Name too long - truncated to 30 characters.\nContinuing to get configuration information..."
            : "";
    FUZZ_CHECK(console == warning, "actconfig_read: console output differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t h = model::hash(data, size);
    const std::vector<model::read> rs = model::reads(data, size);
    const size_t n = rs.size();  // the last of them delivers nothing

    memplat::install(data, size);
    memplat::current().read_chunk = chunks[h % (sizeof chunks / sizeof chunks[0])];
    con_init();

    // The configuration block, with loadbuf empty or holding a leftover name.
    const std::string initial = (h >> 8) & 1 ? long_leftover : "";
    std::memset(loadbuf, 0, loadbuf_size);
    std::memcpy(loadbuf, initial.data(), initial.size());
    loadbuf_len = initial.size();
    actsrc s;
    actsrc_open(&s, memplat::source_fd);
    check_config(&s, rs, initial);

    // Every line, after a rewind, to one read past the end; a mark is taken
    // before read number m.
    actline_rewind(&s);
    FUZZ_CHECK(!actline_at_end(&s), "actline_rewind left the end-of-input condition set");
    const size_t m = (h >> 9) % (n + 1);
    actsrc_mark mark{};
    for (size_t i = 0; i <= n; ++i) {
        if (i == m) mark = actsrc_tell(&s);
        check_read(&s, rs, i, h);
    }

    // Back to the mark: the same reads again from there.
    actsrc_seek(&s, mark);
    FUZZ_CHECK(actline_at_end(&s) == (m > 0 && rs[m - 1].at_end_after), "actsrc_seek: end-of-input condition");
    for (size_t i = m; i <= n; ++i) check_read(&s, rs, i, h);

    // A rewind in the middle starts over at the first line.
    const size_t k = (h >> 17) % (n + 1);
    actline_rewind(&s);
    for (size_t i = 0; i < k; ++i) check_read(&s, rs, i, h);
    actline_rewind(&s);
    for (size_t i = 0; i <= n && i < k + 2; ++i) check_read(&s, rs, i, h);

    con_flush();
    FUZZ_CHECK(memplat::current().closes.empty(), "the reader closed a file");
    memplat::uninstall();
    return 0;
}
