// Batched pass 2 against the one-write-per-text reference: with every single
// write failing in turn (once, and from then on), both modes must print the
// same console output and leave the same output file, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile.h"
#include "support.h"

namespace {

struct Outcome {
    std::string console;
    std::string file;
    bool operator==(const Outcome&) const = default;
};

// Restores the pass 2 settings a test changed.
struct Pass2Settings {
    ~Pass2Settings() {
        pass2_batched = true;
        pass2_run_limit = UINT32_MAX;
    }
};

Outcome compile(const std::string& source, FakePlatform& fake) {
    TempDir dir;
    write_file(dir / "LIST.ACT", source);
    Outcome o;
    o.console = fake.run(dir.path, {"list"});
    o.file = file_exists(dir / "LIST.VKC") ? read_file(dir / "LIST.VKC") : "<none>";
    return o;
}

// The writes of a fault-free compile in the reference mode.
std::vector<FakePlatform::Write> reference_writes(const std::string& source) {
    pass2_batched = false;
    FakePlatform fake;
    compile(source, fake);
    return fake.write_log;
}

Outcome reference_run(const std::string& source, int k, bool from_on) {
    pass2_batched = false;
    FakePlatform fake;
    fake.on_write = fail_write_at(k, from_on);
    return compile(source, fake);
}

// The batched run meets the same fault: the first write that covers the
// reference write's bytes fails (a whole run's texts or records), and so does
// the replay's own write of exactly those bytes (and, from_on, every later one).
Outcome batched_run(const std::string& source, const FakePlatform::Write& target, bool from_on, uint32_t limit) {
    pass2_batched = true;
    pass2_run_limit = limit;
    enum { armed, replaying, failing, done } state = armed;
    FakePlatform fake;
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

TEST(BatchedWrites, MatchTheReferenceWithEveryWriteFailing) {
    Pass2Settings restore;
    for (const std::string& source : sources) {
        std::vector<FakePlatform::Write> writes = reference_writes(source);
        ASSERT_GT(writes.size(), 3u);
        for (int k = 1; k <= static_cast<int>(writes.size()); ++k) {
            for (bool from_on : {false, true}) {
                Outcome expected = reference_run(source, k, from_on);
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

TEST(BatchedWrites, MatchTheReferenceWithoutFaults) {
    Pass2Settings restore;
    std::string many = "many\n1\n2\n3\n4\n";
    for (int i = 0; i < 300; ++i)
        many += (i % 7 ? "NOR\nv" : "xx\nverb-too-long-") + std::to_string(i) + "\nr" + std::string(static_cast<size_t>(i % 50), 'r') +
                "\nN/A\np" + std::to_string(i) + "\n";
    for (const std::string& source : {many, sources[0], sources[2]}) {
        pass2_batched = false;
        FakePlatform ref_fake;
        Outcome expected = compile(source, ref_fake);
        for (uint32_t limit : {1u, 4u, UINT32_MAX}) {
            Outcome got = batched_run(source, {~0ull >> 1, 1, false}, false, limit);
            EXPECT_EQ(got.console, expected.console);
            EXPECT_EQ(got.file, expected.file);
        }
    }
}

}  // namespace
