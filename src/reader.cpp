#include "reader.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "words.h"

// The vector scans: on x86-64, and on WebAssembly with 128-bit vectors
// (-msimd128 -msse2), where the compiler maps the SSE2 intrinsics onto them.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ACTLINE_SCAN_X86 1
#include <immintrin.h>
#elif defined(__wasm_simd128__) && defined(__SSE2__)
#define ACTLINE_SCAN_WASM 1
#include <emmintrin.h>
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

// The pass that finds the line ends of a block, over n bytes (a multiple of
// 64, followed by at least one byte that can be read): sets the LF bits, and
// returns true when no byte is a NUL or a Ctrl-Z and every CR stands before an
// LF. One version with 32-byte vectors (picked at run time on a processor
// that has them), one with 16-byte vectors (every x86-64 has them, and
// WebAssembly's 128-bit vectors), one a byte at a time elsewhere.
namespace {

bool scan_bytes(const char* b, size_t n, uint64_t* bits) {
    const auto* u = reinterpret_cast<const unsigned char*>(b);
    bool plain = true;
    for (size_t i = 0; i < n; i += 64) {
        uint64_t w = 0;
        for (size_t j = 0; j < 64; ++j) {
            const unsigned char c = u[i + j];
            w |= uint64_t{c == '\n'} << j;
            plain &= (c != 0) & (c != actline_ctrl_z) & !((c == '\r') & (u[i + j + 1] != '\n'));
        }
        bits[i / 64] = w;
    }
    return plain;
}

}  // namespace
#if defined(ACTLINE_SCAN_X86)
namespace {

__attribute__((target("avx2"))) bool scan_avx2(const char* b, size_t n, uint64_t* bits) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i cz = _mm256_set1_epi8(actline_ctrl_z);
    __m256i odd = _mm256_setzero_si256();       // a CR not before an LF, or a Ctrl-Z
    __m256i least = _mm256_set1_epi8(-1);       // the smallest byte: 0 for a NUL
    for (size_t i = 0; i < n; i += 64) {
        const auto* p = reinterpret_cast<const __m256i*>(b + i);
        const auto* q = reinterpret_cast<const __m256i*>(b + i + 1);
        const __m256i x = _mm256_loadu_si256(p), y = _mm256_loadu_si256(p + 1);
        const __m256i x1 = _mm256_loadu_si256(q), y1 = _mm256_loadu_si256(q + 1);
        const auto lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, lf)));
        const auto hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(y, lf)));
        bits[i / 64] = lo | uint64_t{hi} << 32;
        odd = _mm256_or_si256(odd, _mm256_andnot_si256(_mm256_cmpeq_epi8(x1, lf), _mm256_cmpeq_epi8(x, cr)));
        odd = _mm256_or_si256(odd, _mm256_andnot_si256(_mm256_cmpeq_epi8(y1, lf), _mm256_cmpeq_epi8(y, cr)));
        odd = _mm256_or_si256(odd, _mm256_or_si256(_mm256_cmpeq_epi8(x, cz), _mm256_cmpeq_epi8(y, cz)));
        least = _mm256_min_epu8(least, _mm256_min_epu8(x, y));
    }
    const __m256i nul = _mm256_cmpeq_epi8(least, _mm256_setzero_si256());
    return _mm256_testz_si256(_mm256_or_si256(odd, nul), _mm256_or_si256(odd, nul));
}

}  // namespace
#endif
#if defined(ACTLINE_SCAN_X86) || defined(ACTLINE_SCAN_WASM)
namespace {

bool scan_sse2(const char* b, size_t n, uint64_t* bits) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i cz = _mm_set1_epi8(actline_ctrl_z);
    __m128i odd = _mm_setzero_si128();
    __m128i least = _mm_set1_epi8(-1);
    for (size_t i = 0; i < n; i += 64) {
        uint64_t w = 0;
        for (size_t k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16 * k));
            const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16 * k + 1));
            w |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)))} << (16 * k);
            odd = _mm_or_si128(odd, _mm_andnot_si128(_mm_cmpeq_epi8(x1, lf), _mm_cmpeq_epi8(x, cr)));
            odd = _mm_or_si128(odd, _mm_cmpeq_epi8(x, cz));
            least = _mm_min_epu8(least, x);
        }
        bits[i / 64] = w;
    }
    const __m128i nul = _mm_cmpeq_epi8(least, _mm_setzero_si128());
    return _mm_movemask_epi8(_mm_or_si128(odd, nul)) == 0;
}

}  // namespace
#endif

namespace {

bool scan(const char* b, size_t n, uint64_t* bits) {
#if defined(ACTLINE_SCAN_X86)
    return __builtin_cpu_supports("avx2") ? scan_avx2(b, n, bits) : scan_sse2(b, n, bits);
#elif defined(ACTLINE_SCAN_WASM)
    return scan_sse2(b, n, bits);
#else
    return scan_bytes(b, n, bits);
#endif
}

constexpr actline_scan_version scan_versions[] = {
#if defined(ACTLINE_SCAN_X86)
    {"avx2", scan_avx2},
#endif
#if defined(ACTLINE_SCAN_X86) || defined(ACTLINE_SCAN_WASM)
    {"sse2", scan_sse2},
#endif
    {"bytes", scan_bytes},
};

}  // namespace

std::span<const actline_scan_version> actline_scan_versions() { return scan_versions; }

bool actline_scan_usable([[maybe_unused]] const actline_scan_version& v) {
#if defined(ACTLINE_SCAN_X86)
    if (v.scan == scan_avx2) return __builtin_cpu_supports("avx2");
#endif
    return true;
}

bool actline_scan_block(char* b, size_t n, uint64_t* lf_bits) {
    if (n == 0) return false;
    // LFs behind the block up to the next 64-byte step, and one more: a CR
    // as the last byte stands before one, as a plain block may have it.
    std::memset(b + n, '\n', 65);
    return scan(b, (n + 63) / 64 * 64, lf_bits);
}

// Clears the LF bits from len on (the scan left LFs there), through
// lf_bits_ahead words past the word of len.
void actsrc::clear_bits_from_len() {
    const size_t i = len_ / 64;
    lf_bits_[i] &= (uint64_t{1} << (len_ % 64)) - 1;
    for (size_t k = 1; k <= actsrc::lf_bits_ahead; ++k) lf_bits_[i + k] = 0;
}

// Refills the empty block buffer; true when it delivers bytes.
bool actsrc::refill() {
    for (;;) {
        // At the end, or after a failed read, nothing more is delivered until
        // a rewind (and after a failed read not even then).
        if (error_ || at_end_) return false;
        if (ctrlz_) {
            at_end_ = true;
            return false;
        }
        // A source closed part way (a check whose report stopped) reads as
        // a failed read, without asking the platform about no descriptor.
        long r = file_.is_open() ? plat_read_at(file_.fd(), block(), actline_block_size, next_pos_) : -1;
        if (r < 0) {
            error_ = true;
            plain_ = false;
            return false;
        }
        if (r == 0) {
            at_end_ = true;
            return false;
        }
        ++block_number_;
        block_pos_ = next_pos_;
        next_pos_ += static_cast<uint64_t>(r);
        len_ = static_cast<size_t>(r);
        pos_ = 0;
        // A block with a Ctrl-Z is not plain: it is cut at the first one, and
        // what is left is scanned again.
        bool plain = actline_scan_block(block(), len_, lf_bits_);
        if (!plain) {
            len_ = cut_at_ctrl_z(block(), len_, &ctrlz_);
            if (ctrlz_) {
                ctrlz_offset_ = block_pos_ + len_;
                plain = actline_scan_block(block(), len_, lf_bits_);
            }
        }
        // A watched reader reads byte by byte, but for the lines of plain
        // blocks, which it takes as an unwatched reader does.
        clear_bits_from_len();
        plain_ = plain;
        if (len_ > 0) return true;
    }
}

// Reads a line byte by byte (CRs anywhere, NULs, lines across blocks), and
// tells a watcher what the read was.
bool actsrc::read_scanning() {
    char* const loadbuf = loadbuf_;
    const uint64_t begin = watcher_ ? offset() : 0;
    if (padded_span line; watcher_ && plain_ && take_plain(line)) {
        // A line of a plain block, as an unwatched reader takes it: its bytes
        // and the LF, less the one CR before it.
        copy_rounded(loadbuf, line.data(), line.size());
        loadbuf[line.size()] = '\n';
        loadbuf[line.size() + 1] = '\0';
        loadbuf_len_ = line.size() + 1;
        const actline_event e{begin,
                              offset(),
                              ++lines_,
                              static_cast<uint32_t>(line.size() + 1),
                              true,
                              true,
                              false,
                              false,
                              padded_span(loadbuf, loadbuf_len_)};
        last_read_ = e;
        watcher_->read(e);
        return true;
    }
    size_t n = 0;  // bytes stored in loadbuf
    bool nul = false;
    bool done = false;
    bool lone_cr = false;  // a CR not before an LF
    bool cr_last = false;  // the last byte looked at was a CR that ended its block
    while (!done) {
        if (pos_ == len_) {
            const bool more = refill();
            // A CR that ended a block stands before the next block's first
            // byte, which may be the Ctrl-Z that cut the input short.
            if (cr_last) lone_cr = lone_cr || (more ? block()[0] != '\n' : ctrlz_);
            cr_last = false;
            if (!more) break;
        }
        const char* p = block() + pos_;
        const char* end = block() + len_;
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
        pos_ = static_cast<size_t>(p - block());
    }
    bool ok = false;
    if (n > 0) {  // else nothing delivered: loadbuf stays as it was
        loadbuf[n] = '\0';
        loadbuf_len_ = nul ? std::strlen(loadbuf) : n;
        // A NUL cuts the string short before its LF.
        ok = !error_ && loadbuf[n - 1] == '\n' && !nul;
    }
    if (watcher_) {
        const bool lf = n > 0 && loadbuf[n - 1] == '\n';
        const actline_event e{begin,
                              offset(),
                              lines_ + 1,
                              static_cast<uint32_t>(n),
                              ok,
                              lf,
                              nul,
                              lone_cr,
                              padded_span(loadbuf, loadbuf_len_)};
        lines_ += lf;
        last_read_ = e;
        watcher_->read(e);
    }
    return ok;
}

void actsrc::open(int fd) {
    file_.reset(fd);
    block_pos_ = next_pos_ = 0;
    len_ = pos_ = 0;
    at_end_ = ctrlz_ = error_ = plain_ = false;
}

actsrc_hold::actsrc_hold(actsrc* lent) {
    if (lent) {
        std::destroy_at(lent);
        s_ = std::construct_at(lent);
    } else {
        own_ = std::make_unique<actsrc>();
        s_ = own_.get();
    }
}

actsrc_hold::~actsrc_hold() { s_->close(); }

void actsrc::watch(actline_watcher* w) {
    watcher_ = w;
}

void actsrc::back_to(const actline_mark& m) {
    if (m.block != block_number_ || m.pos > len_) std::abort();  // the lines are gone
    pos_ = m.pos;
}

bool actsrc::read() {
    // The common case: a line of a plain block that ends in that block.
    padded_span line;
    if (take(line)) {
        copy_rounded(loadbuf_, line.data(), line.size());
        loadbuf_[line.size()] = '\n';
        loadbuf_[line.size() + 1] = '\0';
        loadbuf_len_ = line.size() + 1;
        return true;
    }
    return read_scanning();
}

bool actsrc::next_formed(padded_span* line) {
    if (!read_scanning()) return false;
    *line = loadbuf_line();
    return true;
}

namespace {

// Skips, in a plain block with these LF bits, whole lines from *pos on, up
// to n lines; returns how many, and moves *pos just after the last LF
// counted. It stops
// where the n-th line ends inside a 64-byte word (take() goes on from there),
// and short of six words in a row without an LF: from one LF to the next
// there are then at most 63 + 4 * 64 + 63 + 64 = 446 bytes, so that no line
// counted reaches the 511-byte limit. The bits past the block are clear, so
// the block's end is such a run.
[[gnu::always_inline]] inline size_t skip_lines_body(const uint64_t* bits, size_t* pos, size_t n) {
    size_t i = *pos / 64;
    uint64_t w = bits[i] & (~uint64_t{0} << (*pos % 64));
    size_t lines = 0;
    size_t zeros = 0;        // words in a row without an LF
    size_t counted = ~size_t{0};  // the last word whose LFs were counted
    for (;; w = bits[++i]) {
        const auto c = static_cast<size_t>(std::popcount(w));
        if (lines + c > n) break;
        zeros = c ? 0 : zeros + 1;
        if (zeros == 6) break;
        lines += c;
        if (c) counted = i;
    }
    if (lines == 0) return 0;
    *pos = counted * 64 + 64 - static_cast<size_t>(std::countl_zero(bits[counted]));
    return lines;
}

#if defined(ACTLINE_SCAN_X86)
__attribute__((target("popcnt"))) size_t skip_lines_popcnt(const uint64_t* bits, size_t* pos, size_t n) {
    return skip_lines_body(bits, pos, n);
}
size_t skip_lines_generic(const uint64_t* bits, size_t* pos, size_t n) { return skip_lines_body(bits, pos, n); }
size_t skip_lines(const uint64_t* bits, size_t* pos, size_t n) {
    return __builtin_cpu_supports("popcnt") ? skip_lines_popcnt(bits, pos, n) : skip_lines_generic(bits, pos, n);
}
#else
size_t skip_lines(const uint64_t* bits, size_t* pos, size_t n) { return skip_lines_body(bits, pos, n); }
#endif

}  // namespace

size_t actsrc::skip(size_t n) {
    size_t skipped = 0;
    padded_span line;
    while (skipped < n) {
        // A watched reader's plain blocks are skipped as an unwatched one's.
        const bool plain = plain_;
        if (size_t lines = plain && pos_ < len_ ? skip_lines(lf_bits_, &pos_, n - skipped) : 0) {
            skipped += lines;
        } else if (plain && take_plain(line)) {
            ++skipped;
        } else if (pos_ == len_ && refill()) {
            continue;  // the next block may be plain again
        } else {
            break;
        }
    }
    lines_ += skipped;
    return skipped;
}

void actsrc::strip() {
    size_t n = loadbuf_len_;
    if (n > 0 && loadbuf_[n - 1] == '\n') {
        loadbuf_[n - 1] = '\0';
        loadbuf_len_ = n - 1;
    }
}

void actsrc::rewind() {
    ++block_number_;
    next_pos_ = 0;
    block_pos_ = 0;
    len_ = pos_ = 0;
    at_end_ = false;
    ctrlz_ = false;
    ctrlz_offset_ = UINT64_MAX;
    lines_ = 0;
    plain_ = false;
}


void actsrc::set_loadbuf(const char* str) {
    size_t n = strnlen(str, loadbuf_size - 1);
    std::memcpy(loadbuf_, str, n);
    loadbuf_[n] = '\0';
    loadbuf_len_ = n;
}
