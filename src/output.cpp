#include "output.h"

bool output_file::write_at(const void* buf, size_t n, uint64_t pos, size_t* written) {
    size_t done = 0;
    bool ok;
    const bool fits = n == 0 || (pos < plat_write_limit && n <= plat_write_limit - pos);
    if (n == 0) {
        ok = true;  // an empty write changes nothing and succeeds
    } else if (!fits) {
        // Positions in the compiled file are 32-bit: no byte at or past
        // 4 GiB, and nothing of a write that would put one there.
        ok = false;
    } else if (discard_) {
        ok = true;
        done = n;
    } else {
        ok = plat_write_at(file_.fd(), buf, n, pos, &done);
    }
    if (!ok) past_limit_ = !fits;
    if (done > 0 && pos + done > end_) end_ = pos + done;
    if (written) *written = done;
    return ok;
}

bool output_file::truncate(uint64_t size) {
    if (!discard_ && !plat_truncate(file_.fd(), size)) return false;
    end_ = size;
    return true;
}
