// The compiled file being written: a descriptor with one owner, closed once,
// written only at explicit positions, with the length the writes gave it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

class output_file {
   public:
    // Writes to `fd`, which it owns from now on.
    explicit output_file(int fd) : file_(fd) {}
    // Writes nothing and always succeeds, keeping the length the writes
    // would give a new file (for tools that only watch a compile).
    output_file() : discard_(true) {}
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Writes n bytes at pos (nothing for n == 0); false when the write fails,
    // and, without trying, when any byte would land at or past
    // plat_write_limit.
    // `written` (may be null) receives the bytes stored, also of a write
    // that failed part way.
    bool write_at(const void* buf, size_t n, uint64_t pos, size_t* written = nullptr);
    // Cuts the file to `size` bytes.
    bool truncate(uint64_t size);
    void close() { file_.close(); }
    // The end of the furthest byte written (starting from an empty file).
    uint64_t end() const { return end_; }
    // The last write that failed would have ended past the limit of a
    // compiled file (plat_write_limit): it was refused before any byte was
    // written. False after any other failure, and before any.
    bool past_limit() const { return past_limit_; }

   private:
    plat_file file_;
    bool discard_ = false;
    uint64_t end_ = 0;
    bool past_limit_ = false;
};
