// Whole compiles: the console dialogue and the compiled file of passes 1 and 2,
// end to end with the built tool and in-process with failing reads and writes.
#include "compile.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support.h"
#include "test_bytes.h"
#include "test_sources.h"

namespace {

// ---------------------------------------------------------------------------
// Expected bytes of a compiled file, built field by field.

const auto record = record_bytes;

// Table slots that were never written.
std::string holes(size_t slots) { return std::string(22 * slots, '\0'); }

// ---------------------------------------------------------------------------
// Expected console.

const auto field = counter_field;

std::string tick(uint32_t v) { return "\b\b\b\b\b" + field(v); }

// From the banner to "Getting configuration information..." for <base>.ACT.
std::string opening(const std::string& base) {
    return banner() + "--- BEGIN COMPILE ---\nOpening " + base + ".ACT...Done!\nOpening " + base +
           ".VKC...Done!\n--- PASS 1 ---\nGetting configuration information...";
}

std::string counted(uint32_t n) {
    std::string s = "Counting actions..." + field(0);
    for (uint32_t i = 1; i <= n; ++i) s += tick(i);
    return s;
}

const std::string kToPass2 =
    "...Done!\nWriting configuration information...Done!\n--- PASS 2 ---\n"
    "Skipping configuration information (not needed on second pass)...Done!\nReading actions...    0";
const std::string kDone = "...Done!\n--- COMPILE COMPLETED ---\n";

std::string continuing(uint32_t v) { return "Continuing to compile actions..." + field(v); }

std::string invalid_type(const std::string& verb, uint32_t counter) {
    return "...WARNING!\nInvalid action type for \"" + verb + "\" action!\n" + continuing(counter);
}

// ---------------------------------------------------------------------------
// Sources. Most use the configuration "L", 1, 2, 3, 4 and groups whose texts
// are two characters each, so that every pool position is easy to follow.

const std::string kConfig = config_block();
const std::string kSummary = "Done!\nName: \"L\"  MinSec: 1  MaxSec = 2\nMinChan: 3  MaxChan: 4\n";

std::string H(uint32_t count) { return header_bytes("L", 1, 2, 3, 4, count); }

const std::string G1 = group("NOR", "a", "R1", "S1", "P1");
const std::string G2 = group("TAL", "b", "R2", "S2", "P2");
const std::string G3 = group("NOR", "c", "R3", "S3", "P3");
const std::string G4 = group("TAL", "d", "R4", "S4", "P4");

// The console of a compile of kConfig with `count` counted actions, whose
// pass 2 prints `body` after "Reading actions...    0".
std::string run_console(uint32_t count, const std::string& body) {
    return opening("A") + kSummary + counted(count) + kToPass2 + body + kDone;
}

// ---------------------------------------------------------------------------
// Running the built tool in a fresh directory.

struct Compiled {
    std::string console;
    std::string file;  // "<missing>" when no output file exists
};

Compiled compile_e2e(const std::string& source) {
    TempDir dir;
    write_file(dir / "A.ACT", source);
    RunResult r = run_tool(dir.path, {"a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return {r.out, file_exists(dir / "A.VKC") ? read_file(dir / "A.VKC") : "<missing>"};
}

TEST(CompileEndToEnd, SampleRunConsoleAndFile) {
    TempDir dir;
    write_file(dir / "SAMPLE.ACT", read_file(std::string(RIREVOV_EXAMPLES) + "/SAMPLE.ACT"));
    RunResult r = run_tool(dir.path, {"sample"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, fixture("sample.out"));
    EXPECT_EQ(read_file(dir / "SAMPLE.VKC"), fixture("sample.vkc"));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"SAMPLE.ACT", "SAMPLE.VKC"}));
}

TEST(CompileEndToEnd, DemoSourceGivesTheDocumentedFile) {
    Compiled c = compile_e2e(fixture("demo.act"));
    EXPECT_EQ(c.file, fixture("demo.vkc"));
    EXPECT_EQ(c.console, opening("A") +
                             "Done!\nName: \"Demo\"  MinSec: 10  MaxSec = 65535\n"
                             "MinChan: 1  MaxChan: 100\n" +
                             counted(2) + kToPass2 + tick(1) + tick(2) + kDone);
}

struct EdgeCase {
    std::string name;
    std::string source;
    std::string console;
    std::string file;
};

std::vector<EdgeCase> edge_cases() {
    const std::string one_action = H(1) + record(0, "a", 0, 2, 2, 2) + "R1S1P1";
    const std::string name35 = "abcdefghijklmnopqrstuvwxyz012345678";
    std::vector<EdgeCase> cases = {
        {"empty source", "", opening("A") + "ERROR!\nCan't read configuration information!\n", ""},
        {"configuration block only", kConfig, run_console(0, ""), H(0)},
        {"five empty lines after the last group", kConfig + G1 + "\n\n\n\n\n",
         run_console(2, tick(1) + invalid_type("", 1) + tick(2)),
         H(2) + record(0, "a", 0, 2, 2, 2) + record(255, "", 6, 0, 0, 0) + "R1S1P1"},
        {"last line without LF", kConfig + G1 + G2.substr(0, G2.size() - 1), run_console(1, tick(1)),
         one_action},
        {"no group well-formed", kConfig + group("NOR", "a", std::string("R1\0", 3), "S1", "P1"),
         run_console(0, ""), H(0)},
        {"every text empty or N/A",
         kConfig + group("NOR", "a", "N/A", "", "n/a") + group("TAL", "b", "", "N/a", ""),
         run_console(2, tick(1) + tick(2)), H(2) + record(0, "a", 0, 0, 0, 0) + record(1, "b", 0, 0, 0, 0)},
        // Pass 1 drops group 2 and counts 3; pass 2 loses step after the verb.
        {"NUL in the verb line of group 2 of 4",
         kConfig + G1 + group("TAL", std::string("b\0", 2), "R2", "S2", "P2") + G3 + G4,
         run_console(3, tick(1) + "...ERROR!\nCan't read verb for action #2!\n" + continuing(2) +
                            invalid_type("S2", 2) + tick(3)),
         H(3) + record(0, "a", 0, 2, 2, 2) + record(255, "S2", 6, 2, 3, 1) + holes(1) + "R1S1P1" + "P2NORc"},
        // The long line takes two reads: pass 1 drops window 2, counts window 3.
        {"600-character response in group 2 of 3",
         kConfig + G1 + group("TAL", "b", std::string(600, 'r'), "S2", "P2") + G3,
         run_console(2, tick(1) + "...ERROR!\nCan't read response text for action #2!\n" + continuing(2)),
         H(2) + record(0, "a", 0, 2, 2, 2) + holes(1) + "R1S1P1"},
        {"35-character list name", name35 + "\n1\n2\n3\n4\n" + G1,
         opening("A") +
             "WARNING!\nList Name too long - truncated to 30 characters.\n"
             "Continuing to get configuration information...Done!\n"
             "Name: \"abcdefghijklmnopqrstuvwxyz0123\"  MinSec: 1  MaxSec = 2\nMinChan: 3  MaxChan: 4\n" +
             counted(1) + kToPass2 + tick(1) + kDone,
         header_bytes("abcdefghijklmnopqrstuvwxyz0123", 1, 2, 3, 4, 1) + record(0, "a", 0, 2, 2, 2) + "R1S1P1"},
        {"15-character verb under type xyz", kConfig + group("xyz", "abcdefghijklmno", "R1", "S1", "P1"),
         run_console(1, "...WARNING!\nVerb \"abcdefghijklmno\" is too long.\nTruncated to 10 characters.\n" +
                            continuing(0) + invalid_type("abcdefghij", 0) + tick(1)),
         H(1) + record(255, "abcdefghij", 0, 2, 2, 2) + "R1S1P1"},
    };
    for (int k = 1; k <= 4; ++k) {
        std::string trailing;
        for (int i = 0; i < k; ++i) trailing += "x\n";
        cases.push_back({std::to_string(k) + " lines after the last group", kConfig + G1 + trailing,
                         run_console(1, tick(1)), one_action});
    }
    return cases;
}

TEST(CompileEndToEnd, EdgeCases) {
    for (const EdgeCase& c : edge_cases()) {
        SCOPED_TRACE(c.name);
        Compiled got = compile_e2e(c.source);
        EXPECT_EQ(got.console, c.console);
        EXPECT_EQ(got.file, c.file);
    }
}

// A generated source of `n` actions with texts of varying length (some empty
// or N/A), and the file it compiles into.
void generated(uint32_t n, std::string* source, std::string* file) {
    *source = kConfig;
    std::string table, pool;
    for (uint32_t i = 0; i < n; ++i) {
        std::string verb = std::string("v").append(std::to_string(i));
        std::string r = std::string("response ").append(std::to_string(i));
        std::string s = i % 3 == 0 ? "" : std::string(i % 50, static_cast<char>('a' + i % 26));
        std::string p = i % 7 == 0 ? "N/A" : "plural";
        *source += group(i % 2 ? "TAL" : "NOR", verb, r, s, p);
        if (p == "N/A") p.clear();
        table += record(i % 2, verb, static_cast<uint32_t>(pool.size()), static_cast<uint16_t>(r.size()),
                        static_cast<uint16_t>(s.size()), static_cast<uint16_t>(p.size()));
        pool += r + s + p;
    }
    *file = H(n) + table + pool;
}

TEST(CompileEndToEnd, HundredThousandActions) {
    const uint32_t n = 100000;
    std::string source, file;
    generated(n, &source, &file);
    Compiled got = compile_e2e(source);
    std::string body;
    for (uint32_t i = 1; i <= n; ++i) body += tick(i);
    EXPECT_TRUE(got.console == run_console(n, body))
        << "console differs; its end: " << got.console.substr(got.console.size() - 60);
    EXPECT_TRUE(got.console.ends_with("\b\b\b\b\b100000...Done!\n--- COMPILE COMPLETED ---\n"));
    ASSERT_EQ(got.file.size(), file.size());
    EXPECT_TRUE(got.file == file) << "file differs";
}

// ---------------------------------------------------------------------------
// In-process compiles with a faulty platform. Every one runs with one write
// per text and per record, then batched (whole runs and runs of one action);
// all three must give the same console and file.

// Sets up the faults of one run; `batched` tells in which mode it runs.
using Faults = std::function<void(FakePlatform&, bool batched)>;

struct Outcome {
    std::string console;
    std::string file;
    std::vector<FakePlatform::Write> log;
};

Outcome compile_faulty(const std::string& source, const Faults& faults, bool batched, uint32_t run_limit,
                       uint32_t window_limit) {
    TempDir dir;
    write_file(dir / "A.ACT", source);
    Outcome o;
    {
        FakePlatform fake;
        fake.options.batched = batched;
        fake.options.run_limit = run_limit;
        fake.options.window_limit = window_limit;
        if (faults) faults(fake, batched);
        o.console = fake.run(dir.path, {"a"});
        o.log = fake.write_log;
    }
    o.file = file_exists(dir / "A.VKC") ? read_file(dir / "A.VKC") : "<missing>";
    return o;
}

// The outcome with one write per text and record, after checking that the
// batched modes agree with it.
Outcome compile_all_modes(const std::string& source, const Faults& faults, uint32_t window_limit = pass1_window_max) {
    Outcome one = compile_faulty(source, faults, false, UINT32_MAX, window_limit);
    for (uint32_t limit : {UINT32_MAX, 1u}) {
        SCOPED_TRACE(limit == 1 ? "batched, runs of one action" : "batched");
        Outcome b = compile_faulty(source, faults, true, limit, window_limit);
        EXPECT_EQ(b.console, one.console);
        EXPECT_EQ(b.file, one.file);
    }
    return one;
}

// Fails the one write of `n` bytes at `pos` that puts a text or record there.
// Every write that takes in that range fails until then: batched, the write of
// the run fails first (even when it is that one record alone) and the write
// of the text or record in the run's replay is the one the action loses.
Faults fail_write(uint64_t pos, size_t n) {
    return [pos, n](FakePlatform& f, bool batched) {
        auto failures = std::make_shared<int>(0);
        auto done = std::make_shared<bool>(false);
        f.on_write = [=](int, uint64_t p, size_t k) -> long {
            if (*done || p > pos || p + k < pos + n) return 0;
            if (p == pos && k == n && *failures >= (batched ? 1 : 0)) *done = true;
            ++*failures;
            return -1;
        };
    };
}

using LogEntry = std::tuple<uint64_t, size_t, bool>;  // position, bytes, failed

std::vector<LogEntry> entries(const std::vector<FakePlatform::Write>& log) {
    std::vector<LogEntry> v;
    for (const auto& w : log) v.emplace_back(w.pos, w.n, w.failed);
    return v;
}

TEST(CompileFaults, HeaderWriteFails) {
    Outcome o = compile_all_modes(kConfig + G1 + G2, fail_write(0, 55));
    EXPECT_EQ(o.console, opening("A") + kSummary + counted(2) +
                             "...Done!\nWriting configuration information...ERROR!\n"
                             "Can't write configuration information!\n");
    EXPECT_EQ(o.file, "");
    EXPECT_EQ(entries(o.log), (std::vector<LogEntry>{{0, 55, true}}));
}

struct WriteFault {
    std::string name;
    std::string source;
    uint64_t pos;  // the write that fails
    size_t n;
    std::string body;  // pass 2 console after "Reading actions...    0"
    std::string file;
    std::vector<LogEntry> log;  // one write per text and record
};

TEST(CompileFaults, WriteFailuresAbandonOneAction) {
    // Two groups: the header is 55 bytes, the table 44, the pool starts at 99.
    const std::string two = kConfig + G1 + G2;
    const std::string empty_texts =
        kConfig + group("NOR", "a", "N/A", "", "") + group("TAL", "b", "", "", "N/A");
    const WriteFault cases[] = {
        // Iteration 2 takes group 1's singular and plural lines as type and
        // verb, and group 2's first three lines as its texts.
        {"response of action 1",
         two,
         99,
         2,
         "ERROR!\nCan't write response text for action #1!\n" + continuing(1) + invalid_type("P1", 1) +
             tick(2),
         H(2) + record(255, "P1", 0, 3, 1, 2) + holes(1) + "TALbR2",
         {{0, 55, false}, {99, 2, true}, {99, 3, false}, {102, 1, false}, {103, 2, false}, {55, 22, false}}},
        {"singular of action 1",
         two,
         101,
         2,
         "ERROR!\nCan't write singular text for action #1!\n" + continuing(1) + invalid_type("TAL", 1) +
             tick(2),
         H(2) + record(255, "TAL", 2, 1, 2, 2) + holes(1) + "R1" + "bR2S2",
         {{0, 55, false},
          {99, 2, false},
          {101, 2, true},
          {101, 1, false},
          {102, 2, false},
          {104, 2, false},
          {55, 22, false}}},
        // The pool position keeps the plural's length: a gap, then group 2 in step.
        {"plural of action 1",
         two,
         103,
         2,
         "ERROR!\nCan't write plural text for action #1!\n" + continuing(1) + tick(2),
         H(2) + record(1, "b", 6, 2, 2, 2) + holes(1) + "R1S1" + std::string(2, '\0') + "R2S2P2",
         {{0, 55, false},
          {99, 2, false},
          {101, 2, false},
          {103, 2, true},
          {105, 2, false},
          {107, 2, false},
          {109, 2, false},
          {55, 22, false}}},
        // Slot 0 gets group 2, whose texts lie behind group 1's orphaned ones.
        {"record of action 1",
         two,
         55,
         22,
         "ERROR!\nCan't write action data for action #1!\n" + continuing(1) + tick(2),
         H(2) + record(1, "b", 6, 2, 2, 2) + holes(1) + "R1S1P1R2S2P2",
         {{0, 55, false},
          {99, 2, false},
          {101, 2, false},
          {103, 2, false},
          {55, 22, true},
          {105, 2, false},
          {107, 2, false},
          {109, 2, false},
          {55, 22, false}}},
        {"record of action 2",
         two,
         77,
         22,
         tick(1) + "ERROR!\nCan't write action data for action #2!\n" + continuing(2),
         H(2) + record(0, "a", 0, 2, 2, 2) + holes(1) + "R1S1P1R2S2P2",
         {{0, 55, false},
          {99, 2, false},
          {101, 2, false},
          {103, 2, false},
          {55, 22, false},
          {105, 2, false},
          {107, 2, false},
          {109, 2, false},
          {77, 22, true}}},
        // Nothing in the pool and the last slot unwritten: the file ends
        // before TextPoolOffset.
        {"record of the last action, every text empty",
         empty_texts,
         77,
         22,
         tick(1) + "ERROR!\nCan't write action data for action #2!\n" + continuing(2),
         H(2) + record(0, "a", 0, 0, 0, 0),
         {{0, 55, false}, {55, 22, false}, {77, 22, true}}},
    };
    for (const WriteFault& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = compile_all_modes(c.source, fail_write(c.pos, c.n));
        EXPECT_EQ(o.console, run_console(2, c.body));
        EXPECT_EQ(o.file, c.file);
        EXPECT_EQ(entries(o.log), c.log);
    }
}

TEST(CompileFaults, AWriteThatFailsOnceIsRecoveredByTheReplayOfItsRun) {
    // Only the first write call that reaches slot 0 fails. One write per text
    // and record: action 1 loses its record. Batched: that call is the run's
    // table write, and the replay of the run writes the record again, which
    // succeeds, so the file is complete and no failure is reported.
    Faults faults = [](FakePlatform& f, bool) {
        auto failed = std::make_shared<bool>(false);
        f.on_write = [failed](int, uint64_t p, size_t k) -> long {
            if (*failed || p > 55 || p + k <= 55) return 0;
            *failed = true;
            return -1;
        };
    };
    Outcome one = compile_faulty(kConfig + G1 + G2, faults, false, UINT32_MAX, pass1_window_max);
    EXPECT_EQ(one.console,
              run_console(2, "ERROR!\nCan't write action data for action #1!\n" + continuing(1) + tick(2)));
    EXPECT_EQ(one.file, H(2) + record(1, "b", 6, 2, 2, 2) + holes(1) + "R1S1P1R2S2P2");

    Outcome batched = compile_faulty(kConfig + G1 + G2, faults, true, UINT32_MAX, pass1_window_max);
    EXPECT_EQ(batched.console, run_console(2, tick(1) + tick(2)));
    EXPECT_EQ(batched.file, H(2) + record(0, "a", 0, 2, 2, 2) + record(1, "b", 6, 2, 2, 2) + "R1S1P1R2S2P2");
}

TEST(CompileFaults, IllFormedLinesAbandonOneActionAndShiftTheRest) {
    // Group 2 of four holds a NUL in one of its lines: pass 1 counts 3.
    // Iteration 2 stops at that line; iteration 3 starts at the line after it.
    const struct {
        const char* message;
        std::string warned_verb;  // "" when iteration 3 is back in step
        std::string record3;
        std::string pool3;  // pool after group 1's texts
    } cases[] = {
        {"type", "R2", record(255, "R2", 6, 2, 2, 3), "S2P2NOR"},
        {"verb", "S2", record(255, "S2", 6, 2, 3, 1), "P2NORc"},
        {"response text", "P2", record(255, "P2", 6, 3, 1, 2), "NORcR3"},
        // Group 2's response was placed before the singular failed.
        {"singular text", "NOR", record(255, "NOR", 8, 1, 2, 2), "R2cR3S3"},
        {"plural text", "", record(0, "c", 10, 2, 2, 2), "R2S2R3S3P3"},
    };
    const char* lines[] = {"TAL", "b", "R2", "S2", "P2"};
    for (int k = 0; k < 5; ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.message);
        std::string g2;
        for (int i = 0; i < 5; ++i) g2 += std::string(lines[i]) + (i == k ? std::string(1, '\0') : "") + "\n";
        Outcome o = compile_all_modes(kConfig + G1 + g2 + G3 + G4, nullptr);
        std::string body = tick(1) + "...ERROR!\nCan't read " + c.message + " for action #2!\n" +
                           continuing(2) + (k < 4 ? invalid_type(c.warned_verb, 2) : "") + tick(3);
        EXPECT_EQ(o.console, run_console(3, body));
        EXPECT_EQ(o.file, H(3) + record(0, "a", 0, 2, 2, 2) + c.record3 + holes(1) + "R1S1P1" + c.pool3);
    }
}

TEST(CompileFaults, ShortWritesAreCarriedOn) {
    // Every write call stores at most 5 bytes; the tool goes on with the rest.
    Faults faults = [](FakePlatform& f, bool) {
        f.on_write = [](int, uint64_t, size_t) -> long { return 5; };
    };
    Outcome o = compile_all_modes(fixture("demo.act"), faults);
    EXPECT_EQ(o.file, fixture("demo.vkc"));
    EXPECT_EQ(o.console, opening("A") +
                             "Done!\nName: \"Demo\"  MinSec: 10  MaxSec = 65535\n"
                             "MinChan: 1  MaxChan: 100\n" +
                             counted(2) + kToPass2 + tick(1) + tick(2) + kDone);
    ASSERT_GE(o.log.size(), 11u);
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(entries(o.log)[i], LogEntry(5 * i, 5, false)) << i;
}

// A source whose configuration block and first groups fill exactly one block
// of the reader, followed by `more` groups. Texts are 131 characters; the
// configuration's last line has leading zeros to fill the rest.
constexpr size_t kGroupSize = 4 + 2 + 3 * 132;
constexpr size_t kConfigSize = 10;  // kConfig
constexpr size_t kConfigPad = (actline_block_size - kConfigSize) % kGroupSize;
constexpr uint32_t kGroupsInBlock = static_cast<uint32_t>((actline_block_size - kConfigSize) / kGroupSize);

std::string big_text(char c, uint32_t i) {
    char num[8];
    std::snprintf(num, sizeof num, "%05u", i);
    return c + std::string(num) + std::string(125, c);
}

std::string big_source(uint32_t groups) {
    std::string s = kConfig.substr(0, 8) + std::string(kConfigPad, '0') + "4\n";
    for (uint32_t i = 0; i < groups; ++i)
        s += group("NOR", "v", big_text('r', i), big_text('s', i), big_text('p', i));
    return s;
}

TEST(CompileFaults, ReadFailureInPass1EndsTheCountAndTheCompile) {
    // Read 1 is the first block; read 2 fails.
    Faults faults = [](FakePlatform& f, bool) { f.fail_read = [](int i) { return i >= 2; }; };
    Outcome o = compile_all_modes(big_source(kGroupsInBlock + 10), faults);
    EXPECT_EQ(o.console, opening("A") + kSummary + counted(kGroupsInBlock) +
                             "...Done!\nWriting configuration information...Done!\n--- PASS 2 ---\n"
                             "Skipping configuration information (not needed on second pass)...ERROR!\n"
                             "Can't skip configuration information!\n");
    EXPECT_EQ(o.file, H(kGroupsInBlock));
}

TEST(CompileFaults, ReadFailureInPass2AbandonsEveryRemainingAction) {
    // Once the header is written (the end of pass 1), the first read gives
    // the first block again and every later read fails.
    const uint32_t more = 10, count = kGroupsInBlock + more;
    Faults faults = [](FakePlatform& f, bool) {
        auto reads_after_header = std::make_shared<int>(-1);
        f.on_write = [reads_after_header](int, uint64_t pos, size_t) -> long {
            if (pos == 0) *reads_after_header = 0;
            return 0;
        };
        f.fail_read = [reads_after_header](int) {
            return *reads_after_header >= 0 && ++*reads_after_header >= 2;
        };
    };
    Outcome o = compile_all_modes(big_source(count), faults);
    std::string body, table, pool;
    for (uint32_t i = 1; i <= kGroupsInBlock; ++i) body += tick(i);
    for (uint32_t i = kGroupsInBlock + 1; i <= count; ++i)
        body += "...ERROR!\nCan't read type for action #" + std::to_string(i) + "!\n" + continuing(i);
    for (uint32_t i = 0; i < kGroupsInBlock; ++i) {
        table += record(0, "v", 393 * i, 131, 131, 131);
        pool += big_text('r', i) + big_text('s', i) + big_text('p', i);
    }
    EXPECT_EQ(o.console, run_console(count, body));
    EXPECT_TRUE(o.file == H(count) + table + holes(more) + pool) << "file differs";
}

TEST(CompileFaults, TooManyActions) {
    const std::string two_file =
        H(2) + record(0, "a", 0, 2, 2, 2) + record(1, "b", 6, 2, 2, 2) + "R1S1P1R2S2P2";
    const struct {
        const char* name;
        std::string source;
        std::string console;
        std::string file;
    } cases[] = {
        {"one over the limit", kConfig + G1 + G2 + G3,
         opening("A") + kSummary + counted(2) + "...ERROR!\nToo many actions!\n", ""},
        {"at the limit", kConfig + G1 + G2, run_console(2, tick(1) + tick(2)), two_file},
        {"a dropped window after the limit",
         kConfig + G1 + G2 + group("NOR", "c", "R3", std::string("S\0", 2), "P3"),
         run_console(2, tick(1) + tick(2)), two_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = compile_all_modes(c.source, nullptr, 2);
        EXPECT_EQ(o.console, c.console);
        EXPECT_EQ(o.file, c.file);
    }
}

// ---------------------------------------------------------------------------
// Watched compiles: pass 2 takes the regular groups of a plain block in runs
// and tells them to the watcher at once.

struct group_counter final : pass_observer {
    uint64_t grouped = 0;
    void read(const actline_event&) override {}
    void groups(const pass2_group*, size_t n) override { grouped += n; }
};

// The passes on A.ACT into a new A.VKC, watched by `w` (may be null), with
// the writes that touch byte `fail_at` failing every time.
Outcome passes_failing_at(const std::string& source, uint64_t fail_at, pass_observer* w) {
    TempDir dir;
    write_file(dir / "A.ACT", source);
    Outcome o;
    {
        FakePlatform fake;
        fake.options.batched = false;
        fake.on_write = [fail_at](int, uint64_t p, size_t n) -> long {
            return p <= fail_at && fail_at < p + n ? -1 : 0;
        };
        plat_stat st{};
        const int in = plat_open_update((dir / "A.ACT").c_str(), &st);
        const int out = plat_open((dir / "A.VKC").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        actsrc_hold src(nullptr);
        src.get()->open(in);
        output_file file(out);
        {
            console con;
            compile_io io{*src, file, con, fake.options, w};
            actfile_passes(io, "");
        }
        o.console = fake.console;
    }
    o.file = read_file(dir / "A.VKC");
    return o;
}

// A write that fails in a group taken at once is met again when the group is
// made read by read: the console and the file are those of the compile
// without a watcher, whichever text or record fails.
TEST(CompileWatched, AFailedWriteInARunOfGroups) {
    std::string source = kConfig;
    for (int i = 0; i < 6; ++i)
        source += group(i % 2 ? "TAL" : "NOR", std::string(1, static_cast<char>('a' + i)), "R", "", "P1");
    // Each action's texts take 3 bytes of the pool: R, then P1.
    const uint64_t table = config_info_size;
    const uint64_t pool = table + 6 * action_data_size;
    uint64_t grouped = 0;
    for (const uint64_t at : {table, table + 2 * action_data_size + 3, pool, pool + 4, pool + 6, pool + 17}) {
        SCOPED_TRACE(at);
        const Outcome plain = passes_failing_at(source, at, nullptr);
        group_counter w;
        const Outcome watched = passes_failing_at(source, at, &w);
        EXPECT_NE(plain.console.find("Can't write"), std::string::npos);
        EXPECT_EQ(watched.console, plain.console);
        EXPECT_EQ(watched.file, plain.file);
        grouped += w.grouped;
    }
    // A write that fails in the first action fails for every later one (its
    // text or record would go to the same place); the others leave groups to
    // take at once before and after it.
    EXPECT_GT(grouped, 0u);
}

TEST(CompileOptions, ARunLimitOfZeroIsRefused) {
    compile_options opt;
    opt.run_limit = 0;
    EXPECT_THROW(opt.check(), std::invalid_argument);
    console con("rirevov", true);
    EXPECT_THROW(actfile_compile("X.ACT", "X.VKC", con, opt), std::invalid_argument);
    opt.run_limit = 1;
    EXPECT_NO_THROW(opt.check());
}

}  // namespace
