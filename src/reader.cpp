#include "reader.h"

#include <cstdlib>
#include <cstring>

#include "words.h"

// On x86-64 Linux the scans over whole blocks also come in a version with
// 32-byte vectors, which is picked at load time (through the C library's
// indirect functions) on a processor that has them; the source is the same.
// The cloned functions have external names of their own: with clang, the
// resolver of a clone in an anonymous namespace is exported all the same.
#if defined(__x86_64__) && defined(__linux__) && defined(__GLIBC__) && (defined(__GNUC__) || defined(__clang__))
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_CLONES
#endif

static_assert(copy_span(line_max - 1) <= loadbuf_size, "a rounded copy of the longest line fits loadbuf");

namespace {

// Cuts n raw bytes at the first Ctrl-Z; returns the bytes left. CRs are
// dropped later, as lines are formed.
size_t cut_at_ctrl_z(char* b, size_t n, bool* ctrlz) {
    if (const void* z = std::memchr(b, actline_ctrl_z, n)) {
        n = static_cast<size_t>(static_cast<const char*>(z) - b);
        *ctrlz = true;
    }
    return n;
}

// A mask with the high bit set in each byte of w that is LF, CR or NUL.
uint64_t line_byte_mask(uint64_t w) {
    return word_zero_bytes(w) | word_bytes_equal(w, '\n') | word_bytes_equal(w, '\r');
}

}  // namespace

// True when a block holds no NUL and each of its CRs stands directly before an
// LF (or is its last byte): every line that ends inside such a block is then
// its bytes up to the LF, less the one CR before it. The test is two byte-wide
// reductions in one loop (a running minimum and an OR), which the compiler
// turns into vector code. (Not in the anonymous namespace: with clang, the
// resolver of a cloned function there would still be exported.)
VECTOR_CLONES bool actsrc_block_is_plain(const char* b, size_t n) {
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

namespace {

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
        long r = plat_read_at(s->file.fd(), s->block(), actsrc_block_size, s->next_pos);
        if (r < 0) {
            s->error = true;
            s->plain = false;
            return false;
        }
        if (r == 0) {
            s->at_end = true;
            return false;
        }
        ++s->block_number;
        s->block_pos = s->next_pos;
        s->next_pos += static_cast<uint64_t>(r);
        s->len = cut_at_ctrl_z(s->block(), static_cast<size_t>(r), &s->ctrlz);
        if (s->ctrlz) s->ctrlz_offset = s->block_pos + s->len;
        s->pos = 0;
        s->plain = !s->watcher && actsrc_block_is_plain(s->block(), s->len);
        if (s->len > 0) return true;
    }
}

}  // namespace

// Reads a line byte by byte (CRs anywhere, NULs, lines across blocks), and
// tells a watcher what the read was.
bool actsrc_read_scanning(actsrc* s) {
    char* const loadbuf = s->loadbuf;
    const uint64_t begin = s->watcher ? actline_offset(s) : 0;
    size_t n = 0;  // bytes stored in loadbuf
    bool nul = false;
    bool done = false;
    bool lone_cr = false;  // a CR not before an LF
    bool cr_last = false;  // the last byte looked at was a CR that ended its block
    while (!done) {
        if (s->pos == s->len) {
            const bool more = refill(s);
            // A CR that ended a block stands before the next block's first
            // byte, which may be the Ctrl-Z that cut the input short.
            if (cr_last) lone_cr = lone_cr || (more ? s->block()[0] != '\n' : s->ctrlz);
            cr_last = false;
            if (!more) break;
        }
        const char* p = s->block() + s->pos;
        const char* end = s->block() + s->len;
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
                if (p == end) {
                    cr_last = true;
                    continue;
                }
                if (*p != '\n') {
                    lone_cr = true;
                    continue;
                }
                c = *p++;  // CR LF, the usual line end, in one step
            }
            loadbuf[n++] = c;
            if (c == '\0') nul = true;
            if (c == '\n' || n == line_max) {
                done = true;
                break;
            }
        }
        s->pos = static_cast<size_t>(p - s->block());
    }
    bool ok = false;
    if (n > 0) {  // else nothing delivered: loadbuf stays as it was
        loadbuf[n] = '\0';
        s->loadbuf_len = nul ? std::strlen(loadbuf) : n;
        // A NUL cuts the string short before its LF.
        ok = !s->error && loadbuf[n - 1] == '\n' && !nul;
    }
    if (s->watcher) {
        const bool lf = n > 0 && loadbuf[n - 1] == '\n';
        const actline_event e{begin,   actline_offset(s), s->lines + 1, static_cast<uint32_t>(n), ok, lf, nul,
                              lone_cr, padded_span(loadbuf, s->loadbuf_len)};
        s->lines += lf;
        s->watcher->read(e);
    }
    return ok;
}

void actline_open(actsrc* s, int fd) {
    s->file.reset(fd);
    s->block_pos = s->next_pos = 0;
    s->len = s->pos = 0;
    s->at_end = s->ctrlz = s->error = s->plain = false;
}

void actline_close(actsrc* s) { s->file.close(); }

void actline_watch(actsrc* s, actline_watcher* w) {
    s->watcher = w;
    s->plain = s->plain && !w;
}

void actline_back_to(actsrc* s, const actline_mark& m) {
    if (m.block != s->block_number || m.pos > s->len) std::abort();  // the lines are gone
    s->pos = m.pos;
}

bool actline_read(actsrc* s) {
    // The common case: a line of a plain block that ends in that block.
    padded_span line;
    if (s->take(line)) {
        copy_rounded(s->loadbuf, line.data(), line.size());
        s->loadbuf[line.size()] = '\n';
        s->loadbuf[line.size() + 1] = '\0';
        s->loadbuf_len = line.size() + 1;
        return true;
    }
    return actsrc_read_scanning(s);
}

bool actline_next_formed(actsrc* s, padded_span* line) {
    if (!actsrc_read_scanning(s)) return false;
    *line = s->loadbuf_line();
    return true;
}

namespace {

// Lines are counted in chunks of this many bytes. A chunk holds at most 255
// LFs (a byte counter suffices), and when every chunk holds an LF, two LFs
// in a row are never more than 2 * 240 - 1 bytes apart: no line reaches the
// 511-byte limit.
constexpr size_t count_chunk = 240;

}  // namespace

// Skips, in a plain block, the lines ended in whole chunks that each hold an
// LF, up to n lines; leaves pos just after the last LF counted.
VECTOR_CLONES size_t actsrc_skip_chunks(const char* q, const char* end, size_t n, size_t* advanced) {
    const char* start = q;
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
    *advanced = static_cast<size_t>(q - start);
    return lines;
}

size_t actline_skip(actsrc* s, size_t n) {
    size_t skipped = 0;
    padded_span line;
    while (skipped < n) {
        size_t advanced = 0;
        if (size_t lines =
                s->plain ? actsrc_skip_chunks(s->block() + s->pos, s->block() + s->len, n - skipped, &advanced) : 0) {
            skipped += lines;
            s->pos += advanced;
        } else if (s->take(line)) {
            ++skipped;
        } else if (s->pos == s->len && refill(s)) {
            continue;  // the next block may be plain again
        } else {
            break;
        }
    }
    return skipped;
}

void actline_strip(actsrc* s) {
    size_t n = s->loadbuf_len;
    if (n > 0 && s->loadbuf[n - 1] == '\n') {
        s->loadbuf[n - 1] = '\0';
        s->loadbuf_len = n - 1;
    }
}

bool actline_at_end(const actsrc* s) { return s->at_end || s->error; }

void actline_rewind(actsrc* s) {
    ++s->block_number;
    s->next_pos = 0;
    s->block_pos = 0;
    s->len = s->pos = 0;
    s->at_end = false;
    s->ctrlz = false;
    s->ctrlz_offset = UINT64_MAX;
    s->lines = 0;
    s->plain = false;
}

uint64_t actline_offset(const actsrc* s) { return s->pos < s->len ? s->block_pos + s->pos : s->next_pos; }

void loadbuf_set(actsrc* s, const char* str) {
    size_t n = strnlen(str, loadbuf_size - 1);
    std::memcpy(s->loadbuf, str, n);
    s->loadbuf[n] = '\0';
    s->loadbuf_len = n;
}
