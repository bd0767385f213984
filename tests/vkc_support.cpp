/*
 * Gives tests temporary directories, whole-file reads and writes, and two ways to run a program
 * under a time limit. Both ways go through one spawning helper, which sends the child's output to
 * files and reduces its end to a status. The tool runner captures that output in a directory of
 * its own and returns the text with the status. The compile helper passes the source and the
 * compiled bytes through fixed file names in the caller's directory, so two compiles must not
 * share a directory at once.
 */
#include "vkc_support.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

vkc_tmp::vkc_tmp() {
    std::string tmpl = (fs::temp_directory_path() / "vkctool-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so tmpl holds the real name only after this call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

vkc_tmp::~vkc_tmp() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string vkc_read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // An empty file inserts nothing and sets failbit on s; the result is still the empty string.
    s << in.rdbuf();
    return s.str();
}

void vkc_write(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool vkc_exists(const std::string& path) {
    std::error_code ec;
    // The link itself is examined, so a dangling symlink counts as existing.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string vkc_fixture_path(const std::string& name) { return std::string(VKC_TEST_DATA) + "/" + name; }
std::string vkc_fixture(const std::string& name) { return vkc_read(vkc_fixture_path(name)); }

bool vkc_update_golden() {
    const char* v = std::getenv("VKC_UPDATE_GOLDEN");
    // Only the exact value 1 turns this on; unset, empty or "true" gives false.
    return v && std::string(v) == "1";
}

namespace {

// Spawns `argv` in `dir` with standard input from /dev/null and standard
// output and error to the files named (or /dev/null); waits at most
// `seconds`. Returns the exit status, -1 when it did not exit normally.
int spawn_wait(const std::vector<std::string>& argv, const std::string& dir, const std::string& out,
               const std::string& err, unsigned seconds) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order added, so relative output paths are opened before the
    // directory changes.
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    // Waits with a deadline, on a descriptor for the process where the
    // kernel has them, else by polling; a process that hangs is killed.
    int status = 0;
    // A pidfd becomes readable when the process ends, which lets poll serve as a wait with a
    // timeout.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        do {
            ready = poll(&p, 1, static_cast<int>(seconds * 1000));
        } while (ready < 0 && errno == EINTR);
        close(pidfd);
        if (ready == 0) kill(pid, SIGKILL);
        // Reaps the child in either case; after a timeout the kill above keeps this from blocking.
        waitpid(pid, &status, 0);
        if (ready == 0) return -1;
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            usleep(1000);
        }
    }
    // Death by a signal gives -1, the same as a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

vkc_run_result run_vkctool(const std::vector<std::string>& args, const std::string& dir, unsigned seconds) {
    // Kept apart from dir, so the captured files never show up among those a test lists there.
    vkc_tmp io;
    std::vector<std::string> argv{VKCTOOL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    vkc_run_result r;
    r.status = spawn_wait(argv, dir, io / "out", io / "err", seconds);
    r.out = vkc_read(io / "out");
    r.err = vkc_read(io / "err");
    return r;
}

std::string compile_with_rirevov(const std::string& dir, std::string_view source) {
    const std::string src = dir + "/S.ACT", out = dir + "/S.VKC";
    vkc_write(src, source);
    std::error_code ec;
    // Clears an earlier result, so bytes found afterwards come from this compile.
    fs::remove(out, ec);
    fs::remove(dir + "/S.BAK", ec);
    if (spawn_wait({RIREVOV_BIN, "S.ACT"}, dir, "/dev/null", "/dev/null", 60) != 0)
        throw std::runtime_error("rirevov failed");
    // A compile that exits with 0 but leaves no output file yields the same empty string as an
    // empty file.
    std::string bytes = vkc_exists(out) ? vkc_read(out) : std::string();
    fs::remove(out, ec);
    fs::remove(src, ec);
    return bytes;
}
