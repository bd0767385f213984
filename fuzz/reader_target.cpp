// Fuzz target: the source reader and the line conversions. The input is the
// source file. It is read through the configuration block, then, after a
// rewind, line by line to its end with every conversion applied to every
// line, and once more after a rewind in the middle; some reads deliver spans
// (actsrc::next) in place of loadbuf. Every result is compared with the plain
// model in model.h. The platform returns short reads of a size
// picked from the input, so block boundaries fall anywhere in small inputs.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "reader.h"
#include "memplat.h"
#include "model.h"
#include "reuse.h"

namespace {

// A 42-character leftover in loadbuf, as the backup name leaves it.
constexpr char long_leftover[] = "SOME/DIRECTORY/WITH/A/LONG/OUTPUT-NAME.BAK";

constexpr size_t chunks[] = {0, 1, 2, 3, 5, 7, 13, 64, 510, 511, 512, 513, 4096};

std::string loadbuf_string(const actsrc* s) {
    return std::string(s->loadbuf(), strnlen(s->loadbuf(), loadbuf_size));
}

// Checks every conversion of a well-formed line (`str`, with its LF) given as
// a span.
void check_conversions(const padded_span& line, const std::string& str) {
    const std::string stripped = model::strip(str);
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

// Checks read number i as a span (actsrc::next) and every conversion of the
// span. The reads of a plain block leave loadbuf alone, so only what the
// stream delivers is compared.
void check_span_read(actsrc* s, const std::vector<model::read>& rs, size_t i) {
    const model::read& want = model::at(rs, i);
    const std::string before = loadbuf_string(s);

    padded_span line;
    bool wf = s->next(&line);
    FUZZ_CHECK(wf == want.well_formed, "actsrc::next: well-formed result differs from the model");
    FUZZ_CHECK(s->at_end() == want.at_end_after, "actsrc::at_end after a span read differs from the model");
    if (want.bytes.empty())
        FUZZ_CHECK(loadbuf_string(s) == before, "a span read that delivered nothing changed the string in loadbuf");
    if (!wf) return;

    const std::string& str = want.bytes;  // a well-formed line holds no NUL
    FUZZ_CHECK(std::string(line.data(), line.size()) == model::strip(str),
               "actsrc::next: the span is not the line without its LF");
    check_conversions(line, str);
}

// Checks read number i (from 0) of the stream against the model, and every
// conversion of the line it left. Some reads, picked by the input's hash, are
// read as spans instead.
void check_read(actsrc* s, const std::vector<model::read>& rs, size_t i, uint32_t h) {
    if ((h >> (20 + i % 11)) & 1) return check_span_read(s, rs, i);
    const model::read& want = model::at(rs, i);
    const std::string before = loadbuf_string(s);

    bool wf = s->read();
    FUZZ_CHECK(wf == want.well_formed, "actsrc::read: well-formed result differs from the model");
    FUZZ_CHECK(s->at_end() == want.at_end_after, "actsrc::at_end after a read differs from the model");
    if (want.bytes.empty()) {
        // What every later step sees, the string in loadbuf, stays as it was.
        FUZZ_CHECK(loadbuf_string(s) == before, "a read that delivered nothing changed the string in loadbuf");
    } else {
        size_t n = want.bytes.size();
        FUZZ_CHECK(std::memcmp(s->loadbuf(), want.bytes.data(), n) == 0, "actsrc::read: delivered bytes differ");
        FUZZ_CHECK(s->loadbuf()[n] == '\0', "actsrc::read: no NUL after the delivered bytes");
    }
    const std::string str = loadbuf_string(s);
    FUZZ_CHECK(s->loadbuf_len() == str.size(), "loadbuf_len is not the length of the string in loadbuf");
    FUZZ_CHECK(actline_number(s->loadbuf()) == model::number(str), "actline_number differs from the model");
    if (wf) check_conversions(s->loadbuf_line(), str);

    s->strip();
    FUZZ_CHECK(loadbuf_string(s) == model::strip(str), "actsrc::strip differs from the model");
    FUZZ_CHECK(s->loadbuf_len() == model::strip(str).size(), "actsrc::strip: loadbuf_len differs");
}

void check_config(actsrc* s, const std::vector<model::read>& rs, const std::string& initial) {
    model::config want = model::config_block(rs, initial);
    config_info c;
    std::memset(&c, 0x55, sizeof c);
    std::string& output = memplat::current().console;
    output.clear();
    static fuzz_reused<console> con;
    const bool ok = actconfig_read(s, initial.c_str(), &c, con.make());
    con.end();
    const std::string console = output;
    FUZZ_CHECK(ok == want.ok, "actconfig_read: result differs from the model");
    FUZZ_CHECK(s->at_end() == model::at(rs, 4).at_end_after, "actconfig_read: end-of-input condition differs");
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
    {
        // The configuration block, with the line buffer empty or holding a
        // leftover name before it.
        const std::string initial = (h >> 8) & 1 ? long_leftover : "";
        static fuzz_reused<actsrc> reader;
        actsrc* s = &reader.make();
        s->open(memplat::source_fd);
        check_config(s, rs, initial);

        // Every line, after a rewind, to one read past the end.
        s->rewind();
        FUZZ_CHECK(!s->at_end(), "actsrc::rewind left the end-of-input condition set");
        for (size_t i = 0; i <= n; ++i) check_read(s, rs, i, h);

        // A rewind in the middle starts over at the first line.
        const size_t k = (h >> 17) % (n + 1);
        s->rewind();
        for (size_t i = 0; i < k; ++i) check_read(s, rs, i, h);
        s->rewind();
        for (size_t i = 0; i <= n && i < k + 2; ++i) check_read(s, rs, i, h);
        FUZZ_CHECK(memplat::current().closes.empty(), "the reader closed its file while reading");
        reader.end();
    }
    FUZZ_CHECK(memplat::current().closes.size() == 1, "the reader did not close its file once");
    memplat::uninstall();
    return 0;
}
