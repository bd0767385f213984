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
    if (pos > bytes_.size() || n > bytes_.size() - pos) throw vkc_failure("read error: read past the end of the file");
    if (n) std::memcpy(buf, bytes_.data() + pos, n);
}

vkc_file_bytes::vkc_file_bytes(const std::string& path) {
    plat_stat st{};
    if (path != "-") {
        file_ = vkc_open_read(path, &st);
        fd_ = file_.fd();
    } else if (plat->fstat(0, &st) != 0) {
        throw vkc_failure(std::string("read error: ") + std::strerror(errno));
    } else if (st.dir) {
        throw vkc_failure("is a directory");
    } else if (st.regular) {
        fd_ = 0;  // read in place from the start, like a file named
    } else {
        // A pipe or a terminal: read once, whole, within the bound.
        char chunk[64 * 1024];
        for (;;) {
            const long got = plat->input(chunk, sizeof chunk);
            if (got < 0) throw vkc_failure(std::string("read error: ") + std::strerror(errno));
            if (got == 0) break;
            if (memory_.size() + static_cast<uint64_t>(got) > vkc_stdin_max)
                throw vkc_failure("standard input holds more than " + std::to_string(vkc_stdin_max) +
                                  " bytes, the most read from a pipe; name the file instead");
            memory_.append(chunk, static_cast<size_t>(got));
        }
        size_ = memory_.size();
        return;
    }
    size_ = st.size;
    dev_ = st.dev;
    ino_ = st.ino;
}

bool vkc_file_bytes::identity(uint64_t* dev, uint64_t* ino) const {
    if (fd_ < 0) return false;
    *dev = dev_;
    *ino = ino_;
    return true;
}

void vkc_file_bytes::read(void* buf, size_t n, uint64_t pos) {
    if (fd_ < 0) {
        vkc_memory_bytes(memory_).read(buf, n, pos);
        return;
    }
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        long got = plat_read_at(fd_, p, n, pos);
        if (got < 0) throw vkc_failure(std::string("read error: ") + std::strerror(errno));
        if (got == 0) throw vkc_failure("read error: the file became shorter while it was read");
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
    if (pos > size || n > size - pos) throw vkc_failure("read error: read past the end of the file");
    if (pos < at_ || pos + n > at_ + buf_.size()) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(window_, size - pos));
        buf_.resize(len);
        src_.read(buf_.data(), len, pos);
        at_ = pos;
    }
    std::memcpy(buf, buf_.data() + (pos - at_), n);
}
