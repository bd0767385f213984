#include "vkc_check_source.h"

#include <cerrno>
#include <cstring>

#include "compile.h"
#include "frontend.h"
#include "platform.h"
#include "vkc_file.h"

namespace {

bool same_file(const plat_stat& a, const plat_stat& b) { return a.dev == b.dev && a.ino == b.ino; }

// The name as the file system is asked for it, as the compiler resolves it.
std::string resolved(const std::string& name) {
    std::string out(plat_path_max + 1, '\0');
    if (!plat_resolve(name.c_str(), out.data())) return name;
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The message of the output-name finding, or "" when `rirevov given` writes
// its output next to the source. The compiler cuts the source name at its
// first "." to make the output and backup names; when that "." stands in a
// directory part (a leading "./" or "../" too), both go somewhere else.
std::string output_warning(const std::string& given, const file_names& names) {
    const size_t dot = std::strcspn(names.iname, ".");
    const size_t sep = given.find_last_of("/\\");
    if (sep == std::string::npos || dot >= sep) return "";
    const std::string output = resolved(names.oname);
    const std::string backup = resolved(check_backup_name(names.oname));
    const std::string dir = sep == 0 ? given.substr(0, 1) : given.substr(0, sep);
    const std::string base = given.substr(sep + 1);
    const std::string instead = dir == "." ? "rirevov " + base : "cd " + dir + " && rirevov " + base;
    return "rirevov " + given + " would write its output to " + output + " and back up an existing one to " +
           backup + ", not next to the source (a \".\" in a directory part ends the name); run \"" + instead +
           "\" instead";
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
        throw vkc_failure("name too long (at most 255 characters)");
    check_source src;
    src.compiler_name = names.iname;
    plat_stat st{};
    if (plat_exists(given.c_str(), &st) && !st.dir) {
        src.path = given;
    } else {
        src.path = resolved(names.iname);
        if (!plat_exists(src.path.c_str(), &st)) throw vkc_failure(std::strerror(ENOENT));
    }

    plat_stat opened{};
    const int fd = plat_open_update(src.path.c_str(), &opened);
    src.writable = fd >= 0;
    plat_close(fd);

    // An existing output is renamed to the backup name, which the setup
    // builds in the line buffer: an empty source's list name comes from it.
    // (An output that is the source itself makes the compiler refuse.)
    plat_stat out{};
    if (plat_exists(resolved(names.oname).c_str(), &out) && !(src.writable && same_file(out, opened)))
        src.previous_line = check_backup_name(names.oname);

    src.output_warning = output_warning(given, names);
    return src;
}
