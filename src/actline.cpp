#include "actline.h"

#include <cassert>
#include <cstring>

#include "ascii.h"
#include "bytes.h"
#include "console.h"
#include "platform.h"

char loadbuf[loadbuf_size];
size_t loadbuf_len;

// On x86-64 Linux the scans over whole blocks also come in a version with
// 32-byte vectors, which is picked at load time (through the C library's
// indirect functions) on a processor that has them; the source is the same.
#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__) && (defined(__GNUC__) || defined(__clang__))
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_CLONES
#endif

void loadbuf_set(const char* s) {
    size_t n = strnlen(s, loadbuf_size - 1);
    std::memcpy(loadbuf, s, n);
    loadbuf[n] = '\0';
    loadbuf_len = n;
}

namespace {

constexpr size_t line_max = loadbuf_size - 1;  // bytes one read may store
static_assert(copy_span(line_max - 1) <= loadbuf_size, "a rounded copy of the longest line fits loadbuf");
constexpr char ctrl_z = 0x1A;

// The block buffer, with room in front (zeros, so that the byte before the
// first line is never a CR) and behind (for the rounded copies of its lines).
constexpr size_t block_front = 64;
alignas(64) char block_space[block_front + actsrc_block_size + copy_step];
char* const block = block_space + block_front;

// True when the string `line` begins with `kw` (upper case), a-z folded.
bool begins_with(const char* line, const char* kw) {
    for (; *kw; ++line, ++kw)
        if (fold_letter(*line) != *kw) return false;
    return true;
}

// Cuts n raw bytes at the first Ctrl-Z; returns the bytes left. CRs are
// dropped later, as lines are formed.
size_t cut_at_ctrl_z(char* b, size_t n, bool* ctrlz) {
    if (const void* z = std::memchr(b, ctrl_z, n)) {
        n = static_cast<size_t>(static_cast<const char*>(z) - b);
        *ctrlz = true;
    }
    return n;
}

// A mask with the high bit set in each byte of w that is LF, CR or NUL.
uint64_t line_byte_mask(uint64_t w) {
    return word_zero_bytes(w) | word_bytes_equal(w, '\n') | word_bytes_equal(w, '\r');
}

// True when a block holds no NUL and each of its CRs stands directly before an
// LF (or is its last byte): every line that ends inside such a block is then
// its bytes up to the LF, less the one CR before it. The test is two byte-wide
// reductions in one loop (a running minimum and an OR), which the compiler
// turns into vector code.
VECTOR_CLONES bool is_plain(const char* b, size_t n) {
    if (n == 0) return false;
    const auto* u = reinterpret_cast<const unsigned char*>(b);
    unsigned char least = u[n - 1];  // 0 when the block holds a NUL
    unsigned char odd = 0;           // set by a CR not before an LF
    for (size_t i = 0; i + 1 < n; ++i) {
        least = u[i] < least ? u[i] : least;
        odd |= (u[i] == '\r') & (u[i + 1] != '\n');
    }
    return least != 0 && odd == 0;
}

// Fills the block buffer from the raw block at `at`; -1 when the read failed.
long load_block(actsrc* s, uint64_t at) {
    long r = plat_read_at(s->fd, block, actsrc_block_size, at);
    if (r <= 0) return r;
    s->block_pos = at;
    s->next_pos = at + static_cast<uint64_t>(r);
    s->len = cut_at_ctrl_z(block, static_cast<size_t>(r), &s->ctrlz);
    s->pos = 0;
    s->plain = is_plain(block, s->len);
    return r;
}

// Refills the empty block buffer; true when it delivers bytes.
bool refill(actsrc* s) {
    for (;;) {
        // At the end, or after a failed read, nothing more is delivered until
        // a rewind (and after a failed read not even then).
        if (s->error || s->at_end) return false;
        if (s->ctrlz) {
            s->at_end = true;
            return false;
        }
        long r = load_block(s, s->next_pos);
        if (r < 0) {
            s->error = true;
            s->plain = false;
            return false;
        }
        if (r == 0) {
            s->at_end = true;
            return false;
        }
        if (s->len > 0) return true;
    }
}

}  // namespace

void actsrc_open(actsrc* s, int fd) {
    *s = actsrc{};
    s->fd = fd;
    s->buf = block;
}

actsrc_mark actsrc_tell(const actsrc* s) {
    return {s->block_pos, s->next_pos, s->len, s->pos, s->at_end, s->ctrlz, s->error};
}

void actsrc_seek(actsrc* s, const actsrc_mark& m) {
    bool need_block = m.pos < m.len;
    bool have_block = s->block_pos == m.block_pos && s->next_pos == m.next_pos && s->len == m.len;
    bool failed = false;
    if (need_block && !have_block) {
        // The block at the mark was replaced since: read it once more. A file
        // that no longer gives the same block counts as a failed read.
        failed = load_block(s, m.block_pos) <= 0 || s->len != m.len;
    }
    s->block_pos = m.block_pos;
    s->next_pos = m.next_pos;
    s->len = need_block && !failed ? m.len : 0;
    s->pos = need_block && !failed ? m.pos : 0;
    s->at_end = m.at_end;
    s->ctrlz = m.ctrlz;
    s->error = m.error || failed;
    // Whether the block is plain is the mark's again (a read that failed
    // since the mark may have cleared it).
    s->plain = !s->error && s->len > 0 && is_plain(block, s->len);
}

namespace {

// Reads a line byte by byte (CRs anywhere, NULs, lines across blocks).
bool read_scanning(actsrc* s) {
    size_t n = 0;  // bytes stored in loadbuf
    bool nul = false;
    bool done = false;
    while (!done) {
        if (s->pos == s->len && !refill(s)) break;
        const char* p = block + s->pos;
        const char* end = block + s->len;
        while (p < end) {
            // Eight bytes at a time up to the next LF, CR or NUL, as long as
            // the line stays below its limit (the byte that reaches the limit
            // is stored below, where the line then ends). Only the bytes kept
            // are stored: a read that ends up delivering nothing (a run of CRs
            // before the end) must leave loadbuf as it was.
            if (end - p >= 8 && line_max - n > 8) {
                uint64_t w;
                std::memcpy(&w, p, 8);
                uint64_t mask = line_byte_mask(w);
                size_t k = word_first_flagged(mask);
                std::memcpy(loadbuf + n, p, k);
                n += k;
                p += k;
                if (mask == 0) continue;
            }
            char c = *p++;
            if (c == '\r') {  // every CR is dropped, wherever it stands
                if (p == end || *p != '\n') continue;
                c = *p++;  // CR LF, the usual line end, in one step
            }
            loadbuf[n++] = c;
            if (c == '\0') nul = true;
            if (c == '\n' || n == line_max) {
                done = true;
                break;
            }
        }
        s->pos = static_cast<size_t>(p - block);
    }
    if (n == 0) return false;  // nothing delivered: loadbuf stays as it was
    loadbuf[n] = '\0';
    loadbuf_len = nul ? std::strlen(loadbuf) : n;
    if (s->error) return false;
    // A NUL cuts the string short before its LF.
    return loadbuf[n - 1] == '\n' && !nul;
}

}  // namespace

bool actline_read(actsrc* s) {
    // The common case: a line of a plain block that ends in that block.
    actline_span line;
    if (actline_take(s, &line)) {
        copy_rounded(loadbuf, line.p, line.n);
        loadbuf[line.n] = '\n';
        loadbuf[line.n + 1] = '\0';
        loadbuf_len = line.n + 1;
        return true;
    }
    return read_scanning(s);
}

bool actline_next_formed(actsrc* s, actline_span* line) {
    if (!read_scanning(s)) return false;
    *line = {loadbuf, loadbuf_len - 1};  // without its LF
    return true;
}

namespace {

// Lines are counted in chunks of this many bytes. A chunk holds at most 255
// LFs (a byte counter suffices), and when every chunk holds an LF, two LFs
// in a row are never more than 2 * 240 - 1 bytes apart: no line reaches the
// 511-byte limit.
constexpr size_t count_chunk = 240;

// Skips, in a plain block, the lines ended in whole chunks that each hold an
// LF, up to n lines; leaves pos just after the last LF counted.
VECTOR_CLONES size_t skip_chunks(actsrc* s, size_t n) {
    if (!s->plain) return 0;
    const char* q = block + s->pos;
    const char* end = block + s->len;
    size_t lines = 0;
    while (static_cast<size_t>(end - q) >= count_chunk) {
        unsigned char lfs = 0;
        for (size_t i = 0; i < count_chunk; ++i) lfs += q[i] == '\n';
        if (lfs == 0 || lines + lfs > n) break;
        lines += lfs;
        q += count_chunk;
    }
    if (lines == 0) return 0;
    while (q[-1] != '\n') --q;
    s->pos = static_cast<size_t>(q - block);
    return lines;
}

}  // namespace

size_t actline_skip(actsrc* s, size_t n) {
    size_t skipped = 0;
    actline_span line;
    while (skipped < n)
        if (size_t lines = skip_chunks(s, n - skipped)) {
            skipped += lines;
        } else if (actline_take(s, &line)) {
            ++skipped;
        } else if (s->pos == s->len && refill(s)) {
            continue;  // the next block may be plain again
        } else {
            break;
        }
    return skipped;
}

void actline_strip() {
    assert(loadbuf_len == std::strlen(loadbuf));  // every writer keeps loadbuf_len
    size_t n = loadbuf_len;
    if (n > 0 && loadbuf[n - 1] == '\n') {
        loadbuf[n - 1] = '\0';
        loadbuf_len = n - 1;
    }
}

bool actline_at_end(const actsrc* s) { return s->at_end || s->error; }

void actline_rewind(actsrc* s) {
    s->next_pos = 0;
    s->block_pos = 0;
    s->len = s->pos = 0;
    s->at_end = false;
    s->ctrlz = false;
}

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

bool actconfig_read(actsrc* s, config_info* c) {
    bool ok = actline_read(s);
    actline_strip();
    size_t name_len = loadbuf_len;
    if (name_len > name_field_size - 1) {
        con_printf("WARNING!\nList Name too long - truncated to 30 characters.\n");
        con_printf("Continuing to get configuration information...");
        name_len = name_field_size - 1;
    }
    std::memset(c->Name, 0, sizeof c->Name);
    std::memcpy(c->Name, loadbuf, name_len);

    ok = actline_read(s) && ok;
    c->MinSec = static_cast<uint16_t>(actline_number(loadbuf));
    if (begins_with(loadbuf, "MINSEC")) c->MinSec = 0;

    ok = actline_read(s) && ok;
    c->MaxSec = static_cast<uint16_t>(actline_number(loadbuf));
    if (begins_with(loadbuf, "MAXSEC")) c->MaxSec = 65535;

    ok = actline_read(s) && ok;
    c->MinChan = actline_number(loadbuf);
    if (begins_with(loadbuf, "MINCHA")) c->MinChan = 1;
    if (begins_with(loadbuf, "MINPUB")) c->MinChan = 1;
    if (begins_with(loadbuf, "MINPER")) c->MinChan = 4000000000u;
    if (begins_with(loadbuf, "MINCON")) c->MinChan = 4001000000u;

    ok = actline_read(s) && ok;
    c->MaxChan = actline_number(loadbuf);
    if (begins_with(loadbuf, "MAXPUB")) c->MaxChan = 3999999999u;
    if (begins_with(loadbuf, "MAXPER")) c->MaxChan = 4000999999u;
    if (begins_with(loadbuf, "MAXCON")) c->MaxChan = 4294967294u;
    if (begins_with(loadbuf, "MAXCHA")) c->MaxChan = 4294967294u;
    return ok;
}

uint8_t actline_type() {
    size_t n = loadbuf_len;
    if (n > 0 && loadbuf[n - 1] == '\n') --n;  // the line without its LF
    return actline_type(actline_span{loadbuf, n});
}

bool actline_verb(char Verb[verb_field_size]) {
    actline_strip();
    return actline_verb(actline_span{loadbuf, loadbuf_len}, Verb);
}

uint16_t actline_text() {
    actline_strip();
    uint16_t n = actline_text(actline_span{loadbuf, loadbuf_len});
    if (n == 0) {
        loadbuf[0] = '\0';
        loadbuf_len = 0;
    }
    return n;
}
