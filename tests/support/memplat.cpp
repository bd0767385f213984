#include "memplat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "plat_override.h"
#include "platform.h"

namespace memplat {

namespace {

state st;
std::optional<plat_override> installed;  // the in-memory table, while it is in use
// Set by install and cleared by mem_close; no table call opens a handle again.
bool source_open = false;
bool output_open = false;

int mem_open(const char* path, int, unsigned) {
    std::fprintf(stderr, "memplat: unexpected open of \"%s\"\n", path);
    std::abort();
}

long mem_pread(int fd, void* buf, size_t n, uint64_t pos) {
    FUZZ_CHECK(fd == source_fd && source_open, "read of a handle other than the open source");
    // Counted before the fault test, so failed calls have numbers too. With fail_read at 3, call 3
    // fails and call 4 works, unless fail_reads_on is set.
    ++st.reads;
    if (st.fail_read != 0 && (st.reads == st.fail_read || (st.fail_reads_on && st.reads > st.fail_read))) return -1;
    if (pos >= st.source.size()) return 0;
    // Cut to what is left, then to n, then to read_chunk: with a source of 10 bytes and read_chunk
    // 4, a read of 8 at offset 0 returns 4.
    size_t k = st.source.size() - static_cast<size_t>(pos);
    if (k > n) k = n;
    if (st.read_chunk != 0 && k > st.read_chunk) k = st.read_chunk;
    std::memcpy(buf, st.source.data() + pos, k);
    return static_cast<long>(k);
}

// A numbered fault goes first: while fail_write is set, the target is not looked at. A call can
// advance target_state, so this must run exactly once for each write.
bool write_fails(uint64_t pos, size_t n) {
    if (st.fail_write != 0)
        return st.write_calls == st.fail_write || (st.fail_writes_on && st.write_calls > st.fail_write);
    if (!st.target_set) return false;
    const write_rec& t = st.target;
    switch (st.target_state) {
        case 0:  // armed: the first write that covers the target fails
            // Two stretches overlap when each starts before the other ends. For a target of 50
            // bytes at 100, a batch of 64 bytes at 64 ends at 128 and fails; after that, 36 bytes
            // at 64 pass and the 50 bytes at 100 fail.
            if (pos < t.pos + t.len && t.pos < pos + n) {
                st.target_state = 1;
                return true;
            }
            return false;
        case 1:  // replaying: the write of exactly the target fails
            if (pos == t.pos && n == t.len) {
                st.target_state = st.fail_writes_on ? 2 : 3;
                return true;
            }
            return false;
        case 2:
            return true;
        default:
            return false;
    }
}

long mem_pwrite(int fd, const void* buf, size_t n, uint64_t pos) {
    FUZZ_CHECK(fd == output_fd && output_open, "write to a handle other than the open output");
    FUZZ_CHECK(n > 0, "write of zero bytes reached the platform");
    // Bounding pos first keeps the subtraction from wrapping and the sum on the next line from
    // overflowing. A write may end at exactly 2^32.
    FUZZ_CHECK(pos < (uint64_t{1} << 32) && n <= (uint64_t{1} << 32) - pos, "write at or beyond offset 2^32");
    FUZZ_CHECK(pos + n <= st.write_cap, "write beyond any end the source can produce");
    ++st.write_calls;
    // A write that fails has been counted, but leaves the output and the list of writes as they
    // were.
    if (write_fails(pos, n)) return -1;
    st.writes.push_back({pos, n});
    size_t end = static_cast<size_t>(pos + n);
    if (st.output.size() < end) st.output.resize(end, '\0');
    std::memcpy(st.output.data() + pos, buf, n);
    return static_cast<long>(n);
}

int mem_close(int fd) {
    if (fd == source_fd && source_open) {
        source_open = false;
    } else if (fd == output_fd && output_open) {
        output_open = false;
    } else {
        // A second close of the source or the output ends here as well, since its flag is already
        // cleared.
        fuzz_fail(__FILE__, __LINE__, "close", "close of a handle that is not open");
    }
    st.closes.push_back(fd);
    return 0;
}

int mem_rename(const char* from, const char* to) {
    std::fprintf(stderr, "memplat: unexpected rename of \"%s\" to \"%s\"\n", from, to);
    std::abort();
}

int mem_lstat(const char* path, plat_stat*) {
    std::fprintf(stderr, "memplat: unexpected lstat of \"%s\"\n", path);
    std::abort();
}

int mem_fstat(int fd, plat_stat*) {
    std::fprintf(stderr, "memplat: unexpected fstat of handle %d\n", fd);
    std::abort();
}

int mem_ftruncate(int fd, uint64_t size) {
    FUZZ_CHECK(fd == output_fd && output_open, "truncation of a handle other than the open output");
    FUZZ_CHECK(size < (uint64_t{1} << 32), "truncation to a length beyond 2^32");
    st.truncations.push_back(size);
    st.output.resize(static_cast<size_t>(size), '\0');
    return 0;
}

long mem_console(const void* buf, size_t n) {
    st.console.append(static_cast<const char*>(buf), n);
    return static_cast<long>(n);
}

bool mem_console_is_tty() { return st.tty; }

// Filled by name, so that the order of the table does not matter; an
// operation added to the table later stays null until it is served here.
plat_ops make_ops() {
    plat_ops o{};
    o.open = mem_open;
    o.pread = mem_pread;
    o.pwrite = mem_pwrite;
    o.close = mem_close;
    o.rename = mem_rename;
    o.lstat = mem_lstat;
    o.fstat = mem_fstat;
    o.ftruncate = mem_ftruncate;
    o.console = mem_console;
    o.console_is_tty = mem_console_is_tty;
    o.clock_ns = plat_native.clock_ns;  // a console on a terminal is flushed by the clock
    return o;
}

const plat_ops mem_ops = make_ops();

}  // namespace

void install(const uint8_t* source, size_t size) {
    FUZZ_CHECK(!installed, "memplat installed twice");
    // Clears the counters, faults and records of the run before. The source is then copied, so the
    // caller's buffer is not needed after install returns.
    st = state{};
    st.source.assign(reinterpret_cast<const char*>(source), size);
    source_open = output_open = true;
    installed.emplace(mem_ops);
}

void uninstall() {
    FUZZ_CHECK(installed, "memplat not installed");
    installed.reset();
}

// The reference stays valid from run to run, as install assigns into the same object.
state& current() { return st; }


}  // namespace memplat
