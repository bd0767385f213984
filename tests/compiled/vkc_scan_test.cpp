// The records' inverse images, the cutting of orphan pool bytes into lines,
// and how the scan reads a compiled file: which slots are records, which
// were never written, which pool bytes belong to no record, what it calls a
// problem, and that it reads no more of the file than it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compiled/vkc_dump.h"
#include "compiled/vkc_scan.h"
#include "records.h"
#include "support.h"
#include "test_bytes.h"
#include "vkc_text.h"

namespace {

// A list "L" of `count` actions, with bounds 0.
std::string header(uint32_t count, uint32_t text_pool = 0, uint32_t table = 55) {
    return header_bytes("L", 0, 0, 0, 0, count, text_pool, table);
}

std::string slot(uint8_t type, const char* verb, uint32_t offset, uint16_t r, uint16_t s = 0, uint16_t p = 0) {
    return record_bytes(type, verb, offset, r, s, p);
}

const std::string zero_slot(22, '\0');

TEST(VkcRecords, ParseIsTheInverseOfTheImageAndKeepsRawFieldBytes) {
    const std::string h = header(3);
    config_info c;
    config_info_parse(reinterpret_cast<const unsigned char*>(h.data()), c);
    EXPECT_EQ(c.ActionTableOffset, 55u);
    EXPECT_EQ(c.TextPoolOffset, 55u + 66u);
    EXPECT_EQ(c.ActionCount, 3u);
    EXPECT_STREQ(c.Name, "L");

    // Little-endian fields at odd offsets, and a Verb with bytes after its
    // NUL and none at its end: all eleven bytes come back as they are.
    const std::string raw("\xFF" "ab\0cdefghij" "\x01\x02\x03\x04" "\xFE\x01\x00\x02\x10\x00", 22);
    ASSERT_EQ(raw.size(), 22u);
    action_data a;
    action_data_parse(reinterpret_cast<const unsigned char*>(raw.data()), a);
    EXPECT_EQ(a.Type, 255);
    EXPECT_EQ(std::string(a.Verb, 11), std::string("ab\0cdefghij", 11));
    EXPECT_EQ(a.TextOffset, 0x04030201u);
    EXPECT_EQ(a.ResponseLength, 0x01FE);
    EXPECT_EQ(a.SingularLength, 0x0200);
    EXPECT_EQ(a.PluralLength, 0x0010);
}

TEST(VkcText, EscapesAndMapsEveryByte) {
    EXPECT_EQ(vkc_quote(std::string("a\"b\\c\x01\x7F\x80\xFF", 9)), "\"a\\\"b\\\\c\\x01\\x7f\\x80\\xff\"");
    EXPECT_EQ(vkc_quote("abcdef", 4), "\"abcd\"...");
    EXPECT_EQ(vkc_quote("abcd", 4), "\"abcd\"");
    EXPECT_EQ(vkc_latin1("a\xE9\xFF"), "a\xC3\xA9\xC3\xBF");
    EXPECT_TRUE(vkc_is_na("n/A"));
    EXPECT_FALSE(vkc_is_na("N/A "));
}

// Orphan pool bytes are cut into lines of at most 510 bytes, none of which
// is N/A (which a line gives as the empty text).
TEST(VkcPieces, LinesAreAtMost510AndNeverNA) {
    struct {
        uint64_t length;
        bool ends_na;
        std::vector<uint64_t> pieces;
    } cases[] = {
        {1, false, {1}},           {510, false, {510}},          {511, false, {510, 1}},
        {1020, false, {510, 510}}, {3, false, {3}},              {3, true, {1, 2}},
        {4, true, {4}},            {513, true, {509, 4}},        {1023, true, {510, 509, 4}},
        {512, true, {510, 2}},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> got;
        for (uint64_t rest = c.length; rest > 0;) {
            got.push_back(vkc_next_piece(rest, c.ends_na));
            rest -= got.back();
        }
        EXPECT_EQ(got, c.pieces) << c.length << (c.ends_na ? " ending in N/A" : "");
        EXPECT_EQ(vkc_orphan_pieces(c.length, c.ends_na), c.pieces.size()) << c.length;
    }
}

// The rows and problems of a scan in short: R3 a record in slot 3, Z/B/N/E
// runs (zero records, zero slots between records, never written, past the
// end) as first+count, O orphan pool bytes as offset+length; then the
// number of incomplete and invalid problems.
struct outline : vkc_visitor {
    void record(const vkc_record& r) override { add("R", r.slot); }
    void run(const vkc_run& r) override {
        const char* k = r.kind == vkc_run_kind::zero_records    ? "Z"
                        : r.kind == vkc_run_kind::zero_between  ? "B"
                        : r.kind == vkc_run_kind::never_written ? "N"
                                                                : "E";
        add(k, r.first, "+", r.count);
    }
    void orphan(const vkc_orphan& o) override { add("O", o.pool_offset, "+", o.length); }
    void end(const vkc_summary& s) override { add("/ ", s.incomplete, " ", s.invalid); }
    // Appends one item, the pieces one by one.
    template <typename... T>
    void add(const T&... pieces) {
        if (!text.empty()) text += ' ';
        (append(pieces), ...);
    }
    void append(const char* s) { text += s; }
    void append(uint64_t v) { text += std::to_string(v); }
    std::string text;
};

std::string scan(const std::string& file) {
    vkc_memory_bytes bytes(file);
    outline o;
    vkc_scan(bytes, o);
    return o.text;
}

TEST(VkcScan, TellsRecordsSlotsNeverWrittenAndOrphans) {
    struct {
        const char* what;
        std::string file;
        const char* outline;
    } cases[] = {
        {"the shipped example", fixture("vkc/sample.vkc"), "R0 R1 / 0 0"},
        {"all-zero records before any text", header(3) + zero_slot + zero_slot + slot(0, "v", 0, 1) + "x",
         "Z0+2 R2 / 0 0"},
        {"an all-zero slot after texts, before a record",
         header(3) + slot(0, "a", 0, 1) + zero_slot + slot(0, "c", 1, 1) + "ab", "R0 B1+1 R2 / 0 1"},
        {"texts of an abandoned action between records, its slot at the end",
         header(3) + slot(0, "a", 0, 1) + slot(0, "b", 3, 1) + zero_slot + "aXYb", "R0 O1+2 R1 N2+1 / 2 0"},
        {"all-zero slots before pool bytes: as many never written as the bytes need",
         header(3) + zero_slot + zero_slot + zero_slot + "abc", "Z0+2 O0+3 N2+1 / 2 0"},
        {"1021 pool bytes take two abandoned actions",
         header(3) + zero_slot + zero_slot + zero_slot + std::string(1021, 'x'), "Z0+1 O0+1021 N1+2 / 2 0"},
        {"no texts: the slots never written lie past the end", header(3) + slot(0, "a", 0, 0),
         "R0 N1+2 / 1 0"},
        // What a compile whose writes failed leaves is incomplete, not invalid.
        {"a file cut inside a slot", header(2) + slot(0, "a", 0, 0) + zero_slot.substr(0, 10),
         "R0 N1+1 / 2 0"},
        {"empty texts at pool offsets past the end of the file", header(3) + slot(0, "a", 900, 0) +
         slot(0, "b", 950, 0) + zero_slot, "R0 R1 N2+1 / 3 0"},
        {"an inconsistent header: slots past the end are missing, not abandoned",
         header(3, 200) + slot(0, "a", 0, 0), "R0 E1+2 / 0 2"},
        {"pool bytes of no record although every slot is written", header(1) + slot(0, "a", 2, 1) + "abc",
         "O0+2 R0 / 1 1"},
        {"the empty file a failed configuration block leaves", "", "/ 1 0"},
        {"a file shorter than the header", std::string(54, 'x'), "/ 1 0"},
        {"texts past the end, overlapping, going backwards",
         header(3) + slot(0, "a", 0, 2) + slot(0, "b", 1, 1) + slot(0, "c", 0, 9) + "abc", "R0 R1 R2 / 0 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(scan(c.file), c.outline) << c.what;
}

TEST(VkcScan, FieldsAndTextsNoSourceGivesAreInvalid) {
    struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"Type 7", header(1) + slot(7, "a", 0, 0)},
        {"a verb with bytes after its NUL", header(1) + std::string("\0ab\0c\0\0\0\0\0\0\0", 12) + std::string(10, '\0')},
        {"a verb with no NUL", header(1) + std::string("\0abcdefghijk", 12) + std::string(10, '\0')},
        {"a length over 510", header(1) + slot(0, "a", 0, 511) + std::string(511, 'x')},
        {"a text holding LF", header(1) + slot(0, "a", 0, 3) + "a\nb"},
        {"a text holding Ctrl-Z", header(1) + slot(0, "a", 0, 3) + "a\x1A" "b"},
        {"a text N/A", header(1) + slot(0, "a", 0, 0, 3) + "n/A"},
        {"a name holding CR", [] {
             std::string h = header(0);
             h[9] = '\r';
             return h;
         }()},
        {"ActionTableOffset 56", header(0, 55, 56)},
    };
    for (const auto& c : cases) {
        const std::string o = scan(c.file);
        EXPECT_EQ(o.substr(o.size() - 3), "0 1") << c.what << ": " << o;
    }
}

// A file of `size` bytes, all zero but for `head` at its start; counts the
// bytes read.
struct sparse_bytes : vkc_bytes {
    sparse_bytes(std::string head, uint64_t size) : head_(std::move(head)), size_(size) {}
    uint64_t size() const override { return size_; }
    void read(void* buf, size_t n, uint64_t pos) override {
        ASSERT_LE(pos + n, size_);
        auto* p = static_cast<char*>(buf);
        for (size_t i = 0; i < n; ++i) p[i] = pos + i < head_.size() ? head_[pos + i] : '\0';
        read_bytes += n;
    }
    std::string head_;
    uint64_t size_;
    uint64_t read_bytes = 0;
};

TEST(VkcScan, ReadsTheHeaderTableAndTextsNotTheWholeFile) {
    // The example's header, table and texts in front of 4 GiB of zeros.
    sparse_bytes huge(fixture("vkc/sample.vkc"), uint64_t{4} << 30);
    vkc_string_out out;
    EXPECT_EQ(vkc_dump(huge, "huge", {}, out), 1);
    EXPECT_LT(huge.read_bytes, 1u << 20);
    EXPECT_NE(out.text.find("orphan: 4294967155 bytes at pool offset 42: \"\\x00\\x00"), std::string::npos)
        << out.text;

    // A million slots: the table is read a window at a time and its
    // all-zero slots come as one row.
    const uint32_t count = 1000000;
    sparse_bytes table(header(count), 55 + uint64_t{22} * count);
    out.text.clear();
    EXPECT_EQ(vkc_dump(table, "table", {}, out), 0);
    EXPECT_LT(table.read_bytes, 55 + uint64_t{22} * count + (1u << 20));
    EXPECT_NE(out.text.find("0-999999  NOR   \"\"                    0     0     0     0  (1000000 all-zero records)"),
              std::string::npos)
        << out.text;
}

}  // namespace
