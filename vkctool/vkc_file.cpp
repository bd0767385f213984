#include "vkc_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"

plat_file vkc_open_read(const std::string& path, plat_stat* st) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; it is
    // refused below like every file that is not a regular one.
    plat_file f(plat->open(path.c_str(), O_RDONLY | O_NONBLOCK, 0));
    if (!f.is_open()) throw vkc_failure(std::strerror(errno));
    *st = {};
    if (plat->fstat(f.fd(), st) != 0) throw vkc_failure(std::strerror(errno));
    if (!st->regular) throw vkc_failure(st->dir ? "is a directory" : "not a regular file");
    return f;
}

void vkc_memory_bytes::read(void* buf, size_t n, uint64_t pos) {
    if (pos > bytes_.size() || n > bytes_.size() - pos) throw vkc_read_error("read past the end of the file");
    if (n) std::memcpy(buf, bytes_.data() + pos, n);
}

vkc_file_bytes::~vkc_file_bytes() {
    if (fd_ >= 0) plat_close(fd_);
}

bool vkc_file_bytes::open(const char* path, std::string& error) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; it is
    // refused below like every file that is not a regular one.
    int fd = plat->open(path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    plat_stat st{};
    if (plat->fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        plat_close(fd);
        return false;
    }
    if (!st.regular) {
        error = st.dir ? "is a directory" : "not a regular file";
        plat_close(fd);
        return false;
    }
    fd_ = fd;
    size_ = st.size;
    dev_ = st.dev;
    ino_ = st.ino;
    return true;
}

void vkc_file_bytes::read(void* buf, size_t n, uint64_t pos) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        long got = plat_read_at(fd_, p, n, pos);
        if (got < 0) throw vkc_read_error(std::strerror(errno));
        if (got == 0) throw vkc_read_error("the file became shorter while it was read");
        p += got;
        n -= static_cast<size_t>(got);
        pos += static_cast<uint64_t>(got);
    }
}

vkc_cached_reader::vkc_cached_reader(vkc_bytes& src, size_t window) : src_(src), window_(window) {}

void vkc_cached_reader::read(void* buf, size_t n, uint64_t pos) {
    if (n == 0) return;
    if (n > window_) {
        src_.read(buf, n, pos);
        return;
    }
    const uint64_t size = src_.size();
    if (pos > size || n > size - pos) throw vkc_read_error("read past the end of the file");
    if (pos < at_ || pos + n > at_ + buf_.size()) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(window_, size - pos));
        buf_.resize(len);
        src_.read(buf_.data(), len, pos);
        at_ = pos;
    }
    std::memcpy(buf, buf_.data() + (pos - at_), n);
}
