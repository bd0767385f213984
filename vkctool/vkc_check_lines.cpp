#include "vkc_check_lines.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace {

constexpr size_t scan_block = 256 * 1024;
constexpr unsigned char ctrl_z_byte = 0x1A;

}  // namespace

int check_open(const std::string& path, uint64_t* size) {
    // Without waiting for a writer, should it be a FIFO (refused below).
    const int fd = plat->open(path.c_str(), O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) throw check_error(std::strerror(errno));
    plat_stat st{};
    if (plat->fstat(fd, &st) != 0 || !st.regular) {
        const int e = errno;
        plat->close(fd);
        throw check_error(st.dir ? "is a directory" : !st.regular ? "not a regular file" : std::strerror(e));
    }
    *size = st.size;
    return fd;
}

std::string check_read_fault(const check_read& r) {
    if (!r.delivered()) return "is past the end of the file";
    if (r.nul) return "holds a NUL byte";
    if (!r.lf && r.chars == line_max) return "is longer than 510 characters";
    if (!r.lf) return "has no LF at its end";
    return "cannot be read";
}

check_walker::check_walker(const std::string& path, const char* previous_line)
    : src_(std::make_unique<actsrc>()) {
    actline_open(src_.get(), check_open(path, &size_));
    uint64_t ignored;
    scan_fd_ = check_open(path, &ignored);
    loadbuf_set(src_.get(), previous_line);
    buf_.resize(scan_block);
}

check_walker::~check_walker() { plat_close(scan_fd_); }

bool check_walker::fill(uint64_t at) {
    const long n = plat_read_at(scan_fd_, buf_.data(), buf_.size(), at);
    if (n < 0) throw check_error(std::string("read error: ") + std::strerror(errno));
    buf_at_ = at;
    buf_len_ = static_cast<size_t>(n);
    return n > 0;
}

// Looks at the raw bytes up to `to` (the reader's offset after a read),
// noting what they hold in r, and counts their LFs. Stops for good at the
// first Ctrl-Z: the reader never delivers what follows it.
void check_walker::scan_to(uint64_t to, check_read& r) {
    while (pos_ < to && ctrlz_ == check_no_offset) {
        if (pos_ < buf_at_ || pos_ >= buf_at_ + buf_len_) {
            if (!fill(pos_)) return;  // the file is shorter than the reader saw: nothing more to number
        }
        const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + (pos_ - buf_at_));
        const size_t n = static_cast<size_t>(std::min<uint64_t>(to - pos_, buf_at_ + buf_len_ - pos_));
        size_t i = 0;
        for (; i < n; ++i) {
            const unsigned char b = p[i];
            if (prev_cr_ && b != '\n') r.lone_cr = true;
            prev_cr_ = b == '\r';
            if (b > ctrl_z_byte) {  // the common case: no byte the reader treats apart
                ++r.chars;
                continue;
            }
            if (b == ctrl_z_byte) {
                ctrlz_ = pos_ + i;
                ctrlz_line_ = lfs_ + 1;
                break;
            }
            if (b == '\r') continue;
            ++r.chars;
            if (b == '\n') {
                r.lf = true;
                ++lfs_;
            } else if (b == 0) {
                r.nul = true;
            }
        }
        pos_ += i;
    }
}

const check_read& check_walker::next() {
    actsrc* s = src_.get();
    check_read r;
    r.offset = actline_offset(s);
    // Reads follow one another without a gap; the scan is where this one starts.
    check_read skipped;
    scan_to(r.offset, skipped);
    r.line = lfs_ + 1;
    r.well_formed = actline_read(s);
    if (s->error) throw check_error("read error");
    scan_to(actline_offset(s), r);
    r.text = std::string_view(s->loadbuf, s->loadbuf_len);
    read_ = r;
    return read_;
}

void check_walker::strip() {
    actline_strip(src_.get());
    read_.text = std::string_view(src_->loadbuf, src_->loadbuf_len);
}
