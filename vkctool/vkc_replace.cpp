#include "vkc_replace.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "vkc_file.h"

namespace {

// The temporary file of the run, for the signal handler: a signal handler can
// reach nothing else. Empty when there is none. One at a time per process.
char pending[plat_path_max + 1];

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

}  // namespace

vkc_replacement::vkc_replacement(const std::string& target) : target_(target) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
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
