// An in-memory platform for the fuzz targets: the source is a byte string, the
// output grows in a byte string, the console is appended to a string, and
// every positioned write is recorded. Nothing touches the file system.
//
// Only what the passes and the reader use is served: positioned reads of the
// source, positioned writes and truncation of the output, closing both, and
// the console.
// Any other operation, or an operation on a closed or unknown handle, aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"


namespace memplat {

inline constexpr int source_fd = 1000;
inline constexpr int output_fd = 1001;

struct write_rec {
    uint64_t pos;
    size_t len;
};

struct state {
    std::string source;
    std::string output;  // bytes never written are zero
    std::string console;
    std::vector<write_rec> writes;
    std::vector<uint64_t> truncations;  // the lengths the output was cut to
    std::vector<int> closes;            // handles in the order they were closed
    bool tty = false;
    // The most bytes one read returns (0: no limit). Short reads are legal
    // for pread and move block boundaries to arbitrary places.
    size_t read_chunk = 0;
    // A write ending past this aborts: the compile can never produce that
    // much output from the source at hand.
    uint64_t write_cap = uint64_t{1} << 32;
    size_t reads = 0;
    size_t write_calls = 0;

    // Faults. Read call number fail_read (from 1; 0: none) fails, once or,
    // with fail_reads_on, from then on.
    size_t fail_read = 0;
    bool fail_reads_on = false;
    // Write call number fail_write (from 1; 0: none) fails, once or, with
    // fail_writes_on, from then on.
    size_t fail_write = 0;
    bool fail_writes_on = false;
    // Or, for batched writes, the write of a target stretch fails: the first
    // write that covers any of it, and then the write of exactly that stretch
    // (and, with fail_writes_on, every write after it).
    bool target_set = false;
    write_rec target{};
    int target_state = 0;  // armed, replaying, failing, done
};

// Swaps the platform table for the in-memory one with a fresh state holding
// `source`. uninstall puts the previous table back.
void install(const uint8_t* source, size_t size);
void uninstall();
state& current();


}  // namespace memplat
