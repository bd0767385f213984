#include "vkc_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform.h"

namespace {

struct fail_entry {
    vkc_fail why;
    const char* text;
};

// Indexed by vkc_fail: each entry stands at its own place (checked below).
constexpr fail_entry fail_texts[] = {
    {vkc_fail::system, ""},
    {vkc_fail::empty_name, "an empty argument names no file"},
    {vkc_fail::is_directory, "is a directory"},
    {vkc_fail::not_regular, "not a regular file"},
    {vkc_fail::not_regular_output, "not a regular file; decompile writes to a regular file or to standard output"},
    {vkc_fail::name_too_long, "name too long (at most {} characters)"},
    {vkc_fail::no_such_source, "no such file: {}"},
    {vkc_fail::read_error, "read error"},
    {vkc_fail::became_shorter, "read error: the file became shorter while it was read"},
    {vkc_fail::read_past_end, "read error: read past the end of the file"},
    {vkc_fail::stdin_too_long, "standard input holds more than {} bytes, the most copied from a pipe; name the file instead"},
    {vkc_fail::stdin_not_held, "cannot hold standard input in the temporary directory {}"},
    {vkc_fail::already_exists, "already exists (--force replaces it)"},
    {vkc_fail::is_input, "is the file being decompiled"},
    {vkc_fail::temporary_not_made, "cannot create a file next to it"},
    {vkc_fail::not_replaced, "cannot rename the file written into place"},
    {vkc_fail::write_error, "write error"},
    {vkc_fail::out_of_memory, "out of memory"},
    {vkc_fail::changed_while_checked, "changed while it was checked; nothing fixed"},
    {vkc_fail::fix_not_applied, "a fix does not fit the file ({}); nothing fixed"},
    {vkc_fail::is_link, "is a symbolic link; fix the file it points to"},
    {vkc_fail::mode_not_kept, "cannot give the fixed file the source's permissions ({}); nothing fixed"},
    {vkc_fail::owner_not_kept, "cannot give the fixed file the source's owner and group ({}); nothing fixed"},
    {vkc_fail::xattrs_not_kept, "cannot give the fixed file the source's extended attributes ({}); nothing fixed"},
    {vkc_fail::has_links, "has {} names (hard links), which a fixed copy would leave behind; nothing fixed"},
    {vkc_fail::write_protected, "is write-protected: rirevov cannot open it either; nothing fixed"},
    {vkc_fail::changed_while_fixed, "changed while it was replaced; its new text is in {}, the fixed text under its name"},
};

constexpr bool in_order() {
    if (std::size(fail_texts) != vkc_fail_count) return false;
    for (size_t i = 0; i < vkc_fail_count; ++i)
        if (static_cast<size_t>(fail_texts[i].why) != i) return false;
    return true;
}
static_assert(in_order(), "fail_texts holds one entry per vkc_fail, in the order of the enum");

// The detail replaces the first "{}", or else follows after a colon: no_such_source with "a.txt"
// gives "no such file: a.txt", and read_error with "Input/output error" gives "read error:
// Input/output error".
std::string fail_message(vkc_fail why, std::string_view detail) {
    std::string text = vkc_fail_text(why);
    if (const size_t at = text.find("{}"); at != std::string::npos)
        text.replace(at, 2, detail);
    else if (!detail.empty())
        text.append(text.empty() ? "" : ": ").append(detail);
    return text;
}

}  // namespace

const char* vkc_fail_text(vkc_fail why) {
    const auto i = static_cast<size_t>(why);
    return i < vkc_fail_count ? fail_texts[i].text : "";
}

vkc_failure::vkc_failure(vkc_fail w, std::string_view detail) : std::runtime_error(fail_message(w, detail)), why(w) {}

vkc_failure vkc_errno_failure(vkc_fail why) { return vkc_failure(why, vkc_errno_text(errno)); }

const char* vkc_errno_text(int err) {
    return err == ENOMEM ? vkc_fail_text(vkc_fail::out_of_memory) : std::strerror(err);
}

plat_file vkc_open_read(const std::string& path, plat_stat* st) {
    if (path.empty()) throw vkc_failure(vkc_fail::empty_name);
    // Non-blocking, so that opening a FIFO does not wait for a writer; it is
    // refused below like every file that is not a regular one. A socket
    // cannot be opened at all (ENXIO), nor can every device of Windows (CON
    // without a console, LPT1 without a printer).
    plat_file f(plat_open(path.c_str(), O_RDONLY | O_NONBLOCK, 0));
    if (!f.is_open())
        throw errno == ENXIO || plat_names_device(path.c_str()) ? vkc_failure(vkc_fail::not_regular)
                                                                : vkc_errno_failure();
    *st = {};
    if (!plat_fstat(f.fd(), st)) throw vkc_errno_failure();
    if (!st->regular) throw vkc_failure(st->dir ? vkc_fail::is_directory : vkc_fail::not_regular);
    return f;
}

std::string vkc_default_temp_dir() {
#ifdef _WIN32
    // Windows names its folder for temporary files in TMP, or else TEMP.
    for (const char* name : {"TMP", "TEMP"})
        if (const char* v = plat_env(name); v && *v) return v;
#endif
    return "/tmp";
}

plat_file vkc_stdin_open(plat_stat* st) {
    *st = {};
    if (!plat_fstat(0, st)) throw vkc_errno_failure(vkc_fail::read_error);
    if (st->dir) throw vkc_failure(vkc_fail::is_directory);
    if (st->regular) {
        plat_file f(plat_dup(0));
        if (!f.is_open()) throw vkc_errno_failure(vkc_fail::read_error);
        return f;
    }
    const char* tmpdir = plat_env("TMPDIR");
    const std::string dir = tmpdir && *tmpdir ? tmpdir : vkc_default_temp_dir();
    const std::string where = dir + (tmpdir && *tmpdir ? " (TMPDIR)" : "");
    plat_file f(plat_open(dir.c_str(), O_TMPFILE | O_RDWR, 0600));
    if (!f.is_open()) throw vkc_failure(vkc_fail::stdin_not_held, where + ": " + std::strerror(errno));
    char chunk[64 * 1024];
    uint64_t size = 0;
    for (;;) {
        const long got = plat_input(chunk, sizeof chunk);
        if (got < 0) throw vkc_errno_failure(vkc_fail::read_error);
        if (got == 0) break;
        if (static_cast<uint64_t>(got) > vkc_stdin_max - size)
            throw vkc_failure(vkc_fail::stdin_too_long, std::to_string(vkc_stdin_max));
        if (!plat_write_at(f.fd(), chunk, static_cast<size_t>(got), size, nullptr))
            throw vkc_failure(vkc_fail::stdin_not_held, where + ": " + std::strerror(errno));
        size += static_cast<uint64_t>(got);
    }
    if (!plat_fstat(f.fd(), st)) throw vkc_errno_failure(vkc_fail::read_error);
    st->size = size;
    return f;
}

void vkc_memory_bytes::read(void* buf, size_t n, uint64_t pos) {
    // pos is tested first so that the subtraction cannot wrap, and pos + n is avoided because it
    // could overflow. In 10 bytes, a read of 3 at 8 throws, since only 2 are left.
    if (pos > bytes_.size() || n > bytes_.size() - pos) throw vkc_failure(vkc_fail::read_past_end);
    // An empty container may have a null data(), which memcpy must not be given even for 0 bytes.
    if (n) std::memcpy(buf, bytes_.data() + pos, n);
}

vkc_file_bytes::vkc_file_bytes(const std::string& path) {
    // A file really named "-" can still be reached as "./-".
    file_ = path == "-" ? vkc_stdin_open(&st_) : vkc_open_read(path, &st_);
    size_ = st_.size;
}

// A single read may return fewer bytes than asked, so it goes on until n are in. Getting 0 means
// the file ended too soon.
void vkc_file_bytes::read(void* buf, size_t n, uint64_t pos) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        long got = plat_read_at(file_.fd(), p, n, pos);
        if (got < 0) throw vkc_errno_failure(vkc_fail::read_error);
        if (got == 0) throw vkc_failure(vkc_fail::became_shorter);
        p += got;
        n -= static_cast<size_t>(got);
        pos += static_cast<uint64_t>(got);
    }
}

vkc_cached_reader::vkc_cached_reader(vkc_bytes& src, size_t window) : src_(src), window_(window) {}

void vkc_cached_reader::read(void* buf, size_t n, uint64_t pos) {
    if (n == 0) return;
    // A read larger than the window goes straight to the source and leaves the buffered window as
    // it was.
    if (n > window_) {
        src_.read(buf, n, pos);
        return;
    }
    const uint64_t size = src_.size();
    if (pos > size || n > size - pos) throw vkc_failure(vkc_fail::read_past_end);
    // A hit needs the whole range inside the buffer. An empty buffer always misses, as n is at
    // least 1 here.
    if (pos < at_ || pos + n > at_ + buf_.size()) {
        // The window starts at pos, which favours reads that move forward, and stops at the end of
        // the source: with a window of 4096, a size of 10000 and pos 9000 it is 1000 bytes. It
        // still covers n, which was checked against both limits.
        const size_t len = static_cast<size_t>(std::min<uint64_t>(window_, size - pos));
        buf_.resize(len);
        src_.read(buf_.data(), len, pos);
        at_ = pos;
    }
    std::memcpy(buf, buf_.data() + (pos - at_), n);
}
