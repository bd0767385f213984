#include "vkc_run.h"

#include <algorithm>
#include <new>

#include "frontend.h"
#include "platform.h"
#include "vkc_cli.h"

void vkc_runner::put(std::string_view name, std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), room(name, bytes.size()));
}

char* vkc_runner::room(std::string_view name, size_t n) {
    if (pending_ == next_.size()) next_.emplace_back();
    auto& [file, bytes] = next_[pending_];
    file.assign(name);
    bytes.resize(n);  // what is there already is overwritten: only growth is filled
    ++pending_;
    return bytes.data();
}

int vkc_runner::run(vkc_run_tool tool, const std::vector<std::string>& args) {
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.emplace_back(tool == vkc_run_tool::rirevov ? "rirevov" : "vkctool");
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    dir_.install();
    for (size_t i = 0; i < pending_; ++i) dir_.adopt(next_[i].first, next_[i].second);
    pending_ = 0;
    int status = tool == vkc_run_tool::rirevov ? rirevov_main(argc, argv.data()) : vkctool_main(argc, argv.data());
    names_.clear();
    plat->list_dir(".", [](const char* name, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); },
                   &names_);
    dir_.uninstall();
    std::sort(names_.begin(), names_.end());
    return status;
}
