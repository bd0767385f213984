// Action sources built line by line, shared by the tests: the configuration
// block and the five-line groups of actions.
#pragma once

#include <cstdint>
#include <string>

// The configuration block: the list's name, then MinSec, MaxSec, MinChan and
// MaxChan, each line ended by LF.
inline std::string config_block(const std::string& name = "L", uint32_t min_sec = 1, uint32_t max_sec = 2,
                                uint32_t min_chan = 3, uint32_t max_chan = 4) {
    return name + "\n" + std::to_string(min_sec) + "\n" + std::to_string(max_sec) + "\n" +
           std::to_string(min_chan) + "\n" + std::to_string(max_chan) + "\n";
}

// One action's group: its type, verb and three texts, each line ended by LF.
inline std::string group(const std::string& type = "NOR", const std::string& verb = "v", const std::string& r = "r",
                         const std::string& s = "s", const std::string& p = "p") {
    return type + "\n" + verb + "\n" + r + "\n" + s + "\n" + p + "\n";
}

// `text` `n` times over.
inline std::string repeated(const std::string& text, uint64_t n) {
    std::string s;
    s.reserve(text.size() * n);
    for (uint64_t i = 0; i < n; ++i) s += text;
    return s;
}
