#include "vkc_args.h"

#include <utility>

std::vector<std::string> vkc_windows_style_args(const std::vector<std::string>& args,
                                                const std::vector<vkc_option_name>& options,
                                                const std::function<bool(const std::string&)>& exists) {
    std::vector<std::string> out;
    out.reserve(args.size());
    bool options_end = false;
    for (const std::string& a : args) {
        if (a == "--") options_end = true;
        if (options_end || a.size() < 2 || a[0] != '/') {
            out.push_back(a);
            continue;
        }
        const size_t colon = a.find(':');
        const std::string name = a.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
        const vkc_option_name* found = nullptr;
        for (const vkc_option_name& o : options)
            if (o.name == name) found = &o;
        if (!found || exists(a)) {
            out.push_back(a);
            continue;
        }
        std::string spelt = found->is_long ? "--" : "-";
        spelt.append(name);
        if (colon != std::string::npos) {
            if (found->is_long) spelt.push_back('=');
            spelt.append(a, colon + 1, std::string::npos);
        }
        out.push_back(std::move(spelt));
    }
    return out;
}
