// Systematic fault injection. Every write fails in turn (once, and from then
// on), every read fails in turn, the rename and each open fail. Each time the
// compile must end, name the failure with the message and action number it
// concerns, leave the source untouched and keep the old output under the
// backup name. Batched pass 2 must match the one-write-per-text reference byte
// for byte, console and file.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <iterator>
#include <optional>
#include <vector>

#include "compile.h"
#include "support.h"
#include "test_bytes.h"
#include "test_sources.h"

namespace {

struct Outcome {
    std::string console;
    std::string file;
    bool operator==(const Outcome&) const = default;
};

const std::string old_output = "the previous compiled file";

// Compiles `source` as LIST.ACT next to an old LIST.VKC. Checks what must hold
// whatever failed: the source is unchanged, and the old output is intact under
// the backup name (or, when the backup failed, under its own name).
Outcome compile(const std::string& source, FakePlatform& fake) {
    TempDir dir;
    write_file(dir / "LIST.ACT", source);
    write_file(dir / "LIST.VKC", old_output);
    Outcome o;
    o.console = fake.run(dir.path, {"list"});
    EXPECT_EQ(read_file(dir / "LIST.ACT"), source);
    bool backed_up = o.console.find("Backed up to LIST.BAK.") != std::string::npos;
    EXPECT_EQ(read_file(dir / (backed_up ? "LIST.BAK" : "LIST.VKC")), old_output);
    o.file = backed_up && file_exists(dir / "LIST.VKC") ? read_file(dir / "LIST.VKC") : "<none>";
    return o;
}

// The message a failure of a write of the fault-free compile must give: the
// header's, or the one naming the text or record and its action. Actions whose
// groups could not be read write nothing, so the records belong, in order, to
// the actions the console does not report as abandoned.
std::string expected_write_message(const Outcome& clean, const FakePlatform::Write& w) {
    if (w.pos == 0) return "ERROR!\nCan't write configuration information!\n";
    std::set<uint32_t> abandoned;
    for (size_t at = 0; (at = clean.console.find("for action #", at)) != std::string::npos; ++at)
        abandoned.insert(static_cast<uint32_t>(std::stoul(clean.console.substr(at + 12))));
    const std::string& f = clean.file;
    uint32_t pool = le32(f, 4);
    uint32_t slots = (pool - 55) / 22;
    uint32_t action = 0;
    for (uint32_t slot = 0; slot < slots; ++slot) {
        do ++action;
        while (abandoned.count(action));
        size_t rec = 55 + 22 * size_t{slot};
        std::string number = " for action #" + std::to_string(action) + "!\n";
        if (w.pos == rec) return "ERROR!\nCan't write action data" + number;
        uint64_t text = pool + uint64_t{le32(f, rec + 12)};
        const char* kinds[] = {"response text", "singular text", "plural text"};
        for (int i = 0; i < 3; ++i) {
            uint16_t len = le16(f, rec + 16 + 2 * static_cast<size_t>(i));
            if (len > 0 && w.pos == text) return std::string("ERROR!\nCan't write ") + kinds[i] + number;
            text += len;
        }
    }
    // A text of an action abandoned later, which no record refers to.
    return "ERROR!\nCan't write ";
}

// The writes of a fault-free compile in the reference mode.
std::vector<FakePlatform::Write> reference_writes(const std::string& source) {
    FakePlatform fake;
    fake.options.batched = false;
    compile(source, fake);
    return fake.write_log;
}

Outcome reference_run(const std::string& source, int k, bool from_on) {
    FakePlatform fake;
    fake.options.batched = false;
    fake.on_write = fail_write_at(k, from_on);
    return compile(source, fake);
}

// The batched run meets the same fault: the first write that covers the
// reference write's bytes fails (a whole run's texts or records), and so does
// the replay's own write of exactly those bytes (and, from_on, every later one).
Outcome batched_run(const std::string& source, const FakePlatform::Write& target, bool from_on, uint32_t limit,
                    FakePlatform* with = nullptr) {
    enum { armed, replaying, failing, done } state = armed;
    std::optional<FakePlatform> own;
    if (!with) own.emplace();
    FakePlatform& fake = with ? *with : *own;
    fake.options.run_limit = limit;
    fake.on_write = [&](int, uint64_t pos, size_t n) -> long {
        switch (state) {
            case armed:
                if (pos < target.pos + target.n && target.pos < pos + n) {
                    state = replaying;
                    return -1;
                }
                return 0;
            case replaying:
                if (pos == target.pos && n == target.n) {
                    state = from_on ? failing : done;
                    return -1;
                }
                return 0;
            case failing:
                return -1;
            case done:
                return 0;
        }
        return 0;
    };
    return compile(source, fake);
}

std::string sources[] = {
    // Two groups, one verb too long.
    "Sample list\r\n10\r\nmaxsec\r\nMINPUB\r\n4000999999\r\nNOR\r\nwave\r\nYou wave.\r\nN/A\r\nn/a\r\n"
    "tal\r\ngreetingall\r\nHello.\r\nOne greeting.\r\nTwo greetings.\r\n",
    // Warnings: a long list name, invalid types, an empty verb.
    std::string(35, 'L') + "\n0\n1\n2\n3\nxyz\nabcdefghijklmno\nr1\ns1\np1\nNOR\n\nr2\ns2\np2\n"
    "bad\n\nN/A\n\n\nTAL\nok\nr4\ns4\np4\n",
    // Shifted groups: a 600-character response and a NUL in a verb.
    "shift\n1\n2\n3\n4\nNOR\nv1\nr1\ns1\np1\nNOR\nv2\n" + std::string(600, 'x') +
        "\ns2\np2\nTAL\nv" + std::string(1, '\0') + "3\nr3\ns3\np3\nNOR\nv4\nr4\ns4\np4\nNOR\nv5\nr5\ns5\np5\n",
    // Empty texts only.
    "empty\n1\n2\n3\n4\nNOR\na\nN/A\n\nn/a\nTAL\nb\n\n\n\nNOR\nc\nN/A\nN/A\nN/A\n",
};

TEST(FaultSweep, EveryWriteFailsInBothModes) {
    for (const std::string& source : sources) {
        std::vector<FakePlatform::Write> writes = reference_writes(source);
        ASSERT_GT(writes.size(), 3u);
        FakePlatform clean_fake;
        clean_fake.options.batched = false;
        Outcome clean = compile(source, clean_fake);
        for (int k = 1; k <= static_cast<int>(writes.size()); ++k) {
            for (bool from_on : {false, true}) {
                Outcome expected = reference_run(source, k, from_on);
                std::string message = expected_write_message(clean, writes[static_cast<size_t>(k - 1)]);
                EXPECT_NE(expected.console.find(message), std::string::npos) << message << "\n" << expected.console;
                if (!from_on) {
                    // Reported once, and the compile goes on to its end.
                    EXPECT_EQ(expected.console.find("ERROR!\nCan't write"), expected.console.rfind("ERROR!\nCan't write"));
                    if (k > 1) {
                        EXPECT_NE(expected.console.find("--- COMPILE COMPLETED ---\n"), std::string::npos);
                    }
                }
                for (uint32_t limit : {1u, 3u, UINT32_MAX}) {
                    SCOPED_TRACE("source " + source.substr(0, 5) + " write " + std::to_string(k) +
                                 (from_on ? " on" : " once") + " run " + std::to_string(limit));
                    Outcome got = batched_run(source, writes[static_cast<size_t>(k - 1)], from_on, limit);
                    EXPECT_EQ(got.console, expected.console);
                    EXPECT_EQ(got.file, expected.file);
                }
            }
        }
    }
}

// A source several read blocks long, so that reads fail in the middle of both passes.
std::string long_source() {
    return config_block("long") + repeated(group("NOR", "verb", "the response of an action", "N/A", "the plural"), 4000);
}

TEST(FaultSweep, EveryReadFailsInBothModes) {
    std::vector<std::string> all(std::begin(sources), std::end(sources));
    all.push_back(long_source());
    for (const std::string& source : all) {
        FakePlatform clean_fake;
        clean_fake.options.batched = false;
        Outcome clean = compile(source, clean_fake);
        for (int k = 1;; ++k) {
            Outcome got[2];
            int reads = 0;
            for (bool batched : {false, true}) {
                FakePlatform fake;
                fake.options.batched = batched;
                fake.options.run_limit = 3;
                fake.fail_read = [k](int index) { return index == k; };
                got[batched] = compile(source, fake);
                reads = fake.reads;
            }
            SCOPED_TRACE("source " + source.substr(0, 5) + " read " + std::to_string(k));
            EXPECT_EQ(got[1].console, got[0].console);
            EXPECT_EQ(got[1].file, got[0].file);
            if (k > reads) {
                // Past the last read: a fault-free compile.
                EXPECT_EQ(got[0].console, clean.console);
                EXPECT_EQ(got[0].file, clean.file);
                break;
            }
            // A failed read shows as one of the read or skip errors, never as success.
            const std::string& c = got[0].console;
            bool reported = c.find("Can't read configuration information!\n") != std::string::npos ||
                            c.find("Can't skip configuration information!\n") != std::string::npos ||
                            c.find("Can't read type for action #") != std::string::npos ||
                            c.find("Can't read verb for action #") != std::string::npos ||
                            c.find(" text for action #") != std::string::npos;
            EXPECT_TRUE(reported) << c;
        }
    }
}

// A read fails once (a transient fault: the same read would work a moment
// later) and a write of the run it falls in fails from then on. The run is
// compiled again from the lines it kept, so the read error stays an error:
// batched equals one write per text, console and file.
TEST(FaultSweep, AReadFailingOnceStaysFailedWhenItsRunIsWrittenAgain) {
    std::vector<std::string> all(std::begin(sources), std::end(sources));
    all.push_back(long_source());
    for (const std::string& source : all) {
        for (int k = 1;; ++k) {
            // The writes of a compile whose read k fails.
            FakePlatform probe;
            probe.options.batched = false;
            probe.fail_read = [k](int index) { return index == k; };
            compile(source, probe);
            if (k > probe.reads) break;
            const std::vector<FakePlatform::Write> writes = probe.write_log;
            // Writes at the start, in the middle and at the end of pass 2.
            std::set<size_t> picks;
            for (size_t i : {size_t{1}, writes.size() / 2, writes.size() - 1})
                if (i < writes.size()) picks.insert(i);
            for (size_t i : picks) {
                SCOPED_TRACE("source " + source.substr(0, 5) + " read " + std::to_string(k) + " write " +
                             std::to_string(i + 1));
                FakePlatform one;
                one.options.batched = false;
                one.fail_read = [k](int index) { return index == k; };
                one.on_write = fail_write_at(static_cast<int>(i + 1), true);
                const Outcome expected = compile(source, one);
                for (uint32_t limit : {3u, UINT32_MAX}) {
                    FakePlatform fake;
                    fake.options.run_limit = limit;
                    fake.fail_read = [k](int index) { return index == k; };
                    const Outcome got = batched_run(source, writes[i], true, limit, &fake);
                    EXPECT_EQ(got.console, expected.console);
                    EXPECT_EQ(got.file, expected.file);
                }
            }
        }
    }
}

TEST(FaultSweep, RenameAndOpensFail) {
    const std::string& source = sources[0];
    {
        FakePlatform fake;
        fake.fail_rename = true;
        Outcome o = compile(source, fake);
        EXPECT_NE(o.console.find("ERROR!\nCan't back up to LIST.BAK!\n"), std::string::npos) << o.console;
    }
    {
        FakePlatform fake;
        fake.fail_open_update = true;
        Outcome o = compile(source, fake);
        EXPECT_NE(o.console.find("Opening LIST.ACT...ERROR!\nCan't open LIST.ACT!\n"), std::string::npos);
        EXPECT_EQ(fake.renames, 0);
    }
    {
        FakePlatform fake;
        fake.fail_create = true;
        Outcome o = compile(source, fake);
        EXPECT_NE(o.console.find("Opening LIST.VKC...ERROR!\nCan't open LIST.VKC!\n"), std::string::npos);
    }
}

TEST(BatchedWrites, MatchTheReferenceWithoutFaults) {
    std::string many = "many\n1\n2\n3\n4\n";
    for (int i = 0; i < 300; ++i)
        many += (i % 7 ? "NOR\nv" : "xx\nverb-too-long-") + std::to_string(i) + "\nr" + std::string(static_cast<size_t>(i % 50), 'r') +
                "\nN/A\np" + std::to_string(i) + "\n";
    for (const std::string& source : {many, sources[0], sources[2]}) {
        FakePlatform ref_fake;
        ref_fake.options.batched = false;
        Outcome expected = compile(source, ref_fake);
        for (uint32_t limit : {1u, 4u, UINT32_MAX}) {
            Outcome got = batched_run(source, {~0ull >> 1, 1, false}, false, limit);
            EXPECT_EQ(got.console, expected.console);
            EXPECT_EQ(got.file, expected.file);
        }
    }
}

}  // namespace
