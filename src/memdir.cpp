#include "memdir.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The memdir whose table is in use, or, while a call is handed on, the one
// below it (the table's calls carry no context).
memdir* current = nullptr;

// A directory as list_dir and dir_writable are given it, without the
// trailing "/" the name resolver leaves: "" and "./" are ".", "//" is "/".
std::string_view dir_key(std::string_view dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    if (dir.empty() || dir == "./") return ".";
    return dir;
}

// The directory of a file's name, as dir_key gives it, and the entry in it.
std::string_view dir_of(std::string_view name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return dir_key(name.substr(0, slash + 1));
}
const char* entry_of(const std::string& name) {
    const size_t slash = name.rfind('/');
    return name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

int fail(int err) {
    errno = err;
    return -1;
}

// Resizes a file's bytes (zeros added); false when memory ran out.
bool grow(std::string& data, size_t size) {
    try {
        data.resize(size, '\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

memdir::memdir(mode m) : mode_(m) {}

memdir::~memdir() {
    if (installed_) uninstall();
}

void memdir::install() {
    if (installed_) std::abort();
    for (node& n : nodes_) {
        n.named = false;
        n.opens = 0;
    }
    handles_.clear();
    console_.clear();
    errors_.clear();
    stopped_ = false;
    fault_ = nullptr;
    below_ = current;
    if (below_ && below_->first_fd_ > handle_base + 64 * handle_room) std::abort();  // nested past any use
    first_fd_ = below_ ? below_->first_fd_ + handle_room : handle_base;
    // A copy of the table in use, with the calls it serves put in: the
    // others (the working directory, waiting for input, interrupts, the
    // environment, the clock) are handed on as they are.
    plat_ops& ops = swap_.emplace().ops;
    ops.open = &memdir::open;
    ops.pread = &memdir::pread;
    ops.pwrite = &memdir::pwrite;
    ops.close = &memdir::close;
    ops.rename = &memdir::rename;
    ops.lstat = &memdir::lstat;
    ops.fstat = &memdir::fstat;
    ops.ftruncate = &memdir::ftruncate;
    ops.console = &memdir::console_out;
    ops.console_is_tty = &memdir::console_is_tty;
    ops.error_out = &memdir::error_out;
    ops.fd_is_open = &memdir::fd_is_open;
    ops.list_dir = &memdir::list_dir;
    ops.input = &memdir::input;
    ops.unlink = &memdir::unlink;
    ops.random = &memdir::random;
    ops.dir_writable = &memdir::dir_writable;
    ops.dup = &memdir::dup;
    ops.fchmod = &memdir::fchmod;
    ops.rename_noreplace = &memdir::rename_noreplace;
    ops.fchown = &memdir::fchown;
    ops.copy_xattrs = &memdir::copy_xattrs;
    ops.identify = &memdir::identify;
    ops.rename_exchange = nullptr;  // no swap of two names: the caller renames instead
    outer_ = &swap_->outer();
    current = this;
    installed_ = true;
}

void memdir::uninstall() {
    if (!installed_ || current != this || !swap_ || plat != &swap_->ops) std::abort();
    swap_.reset();
    current = below_;
    installed_ = false;
}

void memdir::put(std::string_view name, std::string_view bytes) {
    node* n = find(name);
    if (!n) n = &make(name);
    if (n->is_lent) n->mode = 0644;  // a lent file's place taken by a copy, which may be written
    n->is_lent = false;
    n->lent = {};
    n->data.assign(bytes);
    n->as_put = true;
}

void memdir::adopt(std::string_view name, std::string& bytes) {
    put(name, {});
    find(name)->data.swap(bytes);
}

void memdir::lend(std::string_view name, std::string_view bytes) {
    node* n = find(name);
    if (!n) n = &make(name);
    n->is_lent = true;
    n->lent = bytes;
    n->data.clear();
    n->mode = 0444;
    n->as_put = true;
}

bool memdir::as_put(std::string_view name) const {
    const node* n = find(name);
    return n && n->as_put;
}

std::optional<std::string_view> memdir::file(std::string_view name) const {
    const node* n = find(name);
    if (!n) return std::nullopt;
    return n->bytes();
}

size_t memdir::open_handles() const {
    return static_cast<size_t>(
        std::count_if(handles_.begin(), handles_.end(), [](const handle& h) { return h.node >= 0; }));
}

memdir::node* memdir::find(std::string_view name) {
    for (node& n : nodes_)
        if (n.named && n.name == name) return &n;
    return nullptr;
}

const memdir::node* memdir::find(std::string_view name) const {
    return const_cast<memdir*>(this)->find(name);
}

// A node no name and no handle reaches is free: its strings keep their room
// for the next file.
memdir::node& memdir::make(std::string_view name) {
    auto it =
        std::find_if(nodes_.begin(), nodes_.end(), [](const node& n) { return !n.named && n.opens == 0; });
    node& n = it != nodes_.end() ? *it : nodes_.emplace_back();
    n.name.assign(name);
    n.data.clear();
    n.lent = {};
    n.is_lent = false;
    n.named = true;
    n.as_put = false;
    n.mode = 0644;
    return n;
}

void memdir::fill(const node& n, plat_stat* st) const {
    *st = {};
    st->dev = ~uint64_t{0};  // a device no file system has
    st->ino = static_cast<uint64_t>(&n - nodes_.data()) + 1;
    st->size = n.bytes().size();
    st->regular = true;
    st->mode = n.mode;
}

// The name goes; the bytes stay for the handles still open on it.
void memdir::drop(node& n) { n.named = false; }

memdir::handle* memdir::of(int fd) {
    if (!ours(fd)) return nullptr;
    const size_t k = static_cast<size_t>(fd - first_fd_);
    return k < handles_.size() && handles_[k].node >= 0 ? &handles_[k] : nullptr;
}

int memdir::misuse(const char* what, int err) {
    if (!fault_) fault_ = what;
    return fail(err);
}

// Hands a call on to the table in use at install, with the memdir below
// (if that table is one's) as the current one while it runs.
template <typename F>
auto memdir::below(F call) {
    current = below_;
    auto r = call(*outer_);
    current = this;
    return r;
}

// Runs `own` on the handle `fd` when it is one of this memdir's. A
// descriptor the overlay did not open is handed on below (`pass`);
// isolated, only its own and the standard streams are known, and a call on
// a standard stream fails (EBADF). Any other is a misuse (`what`).
template <typename Own, typename Pass>
auto memdir::by_handle(int fd, const char* what, Own own, Pass pass) {
    using result = decltype(own(std::declval<handle&>(), std::declval<node&>()));
    if (handle* h = of(fd)) return own(*h, nodes_[static_cast<size_t>(h->node)]);
    if (mode_ == mode::overlay && !ours(fd)) return static_cast<result>(below(pass));
    if (mode_ == mode::isolated && fd >= 0 && fd <= 2) return static_cast<result>(fail(EBADF));
    return static_cast<result>(misuse(what, EBADF));
}

int memdir::open(const char* path, int flags, unsigned perm) {
    memdir& m = *current;
    node* n = m.find(path);
    if (!n) {
        if (m.mode_ == mode::overlay)
            return m.below([&](const plat_ops& o) { return o.open(path, flags, perm); });
        if (!(flags & O_CREAT) || std::strchr(path, '/')) return fail(ENOENT);
        n = &m.make(path);
        n->mode = perm & 07777 & ~022u;  // as under the usual umask
    } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
        return fail(EEXIST);
    }
    const bool write = (flags & (O_WRONLY | O_RDWR)) != 0;
    if (n->is_lent && (write || (flags & O_TRUNC))) return fail(EACCES);
    if (m.handles_.size() >= static_cast<size_t>(handle_room)) return fail(EMFILE);
    if (write && (flags & O_TRUNC)) {
        n->data.clear();
        n->as_put = false;
    }
    m.handles_.push_back({static_cast<long>(n - m.nodes_.data()), write});
    ++n->opens;
    return m.first_fd_ + static_cast<int>(m.handles_.size() - 1);
}

long memdir::pread(int fd, void* buf, size_t n, uint64_t pos) {
    memdir& m = *current;
    return m.by_handle(
        fd, "read of a handle that is not open",
        [&](handle&, node& f) -> long {
            if (m.stopped_ || (m.stop_ && m.stop_())) {
                m.stopped_ = true;
                return fail(ECANCELED);
            }
            const std::string_view bytes = f.bytes();
            if (pos >= bytes.size()) return 0;
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n, bytes.size() - pos));
            std::memcpy(buf, bytes.data() + pos, k);
            return static_cast<long>(k);
        },
        [&](const plat_ops& o) { return o.pread(fd, buf, n, pos); });
}

long memdir::pwrite(int fd, const void* buf, size_t n, uint64_t pos) {
    memdir& m = *current;
    return m.by_handle(
        fd, "write to a handle that is not open",
        [&](handle& h, node& f) -> long {
            if (!h.write || f.is_lent) return m.misuse("write to a handle open for reading only", EBADF);
            if (pos + n > plat_write_limit) return m.misuse("write at or beyond offset 2^32", EFBIG);
            const size_t end = static_cast<size_t>(pos + n);
            if (f.data.size() < end && !grow(f.data, end)) return fail(ENOMEM);
            std::memcpy(f.data.data() + pos, buf, n);
            f.as_put = false;
            return static_cast<long>(n);
        },
        [&](const plat_ops& o) { return o.pwrite(fd, buf, n, pos); });
}

int memdir::close(int fd) {
    memdir& m = *current;
    return m.by_handle(
        fd, "close of a handle that is not open",
        [](handle& h, node& f) {
            --f.opens;
            h.node = -1;
            return 0;
        },
        [&](const plat_ops& o) { return o.close(fd); });
}

int memdir::fstat(int fd, plat_stat* st) {
    memdir& m = *current;
    return m.by_handle(
        fd, "fstat of a handle that is not open",
        [&](handle&, node& f) {
            m.fill(f, st);
            return 0;
        },
        [&](const plat_ops& o) { return o.fstat(fd, st); });
}

int memdir::ftruncate(int fd, uint64_t size) {
    memdir& m = *current;
    return m.by_handle(
        fd, "truncation of a handle that is not open",
        [&](handle& h, node& f) {
            if (!h.write || f.is_lent)
                return m.misuse("truncation of a handle open for reading only", EINVAL);
            if (size > plat_write_limit) return m.misuse("truncation to a length beyond 2^32", EFBIG);
            f.as_put = false;
            return grow(f.data, static_cast<size_t>(size)) ? 0 : fail(ENOMEM);
        },
        [&](const plat_ops& o) { return o.ftruncate(fd, size); });
}

int memdir::dup(int fd) {
    memdir& m = *current;
    return m.by_handle(
        fd, "dup of a handle that is not open",
        [&](handle& h, node& f) {
            const handle copy = h;  // push_back may move the handles
            if (m.handles_.size() >= static_cast<size_t>(handle_room)) return fail(EMFILE);
            m.handles_.push_back(copy);
            ++f.opens;
            return m.first_fd_ + static_cast<int>(m.handles_.size() - 1);
        },
        [&](const plat_ops& o) { return o.dup ? o.dup(fd) : fail(ENOSYS); });
}

int memdir::fchmod(int fd, unsigned perm) {
    memdir& m = *current;
    return m.by_handle(
        fd, "fchmod of a handle that is not open",
        [&](handle&, node& f) {
            f.mode = perm & 07777;
            return 0;
        },
        [&](const plat_ops& o) { return o.fchmod ? o.fchmod(fd, perm) : fail(ENOSYS); });
}

int memdir::fchown(int fd, uint32_t uid, uint32_t gid) {
    memdir& m = *current;
    return m.by_handle(
        fd, "fchown of a handle that is not open", [&](handle&, node&) { return 0; },
        [&](const plat_ops& o) { return o.fchown ? o.fchown(fd, uid, gid) : fail(ENOSYS); });
}

// Its files have no extended attributes; one of its own and one below have
// none in common to copy.
int memdir::copy_xattrs(int from, int to) {
    memdir& m = *current;
    if (!m.ours(from) && !m.ours(to) && m.mode_ == mode::overlay)
        return m.below([&](const plat_ops& o) { return o.copy_xattrs ? o.copy_xattrs(from, to) : fail(ENOSYS); });
    return 0;
}

bool memdir::fd_is_open(int fd) {
    memdir& m = *current;
    if (m.ours(fd)) return m.of(fd) != nullptr;
    if (m.mode_ == mode::overlay) return m.below([&](const plat_ops& o) { return o.fd_is_open(fd); });
    return fd >= 0 && fd <= 2;
}

int memdir::lstat(const char* path, plat_stat* st) {
    memdir& m = *current;
    node* n = m.find(path);
    if (!n) {
        if (m.mode_ == mode::overlay) return m.below([&](const plat_ops& o) { return o.lstat(path, st); });
        return fail(ENOENT);
    }
    m.fill(*n, st);
    return 0;
}

// Its own names are matched byte for byte; any other name is the table's
// below (lstat's answer there when it has no identify).
int memdir::identify(const char* path, plat_stat* st) {
    memdir& m = *current;
    if (const node* n = m.find(path)) {
        m.fill(*n, st);
        return 0;
    }
    if (m.mode_ == mode::isolated) return fail(ENOENT);
    return m.below([&](const plat_ops& o) {
        if (o.identify) return o.identify(path, st);
        return o.lstat(path, st) == 0 ? 0 : fail(ENOENT);
    });
}

int memdir::rename(const char* from, const char* to) {
    memdir& m = *current;
    node* f = m.find(from);
    node* t = m.find(to);
    if (!f) {
        if (m.mode_ == mode::isolated) return fail(ENOENT);
        const int r = m.below([&](const plat_ops& o) { return o.rename(from, to); });
        if (r == 0 && t) m.drop(*t);  // the file renamed is the one seen under `to` now
        return r;
    }
    if (m.mode_ == mode::isolated && std::strchr(to, '/')) return fail(ENOENT);
    if (f == t) return 0;
    if (t) m.drop(*t);
    f->name.assign(to);
    f->as_put = false;
    return 0;
}

int memdir::rename_noreplace(const char* from, const char* to) {
    memdir& m = *current;
    if (m.find(to)) return fail(EEXIST);
    if (m.mode_ == mode::overlay) {
        if (!m.find(from))
            return m.below([&](const plat_ops& o) {
                return o.rename_noreplace ? o.rename_noreplace(from, to) : fail(ENOSYS);
            });
        plat_stat st;
        if (m.below([&](const plat_ops& o) { return o.lstat(to, &st); }) == 0) return fail(EEXIST);
    }
    return rename(from, to);
}

int memdir::unlink(const char* path) {
    memdir& m = *current;
    if (node* n = m.find(path)) {
        m.drop(*n);
        return 0;
    }
    if (m.mode_ == mode::isolated) return fail(ENOENT);
    return m.below([&](const plat_ops& o) { return o.unlink ? o.unlink(path) : fail(ENOSYS); });
}

// An overlay lists the directory below without the names it holds, then
// those names (so that a file it shadows is listed once); isolated, "." is
// the one directory.
int memdir::list_dir(const char* dir, void (*each)(const char* name, void* ctx), void* ctx) {
    memdir& m = *current;
    const std::string_view key = dir_key(dir);
    int r = 0;
    int err = ENOENT;
    if (m.mode_ == mode::overlay) {
        struct relay {
            memdir* self;
            std::string_view key;
            void (*each)(const char*, void*);
            void* ctx;
        } rel{&m, key, each, ctx};
        auto unheld = [](const char* name, void* c) {
            const relay& rel = *static_cast<const relay*>(c);
            for (const node& n : rel.self->nodes_)
                if (n.named && dir_of(n.name) == rel.key && std::strcmp(entry_of(n.name), name) == 0) return;
            current = rel.self;  // the caller's callback runs with the overlay in use
            rel.each(name, rel.ctx);
            current = rel.self->below_;
        };
        r = m.below([&](const plat_ops& o) { return o.list_dir(dir, unheld, &rel); });
        err = errno;
    } else if (key != ".") {
        return fail(ENOENT);
    }
    bool any = false;
    for (const node& n : m.nodes_)
        if (n.named && dir_of(n.name) == key) {
            each(entry_of(n.name), ctx);
            any = true;
        }
    return r == 0 || any ? 0 : fail(err);
}

int memdir::dir_writable(const char* dir) {
    memdir& m = *current;
    if (m.mode_ == mode::overlay) return m.below([&](const plat_ops& o) { return o.dir_writable(dir); });
    return dir_key(dir) == "." ? 0 : fail(ENOENT);
}

// Appends to a stream held in memory. Running out of memory, or past the
// limit, fails the write (ENOMEM): the exception would otherwise leave
// through a C-style call, and end the process when that was made in a
// destructor (a buffered output flushed as it goes).
long memdir::hold(std::string& stream, const void* buf, size_t n) {
    if (n > stream_limit_ - std::min(stream_limit_, stream.size())) return fail(ENOMEM);
    try {
        stream.append(static_cast<const char*>(buf), n);
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    }
    return static_cast<long>(n);
}

long memdir::console_out(const void* buf, size_t n) {
    memdir& m = *current;
    if (m.mode_ == mode::overlay) return m.below([&](const plat_ops& o) { return o.console(buf, n); });
    return m.hold(m.console_, buf, n);
}

long memdir::error_out(const void* buf, size_t n) {
    memdir& m = *current;
    if (m.mode_ == mode::overlay) return m.below([&](const plat_ops& o) { return o.error_out(buf, n); });
    if (!m.keep_errors_) return static_cast<long>(n);
    return m.hold(m.errors_, buf, n);
}

bool memdir::console_is_tty() {
    memdir& m = *current;
    if (m.mode_ == mode::overlay) return m.below([&](const plat_ops& o) { return o.console_is_tty(); });
    return false;
}

long memdir::input(void* buf, size_t n) {
    memdir& m = *current;
    if (m.mode_ == mode::overlay)
        return m.below([&](const plat_ops& o) { return o.input ? o.input(buf, n) : fail(ENOSYS); });
    return 0;
}

// Fixed bytes, so that a run replays the same: keys made from them (the
// check's verb set) are the same on every run.
int memdir::random(void* buf, size_t n) {
    memdir& m = *current;
    if (m.mode_ == mode::overlay) return m.below([&](const plat_ops& o) { return o.random(buf, n); });
    std::memset(buf, 0x5a, n);
    return 0;
}
