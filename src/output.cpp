#include "output.h"

bool output_file::write_at(const void* buf, size_t n, uint64_t pos, size_t* written) {
    size_t done = 0;
    bool ok;
    const bool fits = n == 0 || (pos < plat_write_limit && n <= plat_write_limit - pos);
    if (discard_) {
        // As a real write: nothing at or past the limit.
        ok = fits;
        done = ok ? n : 0;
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
