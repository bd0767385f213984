#include "vkc_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vkc_file.h"

namespace {

// The temporary file of the run, for the cleanup of an interrupt: it can
// reach nothing else. Empty when there is none. One at a time per process.
char pending[plat_path_max + 1];

void remove_pending() {
    if (pending[0]) plat_unlink(pending);
    pending[0] = '\0';
}

// Interrupts wait while the name changes hands.
void set_pending(const std::string& name) {
    const plat_interrupts_held held;
    const size_t n = name.size() < sizeof pending ? name.size() : 0;
    std::memcpy(pending, name.data(), n);
    pending[n] = '\0';
    if (n > 0) plat->on_interrupt(remove_pending);
}

// Where the file's own name begins: after its directory ("/", on Windows
// "\\" too) or a drive ("C:").
size_t name_start(const std::string& path) {
#ifdef _WIN32
    const size_t at = path.find_last_of("/\\:");
#else
    const size_t at = path.rfind('/');
#endif
    return at == std::string::npos ? 0 : at + 1;
}

}  // namespace

vkc_replacement::vkc_replacement(const std::string& target) : target_(target) {
    const size_t at = name_start(target);
    const std::string dir = target.substr(0, at);
    // The name keeps as much of the target's as fits in the 255 bytes a
    // name may have, cut before a UTF-8 sequence rather than inside one.
    constexpr size_t name_max = 255, added = 18;  // ".", ".vkctool-" and 8 characters
    size_t keep = std::min(target.size() - at, name_max - added);
    while (keep > 0 && keep < target.size() - at && (static_cast<unsigned char>(target[at + keep]) & 0xC0) == 0x80)
        --keep;
    const std::string base = target.substr(at, keep);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char r[8];
        if (!plat_random(r, sizeof r)) throw vkc_errno_failure(vkc_fail::temporary_not_made);
        std::string name = dir + "." + base + ".vkctool-";
        for (unsigned char b : r) name += digits[b % 36];
        {
            // The name is known to the handler before the file exists.
            set_pending(name);
            file_.reset(plat_create_new(name.c_str()));
        }
        if (file_.is_open()) {
            temporary_ = name;
            return;
        }
        const int err = errno;
        set_pending("");
        if (err != EEXIST) {
            // The reason is the directory's, as for the target itself.
            errno = err;
            throw vkc_errno_failure();
        }
    }
    throw vkc_errno_failure(vkc_fail::temporary_not_made);
}

vkc_replacement::~vkc_replacement() {
    if (temporary_.empty()) return;
    file_.close();
    plat_unlink(temporary_.c_str());
    set_pending("");
}

bool vkc_replacement::commit(bool replace) {
    file_.close();
    const plat_interrupts_held held;
    const bool renamed = replace ? plat_rename(temporary_.c_str(), target_.c_str())
                                 : plat_rename_noreplace(temporary_.c_str(), target_.c_str());
    if (!renamed) {
        const int err = errno;
        plat_unlink(temporary_.c_str());
        temporary_.clear();
        set_pending("");
        errno = err;
        return false;
    }
    temporary_.clear();
    set_pending("");
    return true;
}

bool vkc_replacement::exchange() {
    file_.close();
    const plat_interrupts_held held;
    return plat_rename_exchange(temporary_.c_str(), target_.c_str());
}

void vkc_replacement::keep() {
    file_.close();
    temporary_.clear();
    set_pending("");
}
