#include "frontend.h"

#include <cstring>

#include "ascii.h"
#include "compile.h"
#include "console.h"
#include "platform.h"

namespace {

// dst = head[0..head_len) + ext; false when it exceeds 255 bytes.
bool build(char* dst, const char* head, size_t head_len, const char* ext) {
    size_t ext_len = std::strlen(ext);
    if (head_len + ext_len > name_size - 1) return false;
    std::memcpy(dst, head, head_len);
    std::memcpy(dst + head_len, ext, ext_len + 1);
    return true;
}

// The name as given, with `ext` appended when it has no "." at all.
bool build_with_default(char* dst, const char* name, const char* ext) {
    return build(dst, name, std::strlen(name), std::strchr(name, '.') ? "" : ext);
}

}  // namespace

bool derive_names(const char* input, const char* output, file_names& names) {
    char* const iname = names.iname;
    char* const oname = names.oname;
    if (!build_with_default(iname, input, ".ACT")) return false;
    fold_string(iname);
    bool ok = output ? build_with_default(oname, output, ".VKC")
                     : build(oname, iname, std::strcspn(iname, "."), ".VKC");
    fold_string(oname);
    return ok;
}

int rirevov_main(int argc, char** argv, const compile_options& opt) {
    // A file-size limit shows as a failed write, a closed console is ignored.
    plat_keep_running_on_closed_pipe();
    plat_start(false);
    console con;
    file_names names;
    // --help and --version count only as the one and only argument: any
    // other command line names files, whatever they look like.
    const bool alone = argc == 2;
    if (alone && std::strcmp(argv[1], "--version") == 0) {
        con.say(msg::version, {RIREVOV_VERSION});
        con.flush();
        return 0;
    }
    const bool help = alone && std::strcmp(argv[1], "--help") == 0;
    con.say(msg::banner);
    if (argc < 2 || argc > 3 || help) {
        // The usage text; asked for with --help, it is no error.
        if (!help) con.say(msg::command_line_error);
        con.say(msg::usage);
    } else if (!derive_names(argv[1], argc == 3 ? argv[2] : nullptr, names)) {
        con.say(msg::name_too_long);
    } else {
        actfile_compile(names.iname, names.oname, con, opt);
    }
    con.flush();
    return 0;
}
