// Options written Windows's way ("/q", "/json", "/format:sarif", "/S:error")
// among the arguments of vkctool: each one that names an option is spelt as
// the parser takes it ("-q", "--json", "--format=sarif", "-Serror"), and
// every other argument is left as it is, so that a path that begins with "/"
// (the root of the current drive) stays a path. A name that exists is a path
// even where an option has its name; after "--" nothing is an option.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct vkc_option_name {
    std::string name;  // without its dashes: "json", "q"
    bool is_long;
};

// The arguments with the options Windows's way spelt as the parser's.
// `exists` tells whether a name is taken by a file or folder.
std::vector<std::string> vkc_windows_style_args(const std::vector<std::string>& args,
                                                const std::vector<vkc_option_name>& options,
                                                const std::function<bool(const std::string&)>& exists);
