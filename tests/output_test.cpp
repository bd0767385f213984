// The compiled file being written: the 32-bit limit of its positions, kept
// by the output and not by the platform layer (which writes anywhere), both
// for a real file and for the output that writes nothing.
#include <gtest/gtest.h>

#include <cstdint>

#include "output.h"
#include "platform.h"
#include "support.h"

namespace {

TEST(Output, NoByteIsWrittenAtOrBeyondTheFourGibibyteLimit) {
    FakePlatform fake;
    fake.on_write = [](int, uint64_t, size_t) -> long { return -1; };  // never touch a real file
    const char bytes[16] = {};
    const uint64_t limit = plat_write_limit;
    const struct {
        uint64_t pos;
        size_t n;
        bool fits;
    } cases[] = {
        {limit - 16, 16, true},  // ends exactly at the limit
        {limit - 15, 16, false},
        {limit, 1, false},
        {limit + 100, 16, false},
        {~uint64_t{0} - 4, 16, false},  // a position that would wrap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pos);
        output_file file(-1);
        const int before = fake.writes;
        size_t written = 99;
        EXPECT_FALSE(file.write_at(bytes, c.n, c.pos, &written));  // the fake write fails
        EXPECT_EQ(fake.writes - before, c.fits ? 1 : 0);
        EXPECT_EQ(written, 0u);
        output_file nowhere;
        EXPECT_EQ(nowhere.write_at(bytes, c.n, c.pos), c.fits);
        EXPECT_EQ(nowhere.end(), c.fits ? c.pos + c.n : 0);
    }
    // An empty write changes nothing and succeeds, wherever it is.
    output_file file(-1);
    EXPECT_TRUE(file.write_at(bytes, 0, limit + 5));
    EXPECT_EQ(fake.writes, 1);
    // The platform layer itself writes past the limit: a copy of standard
    // input larger than 4 GiB goes through it.
    EXPECT_FALSE(plat_write_at(-1, bytes, 16, limit + 100, nullptr));
    EXPECT_EQ(fake.writes, 2);
}

}  // namespace
