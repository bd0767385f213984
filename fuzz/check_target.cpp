// Fuzz target: vkctool check on arbitrary sources. The input is written as a
// source file and checked; both reports are built (the JSON must parse), and
// the same file is compiled in-process with the console captured. The check
// must agree with the compile on every input: the action count, the size of
// the compiled file, the abandoned actions with their messages, and every
// warning the compile prints (list name, long verb, invalid type).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.h"
#include "compile.h"
#include "platform.h"
#include "vkc_check.h"
#include "vkc_check_agree.h"
#include "vkc_check_report.h"


namespace {

std::string captured;

long capture_console(const void* buf, size_t n) {
    captured.append(static_cast<const char*>(buf), n);
    return static_cast<long>(n);
}

bool no_tty() { return false; }

// A directory of its own, removed at exit (its name outlives every static).
const std::string& scratch_dir() {
    static const std::string* dir = [] {
        auto* d =
            new std::string((std::filesystem::temp_directory_path() / "vkc-check-fuzz-XXXXXX").string());
        FUZZ_CHECK(mkdtemp(d->data()) != nullptr, "cannot make a scratch directory");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        });
        return d;
    }();
    return *dir;
}

void put_file(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = plat->open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FUZZ_CHECK(fd >= 0, "cannot write the source");
    FUZZ_CHECK(plat_write_at(fd, data, size, 0, nullptr), "cannot write the source");
    plat_close(fd);
}

// The file's bytes, or "" when there is none.
std::string get_file(const std::string& path) {
    std::string bytes;
    const int fd = plat->open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return bytes;
    char buf[65536];
    for (long n; (n = plat_read_at(fd, buf, sizeof buf, bytes.size())) != 0;) {
        FUZZ_CHECK(n > 0, "cannot read the compiled file");
        bytes.append(buf, static_cast<size_t>(n));
    }
    plat_close(fd);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string src = scratch_dir() + "/S.ACT", out = scratch_dir() + "/S.VKC";
    ::unlink(out.c_str());
    ::unlink((scratch_dir() + "/S.BAK").c_str());
    put_file(src, data, size);

    const check_result r = check_collect(src);
    FUZZ_CHECK(!r.header || r.compiled + r.abandoned == r.action_count, "iterations are not ActionCount");
    const nlohmann::json file = nlohmann::json::parse(r.json, nullptr, false);
    FUZZ_CHECK(!file.is_discarded(), "the JSON report does not parse");

    // The compile, as rirevov makes it, with its console kept.
    plat_ops ops = *plat;
    ops.console = capture_console;
    ops.console_is_tty = no_tty;
    const plat_ops* saved = plat;
    plat = &ops;
    captured.clear();
    {
        auto con = std::make_unique<console>();
        actfile_compile(src.c_str(), out.c_str(), *con);
    }
    plat = saved;

    const std::string diff = vkc_check_disagreement(file, captured, get_file(out));
    FUZZ_CHECK(diff.empty(), diff.c_str());
    // Nothing stays behind should the fuzzer end without the exit handlers.
    ::unlink(src.c_str());
    ::unlink(out.c_str());
    return 0;
}
