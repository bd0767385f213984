/*
 * Serves file calls from three vectors: names lead to nodes, nodes hold the bytes, and handles
 * lead from a descriptor number to a node. An open looks the name up and appends a handle; reads
 * and writes then reach the node through the handle alone, so an open handle still follows its
 * file after a rename. Misuse of a handle aborts, while a missing name returns -1 with errno set.
 * Call install before put, because it empties the directory; uninstall only swaps the table back,
 * so get, console and open_handles still show the results afterwards.
 */
#include "memfs.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "plat_override.h"
#include "platform.h"

namespace memfs {

namespace {

// Slot k of handles is given out as 3000 + k, clear of the standard streams at 0 to 2.
constexpr int first_fd = 3000;

struct node {
    std::string data;
    bool live = false;
};

struct entry {
    std::string name;
    // An index, not a pointer, since nodes moves its elements when it grows.
    size_t node;
};

// Nodes and their strings outlive an input: install() marks them free and
// the next files reuse them with the room they already have.
std::vector<node> nodes;
std::vector<entry> names;
std::vector<long> handles;  // the node of each handle, -1 once closed
std::string console_text;
std::optional<plat_override> installed;  // the in-memory table, while it is in use

// The pointer holds only until names next grows or loses an entry.
entry* find(std::string_view name) {
    for (entry& e : names)
        if (e.name == name) return &e;
    return nullptr;
}

// Takes the first free node, or adds one when none is free. Clearing a reused string drops its
// bytes but keeps its capacity. Adding a node can move all the others, so a pointer from of or get
// may dangle after this call.
size_t new_node() {
    for (size_t i = 0; i < nodes.size(); ++i)
        if (!nodes[i].live) {
            nodes[i].live = true;
            nodes[i].data.clear();
            return i;
        }
    nodes.emplace_back();
    nodes.back().live = true;
    return nodes.size() - 1;
}

// Null for a number never given out or already closed: after two opens, 3001 finds slot 1 and 3002
// is past the end. The sign of k is tested first, so that the casts see no negative value.
node* of(int fd) {
    const long k = fd - first_fd;
    if (k < 0 || static_cast<size_t>(k) >= handles.size() || handles[static_cast<size_t>(k)] < 0) return nullptr;
    return &nodes[static_cast<size_t>(handles[static_cast<size_t>(k)])];
}

// Every successful open takes a new slot, so two opens of one name share the bytes but not the
// handle. The access mode and the permissions are ignored.
int fs_open(const char* path, int flags, unsigned) {
    entry* e = find(path);
    if (e && (flags & O_CREAT) && (flags & O_EXCL)) {
        errno = EEXIST;
        return -1;
    }
    if (!e) {
        if (!(flags & O_CREAT) || std::strchr(path, '/')) {
            errno = ENOENT;
            return -1;
        }
        names.push_back({path, new_node()});
        e = &names.back();
    }
    if (flags & O_TRUNC) nodes[e->node].data.clear();
    handles.push_back(static_cast<long>(e->node));
    return first_fd + static_cast<int>(handles.size() - 1);
}

long fs_pread(int fd, void* buf, size_t n, uint64_t pos) {
    const node* f = of(fd);
    FUZZ_CHECK(f, "read of a handle that is not open");
    // This also keeps the subtraction below from wrapping. With 10 bytes held, a read of 4 at
    // offset 8 returns 2.
    if (pos >= f->data.size()) return 0;
    const size_t k = std::min(n, f->data.size() - static_cast<size_t>(pos));
    std::memcpy(buf, f->data.data() + pos, k);
    return static_cast<long>(k);
}

long fs_pwrite(int fd, const void* buf, size_t n, uint64_t pos) {
    node* f = of(fd);
    FUZZ_CHECK(f, "write to a handle that is not open");
    FUZZ_CHECK(pos + n <= plat_write_limit, "write at or beyond offset 2^32");
    const size_t end = static_cast<size_t>(pos + n);
    // A write past the end fills the gap with zeros: with 4 bytes held, writing 2 at offset 6
    // makes the length 8 and leaves bytes 4 and 5 zero.
    if (f->data.size() < end) f->data.resize(end, '\0');
    std::memcpy(f->data.data() + pos, buf, n);
    return static_cast<long>(n);
}

int fs_close(int fd) {
    FUZZ_CHECK(of(fd), "close of a handle that is not open");
    // The slot stays in place, so the other handles keep their numbers and a second close aborts.
    handles[static_cast<size_t>(fd - first_fd)] = -1;
    return 0;
}

int fs_rename(const char* from, const char* to) {
    entry* e = find(from);
    if (!e) {
        errno = ENOENT;
        return -1;
    }
    if (std::strchr(to, '/')) {
        errno = ENOENT;
        return -1;
    }
    // Copied now, because adding an entry below can move the others and leave e dangling.
    const size_t moved = e->node;
    if (entry* t = find(to)) {
        nodes[t->node].live = false;
        t->node = moved;
    } else {
        names.push_back({to, moved});
    }
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].name == from) {
            names.erase(names.begin() + static_cast<long>(i));
            break;
        }
    return 0;
}

// Both stat calls number a file by its node index, so it has the same identity by name and by
// handle and keeps it across a rename.
void fill(size_t k, plat_stat* st) {
    *st = {};
    st->dev = 1;
    st->ino = k + 1;
    st->size = nodes[k].data.size();
    st->regular = true;
}

int fs_lstat(const char* path, plat_stat* st) {
    const entry* e = find(path);
    if (!e) {
        errno = ENOENT;
        return -1;
    }
    fill(e->node, st);
    return 0;
}

int fs_fstat(int fd, plat_stat* st) {
    const node* f = of(fd);
    FUZZ_CHECK(f, "fstat of a handle that is not open");
    fill(static_cast<size_t>(f - nodes.data()), st);
    return 0;
}

int fs_ftruncate(int fd, uint64_t size) {
    node* f = of(fd);
    FUZZ_CHECK(f, "truncation of a handle that is not open");
    FUZZ_CHECK(size <= plat_write_limit, "truncation to a length beyond 2^32");
    f->data.resize(static_cast<size_t>(size), '\0');
    return 0;
}

long fs_console(const void* buf, size_t n) {
    console_text.append(static_cast<const char*>(buf), n);
    return static_cast<long>(n);
}

bool fs_console_is_tty() { return false; }

// Drops the text but reports all of it as written, so the caller sees no short write.
long fs_error_out(const void*, size_t n) { return static_cast<long>(n); }

bool fs_fd_is_open(int fd) { return fd <= 2 || of(fd) != nullptr; }

// The callback must not create or rename files, since that would change names in the middle of the
// loop.
int fs_list_dir(const char* dir, void (*each)(const char* name, void* ctx), void* ctx) {
    if (std::strcmp(dir, ".") != 0) {
        errno = ENOENT;
        return -1;
    }
    for (const entry& e : names) each(e.name.c_str(), ctx);
    return 0;
}

// Fixed bytes, so that a run replays the same: keys made from them (the
// check's verb set) are the same on every run.
int fs_random(void* buf, size_t n) {
    std::memset(buf, 0x5a, n);
    return 0;
}

// The working directory is the one directory, and it takes new entries.
int fs_dir_writable(const char* dir) {
    if (std::strcmp(dir, ".") == 0) return 0;
    errno = ENOENT;
    return -1;
}

plat_ops make_ops() {
    plat_ops o{};
    o.open = fs_open;
    o.pread = fs_pread;
    o.pwrite = fs_pwrite;
    o.close = fs_close;
    o.rename = fs_rename;
    o.lstat = fs_lstat;
    o.fstat = fs_fstat;
    o.ftruncate = fs_ftruncate;
    o.console = fs_console;
    o.console_is_tty = fs_console_is_tty;
    o.error_out = fs_error_out;
    o.fd_is_open = fs_fd_is_open;
    o.list_dir = fs_list_dir;
    o.random = fs_random;
    o.dir_writable = fs_dir_writable;
    return o;
}

const plat_ops fs_ops = make_ops();

}  // namespace

void install() {
    FUZZ_CHECK(!installed, "memfs installed twice");
    for (node& n : nodes) n.live = false;
    names.clear();
    handles.clear();
    console_text.clear();
    installed.emplace(fs_ops);
}

void uninstall() {
    FUZZ_CHECK(installed, "memfs not installed");
    installed.reset();
}

// An existing file keeps its node, so handles already open on it see the new bytes.
void put(const char* name, const void* data, size_t size) {
    entry* e = find(name);
    if (!e) {
        names.push_back({name, new_node()});
        e = &names.back();
    }
    nodes[e->node].data.assign(static_cast<const char*>(data), size);
}

// The pointer leads into nodes, so creating another file may invalidate it.
const std::string* get(const char* name) {
    const entry* e = find(name);
    return e ? &nodes[e->node].data : nullptr;
}

std::string& console() { return console_text; }

size_t open_handles() {
    size_t n = 0;
    for (long h : handles) n += h >= 0;
    return n;
}

}  // namespace memfs
