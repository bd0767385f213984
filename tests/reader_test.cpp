// The source reader over small sources: text-mode rules, line limits, the
// well-formed rule, end of input, rewind and read failures; over generated
// sources: skipping and spans against reading line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat_override.h"
#include "reader.h"
#include "support.h"
#include "test_random.h"

namespace {

// A source stream on a temporary file holding `bytes`.
struct Source {
    explicit Source(const std::string& bytes) {
        write_file(dir / "src", bytes);
        s.open(::open((dir / "src").c_str(), O_RDONLY));
    }
    TempDir dir;
    actsrc s;
};

struct Line {
    std::string text;  // the string in loadbuf
    bool ok;
};

const std::string kHash(511, '#');  // loadbuf as read_all leaves it before a read

std::vector<Line> read_all(actsrc* s, int max = 50) {
    std::vector<Line> lines;
    while (max-- > 0 && !s->at_end()) {
        s->set_loadbuf(kHash.c_str());
        bool ok = s->read();
        lines.push_back({s->loadbuf(), ok});
    }
    return lines;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<Line> lines;
};


TEST(Reader, LinesFromBytes) {
    const std::string a510(510, 'a');
    const std::string a511(511, 'a');
    const ReadCase cases[] = {
        {"lf", "ab\ncd\n", {{"ab\n", true}, {"cd\n", true}, {kHash, false}}},
        {"crlf", "ab\r\ncd\r\n", {{"ab\n", true}, {"cd\n", true}, {kHash, false}}},
        {"cr inside", std::string("ab\rc\n"), {{"abc\n", true}, {kHash, false}}},
        {"cr alone", "ab\rcd\r", {{"abcd", false}}},
        {"empty line", "\n", {{"\n", true}, {kHash, false}}},
        {"no final lf", "ab\ncd", {{"ab\n", true}, {"cd", false}}},
        {"ctrl-z after last lf", "ab\n\x1Axx\n", {{"ab\n", true}, {kHash, false}}},
        {"ctrl-z in a line", "ab\ncd\x1A" "ef\n", {{"ab\n", true}, {"cd", false}}},
        {"nul in a line", std::string("a\0b\nc\n", 6), {{"a", false}, {"c\n", true}, {kHash, false}}},
        {"nul first", std::string("\0b\n", 3), {{"", false}, {kHash, false}}},
        {"high bytes", "\xE9\xFF\n", {{"\xE9\xFF\n", true}, {kHash, false}}},
        {"510 characters", a510 + "\n", {{a510 + "\n", true}, {kHash, false}}},
        {"511 characters", a511 + "\n", {{a511, false}, {"\n", true}, {kHash, false}}},
        {"600 characters", std::string(600, 'b') + "\n",
         {{std::string(511, 'b'), false}, {std::string(89, 'b') + "\n", true}, {kHash, false}}},
        // Long lines whose 511th byte comes in a run of eight ordinary bytes.
        {"nul then 600 characters", std::string("abcdef\0", 7) + std::string(600, 'X') + "\n",
         {{"abcdef", false}, {std::string(96, 'X') + "\n", true}, {kHash, false}}},
        {"cr then 600 characters", "ab\rcd" + std::string(600, 'X') + "\n",
         {{"abcd" + std::string(507, 'X'), false}, {std::string(93, 'X') + "\n", true}, {kHash, false}}},
        {"crs after the last line", "ab\n" + std::string(9, '\r'), {{"ab\n", true}, {kHash, false}}},
        {"only crs", std::string(70000, '\r') + "x\n", {{"x\n", true}, {kHash, false}}},
        {"empty file", "", {{kHash, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Source src(c.bytes);
        std::vector<Line> got = read_all(&src.s);
        ASSERT_EQ(got.size(), c.lines.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].text, c.lines[i].text);
            EXPECT_EQ(got[i].ok, c.lines[i].ok);
        }
    }
}

TEST(Reader, LinesAcrossBlockBoundaries) {
    // Lines of every length up to 600 bytes, CR LF ends, several blocks long.
    std::string bytes, expected;
    for (int i = 0; i < 1200; ++i) {
        std::string line(static_cast<size_t>(i % 400), static_cast<char>('a' + i % 26));
        bytes += line + "\r\n";
    }
    Source src(bytes);
    for (int i = 0; i < 1200; ++i) {
        ASSERT_TRUE(src.s.read()) << i;
        ASSERT_EQ(std::string(src.s.loadbuf()),
                  std::string(static_cast<size_t>(i % 400), static_cast<char>('a' + i % 26)) + "\n");
    }
    EXPECT_FALSE(src.s.at_end());
    EXPECT_FALSE(src.s.read());
    EXPECT_TRUE(src.s.at_end());
}

TEST(Reader, EndOfInputComesWithTheReadAfterTheLastLine) {
    Source src("a\nb\n");
    EXPECT_TRUE(src.s.read());
    EXPECT_TRUE(src.s.read());
    EXPECT_FALSE(src.s.at_end());
    EXPECT_FALSE(src.s.read());
    EXPECT_TRUE(src.s.at_end());
    EXPECT_STREQ(src.s.loadbuf(), "b\n");  // a read that delivers nothing leaves loadbuf
    src.s.rewind();
    EXPECT_FALSE(src.s.at_end());
    EXPECT_TRUE(src.s.read());
    EXPECT_STREQ(src.s.loadbuf(), "a\n");
}

TEST(Reader, RewindReadsTheSameCtrlZAgain) {
    Source src("a\n\x1A" "b\n");
    EXPECT_TRUE(src.s.read());
    EXPECT_FALSE(src.s.read());
    EXPECT_TRUE(src.s.at_end());
    src.s.rewind();
    EXPECT_TRUE(src.s.read());
    EXPECT_FALSE(src.s.read());
    EXPECT_TRUE(src.s.at_end());
}

TEST(Reader, AFailedReadEndsTheInputForGood) {
    TempDir dir;
    FakePlatform fake;
    fake.fail_read = [](int index) { return index == 2; };
    std::string bytes;
    while (bytes.size() < 2 * actline_block_size) bytes += "line\n";  // more than one block
    write_file(dir / "src", bytes);
    actsrc s;
    s.open(::open((dir / "src").c_str(), O_RDONLY));
    int good = 0;
    while (s.read()) ++good;
    EXPECT_EQ(good, static_cast<int>(actline_block_size / 5));
    EXPECT_TRUE(s.at_end());
    EXPECT_FALSE(s.read());
    s.rewind();
    EXPECT_TRUE(s.at_end());
    EXPECT_FALSE(s.read());
}

// A source closed part way (as a check whose report stopped closes it)
// reads as a failed read, and the platform is not asked to read from no
// descriptor.
TEST(Reader, ASourceClosedPartWayReadsAsAFailedRead) {
    TempDir dir;
    std::string bytes;
    while (bytes.size() < 2 * actline_block_size) bytes += "line\n";  // more than one block
    write_file(dir / "src", bytes);
    int reads_of_no_descriptor = 0;
    static int* counted;
    static long (*real_pread)(int, void*, size_t, uint64_t);
    counted = &reads_of_no_descriptor;
    plat_override over;
    real_pread = over.ops.pread;
    over.ops.pread = +[](int fd, void* buf, size_t n, uint64_t pos) -> long {
        if (fd < 0) ++*counted;
        return real_pread(fd, buf, n, pos);
    };
    actsrc s;
    s.open(::open((dir / "src").c_str(), O_RDONLY));
    int good = 0;
    while (good < 10 && s.read()) ++good;
    s.close();
    while (s.read()) ++good;
    EXPECT_EQ(good, static_cast<int>(actline_block_size / 5));  // the rest of the block in the buffer
    EXPECT_TRUE(s.at_end());
    EXPECT_EQ(reads_of_no_descriptor, 0);
}

}  // namespace

namespace {

// Generated sources: lines of 0 to 600 characters with LF or CR LF ends,
// several blocks long; from seed 4 on, now and then a lone CR or a NUL.
std::string generated_source(uint32_t seed) {
    std::string s;
    prng rng(seed);
    while (s.size() < 3 * actline_block_size) {
        const size_t len = rng.below(16) == 0 ? 400 + rng.below(201) : rng.below(120);
        for (size_t i = 0; i < len; ++i) s += static_cast<char>('a' + rng.below(26));
        if (seed >= 4 && rng.below(97) == 0) s.insert(s.size() - len / 2, 1, '\r');
        if (seed >= 4 && rng.below(89) == 0) s.insert(s.size() - len / 3, 1, '\0');
        s += (seed % 2) ? "\r\n" : "\n";
    }
    return s;
}

// The reference: every read of a source, with its line and whether it is
// well-formed.
std::vector<Line> lines_read_one_by_one(const std::string& bytes) {
    std::vector<Line> lines;
    Source src(bytes);
    while (!src.s.at_end()) {
        bool ok = src.s.read();
        lines.push_back({src.s.loadbuf(), ok});
    }
    return lines;
}

TEST(Reader, SkippingAgreesWithReadingLineByLine) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(seed);
        const std::string bytes = generated_source(seed);
        const std::vector<Line> lines = lines_read_one_by_one(bytes);
        // Skips of every size in turn, each followed by one read: a skip covers
        // only well-formed lines, and the read after it is the next line.
        Source src(bytes);
        size_t at = 0;
        for (size_t want = 1; at < lines.size(); want = want % 2000 + 7) {
            size_t skipped = src.s.skip(want);
            ASSERT_LE(skipped, want);
            for (size_t i = at; i < at + skipped; ++i) ASSERT_TRUE(lines.at(i).ok) << i;
            at += skipped;
            if (at == lines.size()) break;
            bool ok = src.s.read();
            // (The read past the end delivers nothing and leaves loadbuf as
            // the reads before it left it, which differ here.)
            if (at + 1 < lines.size()) {
                ASSERT_EQ(std::string(src.s.loadbuf()), lines[at].text) << at;
            }
            ASSERT_EQ(ok, lines[at].ok) << at;
            ++at;
        }
    }
}

// The pass over a block finds every LF, and tells a plain block (no NUL, no
// Ctrl-Z, no CR but before an LF or as the last byte) from the others,
// wherever in its 64-byte steps and 32-byte halves the bytes stand.
TEST(Reader, BlockScanFindsLineEndsAndPlainBlocks) {
    struct Case {
        size_t n;         // block length
        size_t at;        // where `bytes` go
        std::string bytes;
        bool plain;
    };
    const Case cases[] = {
        {1, 0, "\n", true},
        {1, 0, "\r", true},  // a CR as the last byte
        {1, 0, std::string(1, '\0'), false},
        {64, 62, "\r\n", true},
        {64, 63, "\r", true},
        {65, 63, "\r\n", true},  // the CR LF across two steps
        {65, 63, "\rx", false},
        {96, 31, "\r\n", true},   // across the halves of a step
        {96, 31, "\rr", false},
        {200, 127, std::string(1, '\0'), false},
        {200, 199, std::string(1, '\0'), false},
        {200, 198, "\r\r", false},
        {200, 0, "\n\n\n", true},
        {200, 100, "\x1a", false},  // a Ctrl-Z, which the reader cuts the block at
        {64, 63, "\x1a", false},
        {actline_block_size, actline_block_size - 2, "\r\n", true},
        {actline_block_size, actline_block_size - 2, "\rx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.at));
        std::vector<char> block(c.n + 65, 'a');
        for (size_t i = 0; i < c.n; i += 37) block[i] = '\n';  // LFs all over
        std::memcpy(block.data() + c.at, c.bytes.data(), c.bytes.size());
        const std::vector<char> bytes(block.begin(), block.begin() + static_cast<long>(c.n));
        std::vector<uint64_t> bits(c.n / 64 + 2, 0);
        EXPECT_EQ(actline_scan_block(block.data(), c.n, bits.data()), c.plain);
        for (size_t i = 0; i < c.n; ++i)
            ASSERT_EQ((bits[i / 64] >> (i % 64)) & 1, uint64_t{bytes[i] == '\n'}) << i;
        // Each version alone, as it runs where it is the widest (the 16-byte
        // one is WebAssembly's): on the block as actline_scan_block left it,
        // LFs up to the next 64-byte step.
        for (const actline_scan_version& v : actline_scan_versions()) {
            if (!actline_scan_usable(v)) continue;
            SCOPED_TRACE(v.name);
            std::vector<uint64_t> own(c.n / 64 + 2, 0);
            EXPECT_EQ(v.scan(block.data(), (c.n + 63) / 64 * 64, own.data()), c.plain);
            EXPECT_EQ(own, bits);
        }
    }
}

// Spans deliver the same lines, without their line ends, whether they lie in
// the block or were formed in loadbuf; reads into loadbuf mixed in between
// keep their place in the stream.
TEST(Reader, SpansAgreeWithReadingIntoLoadbuf) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(seed);
        const std::string bytes = generated_source(seed);
        const std::vector<Line> lines = lines_read_one_by_one(bytes);
        Source src(bytes);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i % 3 == 2) {
                // The read after the last line delivers nothing and leaves
                // loadbuf as it was: the last line formed there, which is
                // not the last line read when that one came as a span.
                const bool nothing = i + 1 == lines.size() && !lines[i].ok && lines[i].text == lines[i - 1].text;
                const std::string before = src.s.loadbuf();
                ASSERT_EQ(src.s.read(), lines[i].ok) << i;
                ASSERT_EQ(std::string(src.s.loadbuf()), nothing ? before : lines[i].text) << i;
                continue;
            }
            padded_span line;
            bool ok = src.s.next(&line);
            ASSERT_EQ(ok, lines[i].ok) << i;
            if (ok) {
                ASSERT_EQ(std::string(line.data(), line.size()) + "\n", lines[i].text) << i;
            }
        }
        EXPECT_TRUE(src.s.at_end());
    }
}

// A cursor over a plain block delivers the lines take() would, in order and
// without their line ends, and stops at a line it does not take (the block's
// last word, a line over 447 bytes, a plain block entered just after a CR);
// the reader goes on from the cursor's place. Cursors start wherever the
// reads before them left the reader.
TEST(Reader, CursorDeliversTheLinesReadingWould) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(seed);
        const std::string bytes = generated_source(seed);
        const std::vector<Line> lines = lines_read_one_by_one(bytes);
        Source src(bytes);
        size_t i = 0;
        size_t by_cursor = 0;
        while (i < lines.size()) {
            if (src.s.plain()) {
                actline_cursor c(src.s);
                padded_span line;
                // Cursors of a few lines each, so that many start mid-block.
                size_t k = 0;
                for (; k < 1 + i % 13 && i < lines.size() && c.next(line); ++k, ++i, ++by_cursor) {
                    ASSERT_TRUE(lines[i].ok) << i;
                    ASSERT_EQ(std::string(line.data(), line.size()) + "\n", lines[i].text) << i;
                    ASSERT_LE(line.size(), 447u) << i;
                }
                src.s.take_to(c.pos(), k);
                if (i == lines.size()) break;
            }
            padded_span line;
            const bool ok = src.s.next(&line);
            ASSERT_EQ(ok, lines[i].ok) << i;
            if (ok) {
                ASSERT_EQ(std::string(line.data(), line.size()) + "\n", lines[i].text) << i;
            }
            ++i;
        }
        EXPECT_TRUE(src.s.at_end());
        if (seed < 4) {
            EXPECT_GT(by_cursor, lines.size() / 2);  // clean sources: most lines
        }
    }
}

// What a watcher of the reader is told: one event per read, with the line
// it starts on, its byte range, what it delivered and the string in loadbuf.
struct Event {
    uint64_t line, begin, end;
    uint32_t chars;
    bool ok, lf, nul, lone_cr;
    std::string text;
    bool operator==(const Event&) const = default;
};

struct Recorder : actline_watcher {
    std::vector<Event> events;
    void read(const actline_event& e) override {
        events.push_back({e.line, e.begin, e.end, e.chars, e.well_formed, e.lf, e.nul, e.lone_cr,
                          std::string(e.text.data(), e.text.size())});
    }
};

std::vector<Event> watched_reads(const std::string& bytes) {
    Source src(bytes);
    Recorder r;
    src.s.watch(&r);
    while (!src.s.at_end()) src.s.read();
    return r.events;
}

TEST(Reader, AWatcherIsToldEveryReadWithItsLineAndBytes) {
    const std::string a600(600, 'a');
    struct {
        const char* name;
        std::string bytes;
        std::vector<Event> events;
    } cases[] = {
        {"crlf", "ab\r\ncd\n",
         {{1, 0, 4, 3, true, true, false, false, "ab\n"},
          {2, 4, 7, 3, true, true, false, false, "cd\n"},
          {3, 7, 7, 0, false, false, false, false, "cd\n"}}},
        {"cr alone, cr at the end", "a\rb\n\r",
         {{1, 0, 4, 3, true, true, false, true, "ab\n"}, {2, 4, 5, 0, false, false, false, false, "ab\n"}}},
        {"cr before a ctrl-z", std::string("ab\r\x1Azz"), {{1, 0, 6, 2, false, false, false, true, "ab"}}},
        {"nul", std::string("a\0b\n", 4),
         {{1, 0, 4, 4, false, true, true, false, "a"}, {2, 4, 4, 0, false, false, false, false, "a"}}},
        {"long line", a600 + "\nx\n",
         {{1, 0, 511, 511, false, false, false, false, a600.substr(0, 511)},
          {1, 511, 601, 90, true, true, false, false, a600.substr(0, 89) + "\n"},
          {2, 601, 603, 2, true, true, false, false, "x\n"},
          {3, 603, 603, 0, false, false, false, false, "x\n"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(watched_reads(c.bytes), c.events) << c.name;
}

// A CR that ends a block stands before the next block's first byte.
TEST(Reader, AWatcherSeesACrAloneAcrossABlockBoundary) {
    std::string bytes(actline_block_size - 2, 'a');
    for (size_t i = 99; i < bytes.size(); i += 100) bytes[i] = '\n';
    bytes += "\n\r";
    for (const char* next : {"\n", "b\n"}) {
        const std::vector<Event> events = watched_reads(bytes + next);
        ASSERT_EQ(events.size(), actline_block_size / 100 + 3);
        const Event& cr = events[events.size() - 2];  // the read that begins at the CR
        EXPECT_EQ(cr.begin, actline_block_size - 1);
        EXPECT_EQ(cr.lone_cr, next[0] != '\n') << next;
        EXPECT_EQ(cr.line, actline_block_size / 100 + 2);
        EXPECT_FALSE(events[events.size() - 3].lone_cr);
    }
}

// Watched or not, the reads are the same: a watched reader reads byte by byte
// or through plain blocks, and numbers every line.
TEST(Reader, AWatchedReaderReadsAsAnUnwatchedOne) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(seed);
        const std::string bytes = generated_source(seed);
        const std::vector<Line> lines = lines_read_one_by_one(bytes);
        const std::vector<Event> events = watched_reads(bytes);
        ASSERT_EQ(events.size(), lines.size());
        uint64_t line = 1, at = 0;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            ASSERT_EQ(events[i].ok, lines[i].ok) << i;
            ASSERT_EQ(events[i].text, lines[i].text.substr(0, lines[i].text.find('\0'))) << i;
            ASSERT_EQ(events[i].line, line) << i;
            ASSERT_EQ(events[i].begin, at) << i;
            line += events[i].lf;
            at = events[i].end;
        }
    }
}

}  // namespace
