/*
 * Puts a copy of the platform table in use, with three calls replaced, in its place, and restores
 * the former table on destruction. The static replacements find their object through `active` and
 * pass any descriptor but memtext_fd to the outer table. After close, reads fail with EBADF, while
 * fstat still answers.
 */
#include "vkc_memtext.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// The one in use: the table's calls carry no context.
vkc_memtext* active = nullptr;

// Far above any descriptor the process opens, so that no real one is taken
// for it.
constexpr int memtext_fd = 1 << 29;

}  // namespace

vkc_memtext::vkc_memtext(std::string_view bytes, std::function<bool()> stop)
    : bytes_(bytes), stop_(std::move(stop)), ops_(*plat), outer_(plat), fd_(memtext_fd) {
    ops_.pread = &vkc_memtext::pread;
    ops_.close = &vkc_memtext::close;
    ops_.fstat = &vkc_memtext::fstat;
    active = this;
    // Switched last, since the replacements use `active` unchecked.
    plat = &ops_;
}

vkc_memtext::~vkc_memtext() {
    plat = outer_;
    active = nullptr;
}

long vkc_memtext::pread(int fd, void* buf, size_t n, uint64_t pos) {
    vkc_memtext& m = *active;
    if (fd != m.fd_) return m.outer_->pread(fd, buf, n, pos);
    if (!m.open_) {
        errno = EBADF;
        return -1;
    }
    // Once stop_ has said yes it is not asked again: stopped_ refuses each later read.
    if (m.stopped_ || (m.stop_ && m.stop_())) {
        m.stopped_ = true;
        errno = ECANCELED;
        return -1;
    }
    if (pos >= m.bytes_.size()) return 0;
    // A read near the end is short: of 10 bytes, 8 asked for at 6 give 4.
    const size_t k = std::min<uint64_t>(n, m.bytes_.size() - pos);
    std::memcpy(buf, m.bytes_.data() + pos, k);
    return static_cast<long>(k);
}

int vkc_memtext::close(int fd) {
    vkc_memtext& m = *active;
    if (fd != m.fd_) return m.outer_->close(fd);
    if (!m.open_) {
        errno = EBADF;
        return -1;
    }
    m.open_ = false;
    return 0;
}

int vkc_memtext::fstat(int fd, plat_stat* st) {
    vkc_memtext& m = *active;
    if (fd != m.fd_) return m.outer_->fstat(fd, st);
    *st = {};
    st->size = m.bytes_.size();
    st->regular = true;
    st->mode = 0644;
    return 0;
}
