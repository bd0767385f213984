#include "vkc_check_source.h"

#include <cstring>
#include <string>

#include "compile.h"
#include "frontend.h"
#include "platform.h"
#include "vkc_file.h"

namespace {

// The name as the file system is asked for it, as the compiler resolves it.
std::string resolved(const std::string& name) {
    std::string out(plat_path_max + 1, '\0');
    if (!plat_resolve(name.c_str(), out.data())) return name;
    out.resize(std::strlen(out.c_str()));
    return out;
}

// How to call rirevov instead when the compiler's cut at the first "." of
// the source name falls in a directory part of `given` (a leading "./" or
// "../" too), or "" when it does not: its output and backup then go
// elsewhere than next to the source, and a name without extension gets no
// ".ACT".
std::string call_instead(const std::string& given, const file_names& names) {
    const size_t dot = std::strcspn(names.iname, ".");
    const size_t sep = given.find_last_of("/\\");
    if (sep == std::string::npos || dot >= sep) return "";
    const std::string dir = sep == 0 ? given.substr(0, 1) : given.substr(0, sep);
    const std::string base = given.substr(sep + 1);
    return dir == "." ? "rirevov " + base : "cd " + dir + " && rirevov " + base;
}

// The message of the output-name finding, or "" when `rirevov given` writes
// its output next to the source.
std::string output_warning(const std::string& given, const file_names& names) {
    const std::string instead = call_instead(given, names);
    if (instead.empty()) return "";
    const std::string output = resolved(names.oname);
    const std::string backup = resolved(check_backup_name(names.oname));
    return "rirevov " + given + " would write its output to " + output + " and back up an existing one to " +
           backup + ", not next to the source (a \".\" in a directory part ends the name); run \"" + instead +
           "\" instead";
}

// Why `rirevov given` finds no source: the name it looks for, and how to
// call it instead when a "." in a directory part changed that name.
std::string not_found(const std::string& given, const file_names& names) {
    std::string m =
        std::string("rirevov ") + given + " looks for " + names.iname + " in any letter case";
    const std::string instead = call_instead(given, names);
    if (!instead.empty())
        m +=
            " (a \".\" in a directory part ends the name, and no \".ACT\" is added); try \"" + instead + "\"";
    return m;
}

}  // namespace

std::string check_backup_name(const std::string& output_name) {
    char b[plat_path_max + 1];
    actfile_backup_name(output_name.c_str(), b);
    return b;
}

check_source check_locate(const std::string& given) {
    file_names names;
    if (!derive_names(given.c_str(), nullptr, names))
        throw vkc_failure(vkc_fail::name_too_long, std::to_string(name_size - 1));
    check_source src;
    src.compiler_name = names.iname;
    // The compiler's lookup, whatever exists under the name as given: with
    // sample.act and SAMPLE.ACT side by side, `rirevov sample.act` reads
    // SAMPLE.ACT.
    plat_stat st{};
    src.path = resolved(names.iname);
    if (!plat_exists(src.path.c_str(), &st)) {
        plat_stat as_given{};
        if (plat_exists(given.c_str(), &as_given) && as_given.dir) throw vkc_failure(vkc_fail::is_directory);
        throw vkc_failure(vkc_fail::no_such_source, not_found(given, names));
    }
    if (st.dir) throw vkc_failure(vkc_fail::is_directory);

    // Opened as the compiler opens it; the check then reads through this
    // descriptor, so that a source it can compile is opened once.
    plat_stat opened{};
    src.file.reset(plat_open_update(src.path.c_str(), &opened));
    src.writable = src.file.is_open();
    src.size = opened.size;

    // An existing output is renamed to the backup name, which the setup
    // builds in the line buffer: an empty source's list name comes from it.
    // (An output that is the source itself makes the compiler refuse.)
    plat_stat out{};
    if (plat_exists(resolved(names.oname).c_str(), &out) && !(src.writable && plat_same_file(out, opened)))
        src.previous_line = check_backup_name(names.oname);

    src.output_warning = output_warning(given, names);
    return src;
}
