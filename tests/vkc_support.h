// Helpers for vkctool's tests: a scratch directory, whole files, fixtures
// in tests/data/vkc, and the built vkctool and rirevov run as processes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end.
struct vkc_tmp {
    vkc_tmp();
    ~vkc_tmp();
    vkc_tmp(const vkc_tmp&) = delete;
    vkc_tmp& operator=(const vkc_tmp&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

std::string vkc_read(const std::string& path);
void vkc_write(const std::string& path, std::string_view bytes);
bool vkc_exists(const std::string& path);
// The bytes of tests/data/vkc/NAME, and its path.
std::string vkc_fixture(const std::string& name);
std::string vkc_fixture_path(const std::string& name);

struct vkc_run_result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, -1 when the process did not exit normally
};

// Runs the built vkctool with `args` in directory `dir` (empty: this one),
// standard input empty; it is killed after `seconds`.
vkc_run_result run_vkctool(const std::vector<std::string>& args, const std::string& dir = "",
                           unsigned seconds = 60);

// Compiles `source` with the built rirevov: writes it as S.ACT in `dir`, runs
// "rirevov S.ACT" there with its console thrown away and returns the bytes
// of S.VKC, which is then removed (so is the source).
std::string compile_with_rirevov(const std::string& dir, std::string_view source);

// With VKC_UPDATE_GOLDEN=1 in the environment, golden files are written
// anew instead of compared.
bool vkc_update_golden();
