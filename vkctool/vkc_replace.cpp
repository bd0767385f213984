#include "vkc_replace.h"

#include <fcntl.h>

#ifdef _WIN32
#include <windows.h>

#include <mutex>
#else
#include <csignal>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vkc_file.h"

namespace {

// The temporary file of the run, for the handler of an interrupt: it can
// reach nothing else. Empty when there is none. One at a time per process.
char pending[plat_path_max + 1];

#ifdef _WIN32
// Windows has no signals: Ctrl+C, Ctrl+Break and the closing of the console
// window reach a console control handler, which runs in a thread of its
// own. It removes the temporary file, then lets the system's handler end the
// process. The lock keeps it waiting while the name changes hands. Closing
// the console stands for SIGHUP; SIGTERM has no counterpart for a console
// program: a process ended from outside (TerminateProcess, as by SIGKILL on
// POSIX) leaves its file behind.
std::recursive_mutex pending_lock;  // taken again by set_pending inside commit

BOOL WINAPI remove_pending(DWORD) {
    const std::lock_guard<std::recursive_mutex> held(pending_lock);
    if (pending[0]) plat_unlink(pending);
    pending[0] = '\0';
    return FALSE;
}

class signals_held {
   public:
    signals_held() { pending_lock.lock(); }
    ~signals_held() { pending_lock.unlock(); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

void set_pending(const std::string& name) {
    static const bool handled = SetConsoleCtrlHandler(remove_pending, TRUE) != 0;
    (void)handled;
    const signals_held held;
    const size_t n = name.size() < sizeof pending ? name.size() : 0;
    std::memcpy(pending, name.data(), n);
    pending[n] = '\0';
}

// Where the file's own name begins: after its folder, "/" or "\\", or a
// drive ("C:").
size_t name_start(const std::string& path) {
    const size_t at = path.find_last_of("/\\:");
    return at == std::string::npos ? 0 : at + 1;
}
#else
extern "C" void remove_pending(int sig) {
    if (pending[0]) plat_unlink(pending);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the signals that remove the temporary file while the name changes
// hands.
class signals_held {
   public:
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : cleanup_signals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

   private:
    sigset_t saved_;
};

void set_pending(const std::string& name) {
    const signals_held held;
    const size_t n = name.size() < sizeof pending ? name.size() : 0;
    std::memcpy(pending, name.data(), n);
    pending[n] = '\0';
    if (n == 0) return;
    for (int s : cleanup_signals) {
        // A signal the caller ignores stays ignored (as under nohup).
        struct sigaction old {};
        sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = remove_pending;
        sigemptyset(&act.sa_mask);
        sigaction(s, &act, nullptr);
    }
}

// Where the file's own name begins: after its directory.
size_t name_start(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}
#endif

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
    const signals_held held;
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
    const signals_held held;
    return plat_rename_exchange(temporary_.c_str(), target_.c_str());
}

void vkc_replacement::keep() {
    file_.close();
    temporary_.clear();
    set_pending("");
}
