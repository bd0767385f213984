// Fuzz target: vkctool's dump and decompile on arbitrary bytes taken as a
// compiled action file. The sanitizers catch crashes and reads out of
// bounds; besides, every result is checked:
//
// - the dump exits 0 exactly when the scan finds no problem, and its JSON
//   parses;
// - the decompiler tells as many differences as it counts, and calls a file
//   exact only when the scan finds nothing invalid in it;
// - every file it calls exact comes back byte for byte from compiling the
//   source it wrote with the built rirevov.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.h"
#include "vkc_decompile.h"
#include "vkc_dump.h"
#include "vkc_scan.h"


namespace {

// Files asking for more slots than this are dumped, not decompiled: their
// source, one group per slot, would take long to write and compile.
constexpr uint32_t decompile_slots_max = 100000;

// A directory of its own for the compiles, removed when the process exits.
std::string scratch;

void remove_scratch() {
    for (const char* name : {"/S.ACT", "/S.VKC", "/S.BAK"}) unlink((scratch + name).c_str());
    rmdir(scratch.c_str());
}

const std::string& scratch_dir() {
    if (scratch.empty()) {
        std::string tmpl = "/tmp/vkc-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(tmpl.data()) != nullptr, "cannot make a scratch directory");
        scratch = tmpl;
        std::atexit(remove_scratch);
    }
    return scratch;
}

std::string read_all(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        FUZZ_CHECK(n > 0, "cannot read the compiled file");
        bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return bytes;
}

void write_all(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0, "cannot write the source");
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        FUZZ_CHECK(n > 0, "cannot write the source");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

// Compiles `source` with rirevov in the scratch directory; the compiled bytes.
std::string compile(const std::string& source) {
    const std::string dir = scratch_dir();
    unlink((dir + "/S.VKC").c_str());
    unlink((dir + "/S.BAK").c_str());
    write_all(dir + "/S.ACT", source);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    char* argv[] = {const_cast<char*>(RIREVOV_BIN), const_cast<char*>("S.ACT"), nullptr};
    pid_t pid;
    FUZZ_CHECK(posix_spawn(&pid, RIREVOV_BIN, &fa, nullptr, argv, environ) == 0, "cannot start rirevov");
    posix_spawn_file_actions_destroy(&fa);
    // libFuzzer's timer interrupts the wait now and then.
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    FUZZ_CHECK(waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0, "rirevov failed");
    return read_all(dir + "/S.VKC");
}

struct summary_of : vkc_visitor {
    void end(const vkc_summary& s) override { sum = s; }
    vkc_summary sum;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    vkc_memory_bytes bytes(file);

    summary_of scan;
    vkc_scan(bytes, scan);
    const bool problems = scan.sum.incomplete + scan.sum.invalid > 0;
    for (bool json : {false, true})
        for (bool full : {false, true}) {
            vkc_string_out out;
            const int status = vkc_dump(bytes, "fuzz.vkc", {json, full}, out);
            FUZZ_CHECK(status == (problems ? 1 : 0), "the dump's status does not follow its problems");
            if (json) FUZZ_CHECK(nlohmann::json::accept(out.text), "the JSON dump does not parse");
        }

    if (size >= config_info_size) {
        const uint32_t count = uint32_t{data[51]} | uint32_t{data[52]} << 8 | uint32_t{data[53]} << 16 |
                               uint32_t{data[54]} << 24;
        if (count > decompile_slots_max) return 0;
    }
    vkc_string_out source;
    uint64_t told = 0;
    const vkc_decompile_result r = vkc_decompile(bytes, {}, source, [&](const std::string&) { ++told; });
    FUZZ_CHECK(told == r.differences, "differences told and counted differ");
    if (r.differences > 0) return 0;
    FUZZ_CHECK(scan.sum.invalid == 0, "a file with invalid parts called exact");
    FUZZ_CHECK(compile(source.text) == file, "a file called exact does not come back byte for byte");
    return 0;
}
