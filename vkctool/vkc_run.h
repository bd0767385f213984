// Running rirevov or vkctool whole, as their command lines do, on an
// isolated in-memory directory: the files given are its only files, standard
// output and standard error are kept, and the files in it afterwards (the
// compiled file, a backup) can be read. The browser build serves both tools
// so, and its parity with the programs is tested so on Linux.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memdir.h"

enum class vkc_run_tool { rirevov, vkctool };

class vkc_runner {
   public:
    vkc_runner() : dir_(memdir::mode::isolated) { dir_.keep_errors(true); }

    // A file of the next run's directory (a copy of `bytes`, held until that
    // run starts).
    void put(std::string_view name, std::string_view bytes);
    // Room for a file of the next run's directory, `n` bytes that the caller
    // fills before the run: the bytes are the file's without a copy. Valid
    // until the next call of room, put or run.
    char* room(std::string_view name, size_t n);
    // Runs the tool with `args` (without the program's name) in a directory
    // holding the files put since the last run: its exit status.
    int run(vkc_run_tool tool, const std::vector<std::string>& args);

    // What the last run wrote on standard output and standard error.
    const std::string& out() { return dir_.console(); }
    const std::string& err() const { return dir_.errors(); }
    // The names in its directory when it ended, sorted, and their bytes.
    const std::vector<std::string>& names() const { return names_; }
    std::optional<std::string_view> file(std::string_view name) const { return dir_.file(name); }
    // `name` holds the file put under that name, untouched by the run (see
    // memdir::as_put): a caller that kept the bytes it put need not read it.
    bool as_put(std::string_view name) const { return dir_.as_put(name); }

    // The most bytes standard output and standard error each hold; past it a
    // write fails as when memory runs out.
    void limit_streams(size_t bytes) { dir_.limit_streams(bytes); }

   private:
    memdir dir_;
    // The files of the next run, the first `pending_`; the strings keep their
    // room from run to run.
    std::vector<std::pair<std::string, std::string>> next_;
    size_t pending_ = 0;
    std::vector<std::string> names_;
};
