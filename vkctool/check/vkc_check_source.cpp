#include "check/vkc_check_source.h"

#include <cstring>
#include <memory>
#include <string>

#include "frontend.h"
#include "platform.h"
#include "setup.h"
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
    char shown[plat_path_max + 1];
    setup_backup_name(names.oname, shown);
    const std::string backup = resolved(shown);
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

// Why the compile refuses after opening the source, in words (the message
// of the finding adds what it prints).
std::string refusal_why(const setup_plan& p) {
    const std::string out = p.oname, bak = p.backup_shown;
    // The name the output is asked for, when it is not the name as shown (a
    // "\" separates directories, any letter case is found).
    const std::string asked = out == p.output ? "" : " (" + std::string(p.output) + ")";
    const std::string too_long = " resolves to a name longer than " + std::to_string(plat_path_max) + " bytes";
    const char* dir = p.why == setup_why::no_directory ? "its directory does not exist"
                                                       : "its directory cannot be written";
    switch (p.refused) {
        case setup_step::none:
        case setup_step::open_source:
            break;
        case setup_step::name_output:
            return "the output name " + out + too_long;
        case setup_step::output_is_source:
            return "the output name " + out + asked + " names this file";
        case setup_step::name_backup:
            return "the output " + out + " exists, and its backup name " + bak + too_long;
        case setup_step::backup_is_source:
            return "the output " + out + " exists, and its backup name " + bak + " names this file";
        case setup_step::rename: {
            const std::string head = "the existing output " + out + " cannot be renamed to " + bak + ": ";
            switch (p.why) {
                case setup_why::onto_directory: return head + bak + " is a directory";
                case setup_why::onto_file: return head + "it is a directory and " + bak + " is not";
                case setup_why::onto_non_empty: return head + bak + " is a directory that is not empty";
                default: return head + (p.why == setup_why::no_directory ? "a directory does not exist"
                                                                            : "a directory cannot be written");
            }
        }
        case setup_step::create:
            if (p.why == setup_why::output_stays)
                return "the output " + out + " cannot be created anew: its backup name " + bak +
                       " is another name of it, so the backup moves nothing";
            return "the output " + out + asked + " cannot be created: " + dir;
    }
    return "";
}

}  // namespace

check_source check_locate(const std::string& given, bool missing_ok) {
    file_names names;
    if (!derive_names(given.c_str(), nullptr, names))
        throw vkc_failure(vkc_fail::name_too_long, std::to_string(name_size - 1));
    check_source src;
    src.compiler_name = names.iname;
    src.output_warning = output_warning(given, names);
    // The compile's own setup, without its acting step: it opens the source
    // for update, as the compiler does, and changes nothing.
    auto plan = std::make_unique<setup_plan>();
    setup_plan_make(*plan, names.iname, names.oname);
    if (plan->refused == setup_step::open_source) {
        // The compiler's lookup, whatever exists under the name as given:
        // with sample.act and SAMPLE.ACT side by side, `rirevov sample.act`
        // reads SAMPLE.ACT.
        plat_stat st{};
        src.path = resolved(names.iname);
        const bool exists = plat_exists(src.path.c_str(), &st);
        if (!exists && missing_ok) {
            src.path = given;
            src.writable = true;
        }
        if (!exists && !missing_ok) {
            plat_stat as_given{};
            if (plat_exists(given.c_str(), &as_given) && as_given.dir) throw vkc_failure(vkc_fail::is_directory);
            // A device of Windows (CON, LPT1) is there, whether or not it opens.
            if (plat_names_device(src.path.c_str())) throw vkc_failure(vkc_fail::not_regular);
            throw vkc_failure(vkc_fail::no_such_source, not_found(given, names));
        }
        if (st.dir) throw vkc_failure(vkc_fail::is_directory);
        // Read as it is; the compiler stops before it looks at the output.
        // What a compile would do once it can open the file: an existing
        // output is backed up, and the line buffer holds the backup name.
        plat_stat out{};
        if (plat_exists(resolved(names.oname).c_str(), &out)) {
            char shown[plat_path_max + 1];
            setup_backup_name(names.oname, shown);
            src.previous_line = shown;
        }
        return src;
    }
    // The check reads through the plan's descriptor, so that a source it can
    // compile is opened once.
    src.path = plan->source;
    src.writable = true;
    src.file = std::move(plan->source_file);
    src.size = plan->source_opened.size;
    // An empty source's list name comes from the line buffer.
    src.previous_line = plan->previous_line;
    src.refusal = plan->refusal();
    src.refusal_arg = plan->refusal_arg;
    src.refusal_why = refusal_why(*plan);
    return src;
}
