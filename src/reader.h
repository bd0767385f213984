// The source reader: the action source file as a stream of lines.
//
// The stream reads the file in large blocks with positioned reads and applies
// the text-mode rules: the first Ctrl-Z ends the input (cut as a block
// arrives), every CR is dropped (as lines are formed), every other byte (NUL
// included) is delivered unchanged. A failed read sets the error state, which
// lasts as long as the reader: every later read is ill-formed, also after a
// rewind, and the end of input is reported, so that a loop reading to the end
// always finishes.
//
// A read takes one line: at most 511 bytes, up to and including the next LF.
// It is well-formed when it delivered data, the stream has no read error, and
// its string (up to a NUL) is not empty and ends in LF. actsrc::read forms the
// line in `loadbuf`; actsrc::next delivers it as a padded span, which leaves a
// line of an ordinary block where it is instead of copying it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "bytes.h"
#include "platform.h"

inline constexpr size_t loadbuf_size = 512;
// The byte that ends the input: neither it nor anything after it is read.
inline constexpr char actline_ctrl_z = 0x1A;
inline constexpr size_t actline_block_size = 256 * 1024;
// The longest line a read stores: 510 characters and the LF.
inline constexpr size_t line_max = loadbuf_size - 1;
// The longest well-formed line's characters, without the LF.
inline constexpr size_t text_max = line_max - 1;
// The lines of the configuration block (the list name and the four bounds)
// and of an action group (type, verb, response, singular and plural text).
inline constexpr uint32_t config_lines = 5;
inline constexpr uint32_t group_lines = 5;
// The lines of an action group in order, as the compile's messages name them
// ("Can't read %s for action #%d!").
inline constexpr const char* group_line_names[group_lines] = {"type", "verb", "response text", "singular text",
                                                              "plural text"};

class actsrc;

// A line without its line end, as only a reader (or a padded_line) makes it:
// at least copy_span(size()) bytes from data() can be read, so that the
// conversions and copies of lines may work in whole words and steps.
class padded_span {
   public:
    padded_span() = default;
    const char* data() const { return p_; }
    size_t size() const { return n_; }
    // The first n bytes (n <= size()): as padded as the whole.
    padded_span prefix(size_t n) const { return {p_, n}; }

   private:
    padded_span(const char* p, size_t n) : p_(p), n_(n) {}
    friend class actsrc;
    friend class padded_line;
    friend class line_store;
    friend class actline_cursor;
    const char* p_ = "";
    size_t n_ = 0;
};

// A copy of a line of at most 510 characters, padded: for converting a line
// that does not come from a reader (a test's literal, another tool's line).
class padded_line {
   public:
    padded_line(const char* s, size_t n) : n_(n < text_max ? n : text_max) { std::memcpy(buf_, s, n_); }
    padded_span span() const { return {buf_, n_}; }

   private:
    alignas(64) char buf_[copy_span(text_max)] = {};
    size_t n_;
};

// What a read was, for a watcher of the reader.
struct actline_event {
    uint64_t begin;  // the file offset where the read started
    uint64_t end;    // the file offset where the next read starts
    uint64_t line;   // the line its first byte stands on, from 1: LFs before
                     // the first Ctrl-Z count, CRs do not
    uint32_t chars;  // bytes delivered (CRs dropped), its LF included; 0 when
                     // the read delivered nothing
    bool well_formed;
    bool lf;       // it ended in an LF
    bool nul;      // it held a NUL byte
    bool lone_cr;  // it held a CR that did not stand before an LF
    // The string in the line buffer after the read, up to its first NUL, its
    // LF included; after a read that delivered nothing, what the buffer held.
    padded_span text;
};

// What is wrong with a read that is not well-formed.
enum class actline_fault : uint8_t {
    none,      // it is well-formed
    past_end,  // it delivered nothing: the input had ended
    nul,       // it held a NUL byte
    too_long,  // it reached the 511-byte limit without an LF
    no_lf,     // the input ended before an LF
    error,     // reading the file failed
};
constexpr actline_fault actline_fault_of(const actline_event& e) {
    if (e.well_formed) return actline_fault::none;
    if (e.chars == 0) return actline_fault::past_end;
    if (e.nul) return actline_fault::nul;
    if (!e.lf && e.chars == line_max) return actline_fault::too_long;
    if (!e.lf) return actline_fault::no_lf;
    return actline_fault::error;
}

// Where the input ended, once a watched reader has read to its end.
struct actline_end {
    uint64_t lines;         // the LFs delivered (the line count of the input)
    uint64_t ctrlz_offset;  // where the Ctrl-Z that ended the input stands; UINT64_MAX for none
};

// Told of every read of a watched reader, as it is made.
class actline_watcher {
   public:
    virtual ~actline_watcher() = default;
    virtual void read(const actline_event& e) = 0;
};

// A place in the block in the buffer, to go back to while no other block has
// been read (for a caller that reads the same lines twice without reading the
// file again).
struct actline_mark {
    uint64_t block;
    size_t pos;
};

// The source stream with its line buffer. It owns the file's descriptor and
// its buffers; there is nothing allocated behind it. Its methods are the
// whole of its interface.
class actsrc {
   public:
    // Only the room in front of the block and the line ends are cleared:
    // the block is filled before any of it is read, and the bytes behind it
    // are scratch.
    actsrc() {
        std::memset(block_space_, 0, block_front);
        std::memset(lf_bits_, 0, sizeof lf_bits_);
    }
    actsrc(const actsrc&) = delete;
    actsrc& operator=(const actsrc&) = delete;

    // Starts reading the file `fd` (the reader owns it from now on) at its
    // first byte.
    void open(int fd);
    // Closes the file.
    void close() { file_.close(); }
    // Tells `w` of every read from now on (null: no one).
    void watch(actline_watcher* w);

    // Takes the next line when it is a line of a plain block of an unwatched
    // reader that ends in the block and is well-formed: sets line, moves
    // past it and returns true; otherwise changes nothing. The common case,
    // inline in callers.
    bool take(padded_span& line) { return plain_ && !watcher_ && take_plain(line); }
    // Reads the next line into loadbuf; true when it is well-formed. Never
    // strips.
    bool read();
    // Reads the next line like read(), but delivers it as a span: a line of a
    // plain block is not copied at all; any other line is formed in loadbuf.
    // True when the line is well-formed (*line is then set; it holds no NUL).
    bool next(padded_span* line) { return take(*line) || next_formed(line); }
    // next() for a line that take() did not take.
    bool next_formed(padded_span* line);
    // Skips up to n lines that read() would find well-formed, as far as they
    // can be told apart without copying them (lines of plain blocks); returns
    // how many it skipped. loadbuf is left alone: for readers that judge
    // lines only, like the counting of pass 1. A watcher is not told of them
    // (the caller tells what it made of them); they are counted in lines().
    size_t skip(size_t n);
    // Moves the reader to `pos`, a place a cursor on it reached, past the `n`
    // lines it delivered up to there (counted in lines()). A watcher is not
    // told of them (the caller tells what it made of them).
    void take_to(size_t pos, uint64_t n) {
        pos_ = pos;
        lines_ += n;
    }
    // Back to the first byte: clears the end-of-input condition and the
    // Ctrl-Z mark and drops the buffered bytes. A read error stays.
    void rewind();
    // A place to go back to while no other block has been read.
    actline_mark mark() const { return {block_number_, pos_}; }
    // Goes back to the mark; aborts when the block has been replaced since.
    void back_to(const actline_mark& m);

    // The end-of-input condition; also true once a read of the file has
    // failed.
    bool at_end() const { return at_end_ || error_; }
    // A read of the file has failed (which lasts as long as the reader).
    bool failed() const { return error_; }
    // True when a line cursor may run from the reader's position: the block
    // is plain (watched or not).
    bool cursor_ready() const { return plain_; }
    // True in a plain block of an unwatched reader: take() can take its
    // lines, and a line cursor run.
    bool plain() const { return plain_ && !watcher_; }
    // True when the next read ends in the block in the buffer: it reads
    // nothing from the file.
    bool in_block() const {
        return pos_ < len_ && std::memchr(block() + pos_, '\n', len_ - pos_) != nullptr;
    }
    // The file offset of the next byte a read looks at (for tools that map
    // reads to line numbers).
    uint64_t offset() const { return pos_ < len_ ? block_pos_ + pos_ : next_pos_; }
    // The LFs delivered since the first byte (by watched reads and by skips):
    // the line a read starts on is one more.
    uint64_t lines() const { return lines_; }
    // Where the input ended, for a watched reader that read to its end.
    actline_end end_of() const { return {lines_, ctrlz_offset_}; }
    // The last read a watcher was told of.
    const actline_event& last_read() const { return last_read_; }

    // The line buffer's string (loadbuf_size bytes, NUL-terminated) and its
    // length.
    const char* loadbuf() const { return loadbuf_; }
    size_t loadbuf_len() const { return loadbuf_len_; }
    // A line formed in the line buffer, as a span without its LF.
    padded_span loadbuf_line() const { return {loadbuf_, loadbuf_len_ - 1}; }
    // Replaces the LF that ends the string in loadbuf by a NUL, if there is
    // one.
    void strip();
    // Puts a string of at most 511 bytes into loadbuf.
    void set_loadbuf(const char* str);

    // Words that look this far ahead of a word for an LF cover 512 bytes.
    static constexpr size_t lf_bits_ahead = 8;

   private:
    friend class actline_cursor;

    // take() in a block known to be plain.
    bool take_plain(padded_span& line) {
        const size_t lf = next_lf();
        if (lf >= len_) return false;
        size_t n = lf - pos_;
        // The byte before a line can always be read: the buffer has room in
        // front of the block.
        n -= size_t{n > 0} & size_t{(block() + lf)[-1] == '\r'};
        if (n >= line_max) return false;  // the line reaches the 511-byte limit
        line = {block() + pos_, n};
        pos_ = lf + 1;
        return true;
    }
    // In a plain block: the position of the first LF from pos_ on, when it
    // is less than 512 bytes away; otherwise a position at or past len_.
    size_t next_lf() const {
        const size_t i = pos_ / 64;
        if (const uint64_t w = lf_bits_[i] >> (pos_ % 64)) return pos_ + static_cast<size_t>(std::countr_zero(w));
        for (size_t k = 1; k <= lf_bits_ahead; ++k)
            if (const uint64_t w = lf_bits_[i + k]) return (i + k) * 64 + static_cast<size_t>(std::countr_zero(w));
        return SIZE_MAX;
    }
    char* block() { return block_space_ + block_front; }
    const char* block() const { return block_space_ + block_front; }
    bool read_scanning();
    bool refill();
    void clear_bits_from_len();

    plat_file file_;
    // Told of every read; a watched reader reads byte by byte (the shortcuts
    // through plain blocks are not taken) and numbers its lines.
    actline_watcher* watcher_ = nullptr;
    uint64_t lines_ = 0;                  // LFs delivered since the first byte (watched reads and skips)
    uint64_t ctrlz_offset_ = UINT64_MAX;  // where the Ctrl-Z that ends the input stands, once met
    uint64_t block_number_ = 0;  // changes whenever the block in the buffer does
    uint64_t block_pos_ = 0;  // file offset of the block in the buffer
    uint64_t next_pos_ = 0;   // file offset of the next block
    size_t len_ = 0;          // bytes in the block, up to a Ctrl-Z
    size_t pos_ = 0;          // next byte to look at
    bool at_end_ = false;     // a refill found no data
    bool ctrlz_ = false;      // a Ctrl-Z was met: no more data until a rewind
    bool error_ = false;      // reading the file failed; lasts as long as the reader
    bool plain_ = false;      // the block has no NUL and no CR but before an LF
                              // or as its last byte (and no read has failed),
                              // watched or not: take() takes its lines only
                              // for an unwatched reader
    // Where the LFs of a plain block are: bit j of word i for byte 64 i + j.
    // Found with the plain test, in one pass over the block. The bits from
    // len_ on are clear, through lf_bits_ahead words past the word of len_:
    // a search for an LF finds none past the block, and meets a run of words
    // without one there.
    alignas(64) uint64_t lf_bits_[actline_block_size / 64 + 1 + lf_bits_ahead];
    actline_event last_read_{};   // the last read a watcher was told of

    // The line buffer: every read that delivers data overwrites it; a read
    // that delivers nothing leaves it as it was. loadbuf_len_ is the length
    // of its string, kept by everything that writes it.
    size_t loadbuf_len_ = 0;
    alignas(64) char loadbuf_[loadbuf_size] = {};

    // Room in front of the block (zeros, so that the byte before the first
    // line is never a CR) and behind it (for the rounded copies of its lines,
    // and for the 64-byte steps of the pass that finds the line ends).
    static constexpr size_t block_front = 64;
    static constexpr size_t block_back = 128;
    static_assert(block_back >= copy_step && block_back >= 64 + 1);
    alignas(64) char block_space_[block_front + actline_block_size + block_back];
};

// The lines of a plain block one after another, straight from its LF bits,
// for a caller that takes many in a row (whole action groups): each step is a
// bit search in a word already loaded. It delivers the lines take() would, in
// the same order, but only those that end within six words of the word they
// begin in (at most 447 bytes, so below the 511-byte limit; the bits past the
// block are clear); at any other line next() returns false, and the caller
// takes it with take(). The reader stays where it is until the caller moves
// it to pos() (take_to).
class actline_cursor {
   public:
    // From the reader's position; the block must be plain (see
    // cursor_ready()). The byte before each line the cursor delivers is
    // the LF of the line before, except before the first, which it checks
    // here: a CR before an LF then always belongs to the line (the byte
    // before a block is a NUL).
    explicit actline_cursor(const actsrc& s)
        : bits_(s.lf_bits_), block_(s.block()), start_(s.pos_), i_(s.pos_ / 64) {
        w_ = block_[start_ - 1] != '\r' ? bits_[i_] & (~uint64_t{0} << (s.pos_ % 64)) : 0;
    }
    bool next(padded_span& line) {
        while (w_ == 0) {
            if (++i_ > start_ / 64 + 6) return false;
            w_ = bits_[i_];
        }
        const size_t lf = i_ * 64 + static_cast<size_t>(std::countr_zero(w_));
        w_ &= w_ - 1;
        line = {block_ + start_, lf - start_ - size_t{block_[lf - 1] == '\r'}};
        start_ = lf + 1;
        return true;
    }
    // Where the line after the last one delivered begins.
    size_t pos() const { return start_; }

   private:
    const uint64_t* bits_;
    const char* block_;
    size_t start_;  // where the next line begins
    size_t i_;      // the word searched
    uint64_t w_;    // its LF bits from start_ on
};

// Finds the line ends of a block of n bytes (to be followed by 65 bytes of
// scratch space, which it overwrites) in one pass: sets bit j of word i of
// `lf_bits` when byte 64 i + j is an LF, for every byte up to n rounded up to
// 64. True when the block is plain: n > 0, no NUL, no Ctrl-Z, and no CR but
// before an LF or as its last byte.
bool actline_scan_block(char* b, size_t n, uint64_t* lf_bits);

// The versions of that scan this build holds (vectors of 32 or 16 bytes, a
// byte at a time), each over n bytes, a multiple of 64, followed by one
// readable byte: actline_scan_block runs one of them, the widest the
// processor has. Each is usable where the processor has its instructions.
struct actline_scan_version {
    const char* name;
    bool (*scan)(const char* b, size_t n, uint64_t* lf_bits);
};
std::span<const actline_scan_version> actline_scan_versions();
bool actline_scan_usable(const actline_scan_version& v);

// The reader of one compile: the one a caller lends, made afresh in place
// (so that it starts as a new one does), or one of its own. The file it
// holds is closed when this ends, either way.
class actsrc_hold {
   public:
    explicit actsrc_hold(actsrc* lent);
    ~actsrc_hold();
    actsrc_hold(const actsrc_hold&) = delete;
    actsrc_hold& operator=(const actsrc_hold&) = delete;
    actsrc* get() const { return s_; }
    actsrc& operator*() const { return *s_; }

   private:
    std::unique_ptr<actsrc> own_;
    actsrc* s_;
};

// Reads kept in memory, in order, with whether each was well-formed; each
// line is a padded copy in a slot of its own. For a caller that has to take
// the same reads again after the reader has moved on.
class line_store {
   public:
    static constexpr size_t capacity = 64;

    size_t size() const { return count_; }
    size_t room() const { return capacity - count_; }
    // Keeps a read (the line of an ill-formed read is not kept).
    void add(const padded_span& line, bool well_formed) {
        const size_t n = well_formed ? line.size() : 0;
        std::memcpy(slot(count_), line.data(), n);
        len_[count_] = static_cast<uint16_t>(n);
        ok_[count_] = well_formed;
        ++count_;
    }
    // Read i (from 0): the line, and whether it was well-formed.
    bool get(size_t i, padded_span* line) const {
        *line = {slot(i), len_[i]};
        return ok_[i];
    }
    // Drops the first n reads; the others move to the front.
    void drop_front(size_t n) {
        for (size_t i = n; i < count_; ++i) {
            std::memcpy(slot(i - n), slot(i), len_[i]);
            len_[i - n] = len_[i];
            ok_[i - n] = ok_[i];
        }
        count_ -= n;
    }

   private:
    static constexpr size_t slot_size = copy_span(text_max);
    char* slot(size_t i) { return bytes_ + i * slot_size; }
    const char* slot(size_t i) const { return bytes_ + i * slot_size; }
    size_t count_ = 0;
    uint16_t len_[capacity] = {};
    bool ok_[capacity] = {};
    alignas(64) char bytes_[capacity * slot_size] = {};
};
