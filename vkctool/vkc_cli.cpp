// vkctool's command line: reads it and calls the subcommand's function (each
// subcommand's work is a function of its own module). The subcommands are one
// table (name, help, usage, options, run), which the parser, the usage errors
// and the suggestions read.
//
// Usage errors follow the habits of compilers and linters: the unknown
// subcommand or option is named, the usage follows, the status is 2. A file
// name that begins with "-" is given after "--".
#include "vkc_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "check/vkc_check_report.h"
#include "compiled/vkc_decompile.h"
#include "compiled/vkc_dump.h"
#include "lsp/vkc_lsp.h"
#include "platform.h"
#include "vkc_args.h"
#include "vkc_out.h"
#include "vkc_suggest.h"

namespace {

const char about[] =
    "vkctool - tells what rirevov will do to an action source (.ACT) and looks\n"
    "inside the compiled action files (.VKC) it writes.\n"
    "Exit status: 0 all is well, 1 the source has findings (check), the file has\n"
    "problems (dump) or cannot be reproduced exactly (decompile), 2 usage errors\n"
    "and files that cannot be read or written. 'vkctool SUBCOMMAND --help' tells\n"
    "the output layouts.";

const char usage_check[] =
    "usage: vkctool check [--format=text|json|sarif] [--json] [-q] [-S error|warning]\n"
    "                     [--select=CODE[,CODE...]] [-e CODE[,CODE...]]\n"
    "                     [--error=CODE[,CODE...]] [--fix | --diff]\n"
    "                     [--stdin-filename=NAME] [--color=auto|always|never]\n"
    "                     [--show-source=auto|always|never] [--] SOURCE...\n"
    "       vkctool check --explain CODE\n";
const char usage_dump[] =
    "usage: vkctool dump [--json] [--full] [--color=auto|always|never] [--] FILE.VKC...\n";
const char usage_decompile[] =
    "usage: vkctool decompile [--lf] [--allow-large] [-o OUT.ACT [--force]]\n"
    "                         [--color=auto|always|never] [--] FILE.VKC\n";
const char usage_all[] =
    "usage: vkctool check [OPTION]... SOURCE...\n"
    "       vkctool check --explain CODE\n"
    "       vkctool dump [OPTION]... FILE.VKC...\n"
    "       vkctool decompile [OPTION]... FILE.VKC\n"
    "       vkctool lsp\n"
    "       vkctool --help | --version\n";

struct subcommand;
const subcommand* find_subcommand(const std::string& name);
const char* usage_of(const subcommand* sub);
bool takes_options(const subcommand* sub);

// A usage error: "vkctool: [SUBCOMMAND: ]message", the usage, where to read
// more; the exit status 2.
int usage_error(const std::string& subcommand, const std::string& message) {
    if (subcommand.empty())
        vkc_error(message);
    else
        vkc_error(subcommand, message);
    vkc_error_text(usage_of(find_subcommand(subcommand)));
    vkc_error_text("Run 'vkctool " + (subcommand.empty() ? "" : subcommand + " ") + "--help' for more.\n");
    return 2;
}

// --help or --version: the text on standard output, status 0; a text that
// cannot be written is said, with status 2.
int print_asked(const CLI::App& app, const CLI::ParseError& e) {
    std::ostringstream text;
    std::ostringstream unused;
    app.exit(e, text, unused);
    const std::string s = text.str();
    if (!plat_write_all(plat_stream::out, s.data(), s.size())) {
        vkc_error(std::string("standard output: ") + vkc_errno_text(errno));
        return 2;
    }
    return 0;
}

// The options that take a value, by every name they have: the long name
// first.
struct valued_option {
    const char* names[2];
    bool list;  // a comma-separated list (none of its items may be empty)
};
constexpr valued_option valued_options[] = {
    {{"--output", "-o"}, false},
    {{"--severity", "-S"}, false},
    {{"--exclude", "-e"}, true},
    {{"--select", nullptr}, true},
    {{"--error", nullptr}, true},
    {{"--format", nullptr}, false},
    {{"--stdin-filename", nullptr}, false},
    {{"--color", nullptr}, false},
    {{"--show-source", nullptr}, false},
    {{"--explain", nullptr}, false},
};

// An empty value ("-o ''", "--output=", "-e long-verb,") would be taken by
// the parser as no value, and the argument after it as the value, or mean
// "none": it is refused before the parser sees it. The message naming the
// option, or "" when every value is given; `named` receives the subcommand
// it belongs to.
std::string empty_value(int argc, char** argv, std::string* named) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (const subcommand* sub = named->empty() ? find_subcommand(arg) : nullptr; sub && takes_options(sub))
            *named = arg;
        for (const valued_option& o : valued_options)
            for (const char* name : o.names) {
                if (!name) continue;
                std::string value;
                if (arg == name) {
                    if (i + 1 >= argc) return "";  // missing: the parser says so
                    value = argv[i + 1];
                } else if (name[1] == '-' && arg.rfind(std::string(name) + "=", 0) == 0) {
                    value = arg.substr(std::strlen(name) + 1);
                } else {
                    continue;
                }
                const bool empty_item = o.list && (value.front() == ',' || value.back() == ',' ||
                                                   value.find(",,") != std::string::npos);
                if (value.empty()) return std::string(o.names[0]) + " needs a value; it was given an empty one";
                if (empty_item)
                    return std::string(o.names[0]) + " needs a value for each item; '" + value + "' has an empty one";
            }
    }
    return "";
}

bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// What the parser left over: the arguments nobody took, without the "--"
// that ends the options (the parser keeps it there).
std::vector<std::string> leftover(const CLI::App& app) {
    std::vector<std::string> v = app.remaining();
    std::erase(v, "--");
    return v;
}

// Every name of every option of `app`, "--name" and "-n".
std::vector<std::string> option_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options()) {
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
        for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
    return names;
}

// What a subcommand was given and knows nothing of: the first such argument
// named in the message (with the option meant, when one is near), or ""
// when there is none.
std::string stray(const CLI::App& app, const std::vector<std::string>& extras) {
    if (extras.empty()) return "";
    const std::string& a = extras.front();
    if (!looks_like_option(a)) return "unexpected argument '" + a + "'";
    // A long option that is nearly one: a single letter is too short to guess.
    const std::string name = a.substr(0, a.find('='));
    const std::string meant = a.rfind("--", 0) == 0 ? vkc_did_you_mean(name, option_names(app)) : "";
    return "unknown option '" + a + "'" + meant;
}

// The finding codes, for a code that names none.
std::vector<std::string> code_names() {
    std::vector<std::string> names;
    for (size_t i = 0; i < check_code_count; ++i) names.push_back(check_code_name(static_cast<check_code>(i)));
    return names;
}

// The value of --color or --show-source; false for another word.
bool colour_mode(const std::string& word, vkc_colour_mode* mode) {
    if (word == "auto")
        *mode = vkc_colour_mode::automatic;
    else if (word == "always")
        *mode = vkc_colour_mode::always;
    else if (word == "never")
        *mode = vkc_colour_mode::never;
    else
        return false;
    return true;
}

// What the command line gives the subcommands: each option is bound to a
// field here, and a subcommand's run reads its own.
struct given {
    std::vector<std::string> dump_files;
    vkc_dump_options dump;
    vkc_decompile_args decompile;
    CLI::Option* decompile_file = nullptr;
    vkc_check_args check;
    std::string severity = "warning";
    bool json = false;
    std::string format;
    std::string colour = "auto";  // --color, of the subcommand given
    std::string show_source = "auto";
    std::string explain;
};

// The message for a --color value that is none of the three, or "".
std::string colour_refused(const given& g, vkc_colour_mode* mode) {
    if (colour_mode(g.colour, mode)) return "";
    return "--color is auto, always or never, not '" + g.colour + "'";
}

void dump_options(CLI::App& app, given& g) {
    app.add_option("FILE", g.dump_files, "compiled action files; - is standard input")->type_name("FILE.VKC");
    app.add_flag("--json", g.dump.json, "print one JSON document");
    app.add_flag("--full", g.dump.full, "show texts and orphan pool bytes whole");
}

int dump_run(given& g, const std::string& name) {
    vkc_colour_mode ignored;
    if (const std::string why = colour_refused(g, &ignored); !why.empty()) return usage_error(name, why);
    if (g.dump_files.empty()) return usage_error(name, "no FILE.VKC given");
    return vkc_dump_main(g.dump_files, g.dump);
}

void decompile_options(CLI::App& app, given& g) {
    vkc_decompile_args& dec = g.decompile;
    g.decompile_file = app.add_option("FILE", dec.file, "the compiled action file")->type_name("FILE.VKC");
    app.add_option("-o,--output", dec.output, "write the source to OUT.ACT (- is standard output)")
        ->type_name("OUT.ACT");
    app.add_flag("--force", dec.force, "replace an existing output file");
    app.add_flag("--lf", dec.opt.lf, "LF line ends (default CR LF)");
    app.add_flag("--allow-large", dec.opt.allow_large, "write a source far larger than the file");
}

int decompile_run(given& g, const std::string& name) {
    vkc_colour_mode ignored;
    if (const std::string why = colour_refused(g, &ignored); !why.empty()) return usage_error(name, why);
    if (g.decompile_file->count() == 0) return usage_error(name, "no FILE.VKC given");
    return vkc_decompile_main(g.decompile);
}

void check_options(CLI::App& app, given& g) {
    vkc_check_args& chk = g.check;
    app.add_option("SOURCE", chk.sources, "action source files")->type_name("SOURCE.ACT");
    app.add_option("--format", g.format, "text (default), json or sarif (SARIF 2.1.0)")->type_name("FORMAT");
    app.add_flag("--json", g.json, "the same as --format=json");
    app.add_flag("-q,--quiet", chk.quiet, "print nothing: the exit status alone");
    app.add_option("-S,--severity", g.severity, "the least severity reported: error or warning (default)")
        ->type_name("SEVERITY");
    app.add_option("--select", chk.select, "report the findings of these codes alone")
        ->type_name("CODE[,CODE...]")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("-e,--exclude", chk.exclude, "leave out the findings of these codes")
        ->type_name("CODE[,CODE...]")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("--error", chk.errors, "report the findings of these codes (all: of every code) as errors")
        ->type_name("CODE[,CODE...]")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_flag("--fix", chk.fix, "apply the certain fixes to each SOURCE, then report");
    app.add_flag("--diff", chk.diff, "print the certain fixes as a unified diff; change nothing");
    app.add_option("--stdin-filename", chk.stdin_name,
                   "the name SOURCE - stands for, in the findings and for rirevov's name rules")
        ->type_name("NAME");
}

// Those after --color in its --help.
void check_late_options(CLI::App& app, given& g) {
    app.add_option("--show-source", g.show_source,
                   "the source line and a caret under each finding: auto (default: on a terminal), always or never")
        ->type_name("WHEN");
    app.add_option("--explain", g.explain,
                   "tell what the code means, with an example, what the compile does and how to mend it")
        ->type_name("CODE");
}

// `vkctool check --explain CODE`: the explanation on standard output.
int check_explain(const given& g, const std::string& name) {
    const std::optional<check_code> c = check_code_named(g.explain);
    if (!c) {
        const std::string meant = vkc_did_you_mean(g.explain, code_names());
        return usage_error(name, "unknown finding code '" + g.explain + "'" +
                                     (meant.empty() ? " (the codes are listed by 'vkctool check --help')" : meant));
    }
    if (!g.check.sources.empty()) return usage_error(name, "--explain takes no SOURCE");
    const std::string text = check_code_explain_text(*c);
    if (!plat_write_all(plat_stream::out, text.data(), text.size())) {
        vkc_error(std::string("standard output: ") + vkc_errno_text(errno));
        return 2;
    }
    return 0;
}

int check_run(given& g, const std::string& name) {
    vkc_check_args& chk = g.check;
    if (!g.explain.empty()) return check_explain(g, name);
    // The values of the options first: an option that took the argument
    // meant as the SOURCE is named, not the missing SOURCE.
    if (g.severity == "error")
        chk.least = check_severity::error;
    else if (g.severity != "warning")
        return usage_error(name, "--severity is error or warning, not '" + g.severity + "'");
    for (const std::vector<std::string>* codes : {&chk.select, &chk.exclude, &chk.errors})
        for (const std::string& code : *codes)
            if (!vkc_check_known_code(code) && !(codes == &chk.errors && code == vkc_check_all_codes)) {
                const std::string meant = vkc_did_you_mean(code, code_names());
                return usage_error(name, "unknown finding code '" + code + "'" +
                                             (meant.empty() ? " (the codes are listed by 'vkctool check --help')"
                                                            : meant));
            }
    if (g.json) chk.format = vkc_check_format::json;
    if (g.format == "json") {
        chk.format = vkc_check_format::json;
    } else if (g.format == "sarif") {
        chk.format = vkc_check_format::sarif;
    } else if (g.format == "text") {
        chk.format = vkc_check_format::text;
    } else if (!g.format.empty()) {
        return usage_error(name, "--format is text, json or sarif, not '" + g.format + "'" +
                                     vkc_did_you_mean(g.format, {"text", "json", "sarif"}));
    }
    if (g.json && chk.format != vkc_check_format::json)
        return usage_error(name, "--json and --format=" + g.format + " ask for two formats");
    if (const std::string why = colour_refused(g, &chk.colour); !why.empty()) return usage_error(name, why);
    if (!colour_mode(g.show_source, &chk.show_source))
        return usage_error(name, "--show-source is auto, always or never, not '" + g.show_source + "'");
    if (chk.sources.empty()) return usage_error(name, "no SOURCE given");
    const bool reads_stdin = std::find(chk.sources.begin(), chk.sources.end(), "-") != chk.sources.end();
    if (chk.fix && chk.diff) return usage_error(name, "--fix and --diff: choose one");
    if ((chk.fix || chk.diff) && reads_stdin)
        return usage_error(name, std::string(chk.fix ? "--fix" : "--diff") + " needs a file, not standard input");
    if (chk.diff && chk.format != vkc_check_format::text)
        return usage_error(name, "--diff prints a diff, not a report in another format");
    if (!chk.stdin_name.empty() && !reads_stdin)
        return usage_error(name, "--stdin-filename names standard input, which is not among the SOURCEs");
    return vkc_check_main(chk);
}

void lsp_options(CLI::App&, given&) {}

int lsp_run(given&, const std::string&) { return vkc_lsp_main(); }

std::string no_footer() { return ""; }

// A subcommand: its name, its line in `vkctool --help`, the usage its usage
// errors show (null: that of vkctool), what --color says in its --help (null:
// it takes no options), its options before --color and after it (null: none),
// its --help's footer, and its run once the command line is parsed. In the
// order `vkctool --help` lists them.
struct subcommand {
    const char* name;
    const char* help;
    const char* usage;
    const char* colour_help;
    void (*options)(CLI::App& app, given& g);
    void (*late_options)(CLI::App& app, given& g);
    std::string (*footer)();
    int (*run)(given& g, const std::string& name);
};

constexpr subcommand subcommands[] = {
    {"dump", "Show the header, every slot and every problem of each FILE.VKC.", usage_dump,
     "auto, always or never (dump prints no colour)", dump_options, nullptr, vkc_dump_help, dump_run},
    {"decompile", "Write an action source that rirevov compiles into the same bytes.", usage_decompile,
     "auto, always or never (decompile prints no colour)", decompile_options, nullptr, vkc_decompile_help,
     decompile_run},
    {"check", "Tell, line by line, what compiling each SOURCE will do; writes no file.", usage_check,
     "colours: auto (default), always or never", check_options, check_late_options, vkc_check_help, check_run},
    {"lsp", "Serve the Language Server Protocol on standard input and output: check as the editor types.", nullptr,
     nullptr, lsp_options, nullptr, no_footer, lsp_run},
};

const subcommand* find_subcommand(const std::string& name) {
    for (const subcommand& s : subcommands)
        if (name == s.name) return &s;
    return nullptr;
}

const char* usage_of(const subcommand* sub) { return sub && sub->usage ? sub->usage : usage_all; }

bool takes_options(const subcommand* sub) { return sub->colour_help != nullptr; }

int run(int argc, char** argv) {
    CLI::App app(about, "vkctool");
    // Options Windows's way ("/q") are spelt as the parser's before it reads
    // them (vkc_windows_style_args), where only names of options are taken
    // for options: left to the parser, a path such as /dir/x.act would be one.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("vkctool ") + RIREVOV_VERSION);
    // Unknown subcommands and options are collected, not refused by the
    // parser, so that the message can name them (the parser would first
    // complain of a missing subcommand or file).
    app.require_subcommand(0, 1);
    app.allow_extras();

    given g;
    CLI::App* apps[std::size(subcommands)];
    for (size_t i = 0; i < std::size(subcommands); ++i) {
        const subcommand& s = subcommands[i];
        CLI::App* sub = app.add_subcommand(s.name, s.help);
        apps[i] = sub;
        if (!takes_options(&s)) continue;
        sub->allow_extras();
        s.options(*sub, g);
        sub->add_option("--color", g.colour, s.colour_help)->type_name("WHEN");
        if (s.late_options) s.late_options(*sub, g);
        sub->footer(s.footer());
    }
    // The subcommand given, or null.
    auto given_sub = [&]() -> size_t {
        for (size_t i = 0; i < std::size(subcommands); ++i)
            if (apps[i]->parsed()) return i;
        return std::size(subcommands);
    };

#ifdef _WIN32
    std::vector<const CLI::App*> parsers{&app};
    parsers.insert(parsers.end(), std::begin(apps), std::end(apps));
    std::vector<vkc_option_name> names;
    for (const CLI::App* a : parsers)
        for (const CLI::Option* o : a->get_options()) {
            for (const std::string& n : o->get_lnames()) names.push_back({n, true});
            for (const std::string& n : o->get_snames()) names.push_back({n, false});
        }
    std::vector<std::string> args_given(argv + 1, argv + argc);
    std::vector<std::string> spelt = vkc_windows_style_args(args_given, names, [](const std::string& path) {
        plat_stat st;
        return plat_identify(path.c_str(), &st) != plat_entry::none;
    });
    std::vector<char*> args{argv[0]};
    for (std::string& a : spelt) args.push_back(a.data());
    args.push_back(nullptr);
    argv = args.data();
#endif
    if (std::string sub, message = empty_value(argc, argv, &sub); !message.empty())
        return usage_error(sub, message);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with status 0, on standard output.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return print_asked(app, e);
        const size_t i = given_sub();
        return usage_error(i < std::size(subcommands) ? subcommands[i].name : "", e.what());
    }

    const size_t i = given_sub();
    const std::vector<std::string> extras = leftover(app);
    if (i == std::size(subcommands)) {
        if (extras.empty()) return usage_error("", "a subcommand is required");
        if (looks_like_option(extras.front())) return usage_error("", stray(app, extras));
        std::vector<std::string> names;
        for (const subcommand& s : subcommands) names.push_back(s.name);
        return usage_error("", "unknown subcommand '" + extras.front() + "'" + vkc_did_you_mean(extras.front(), names));
    }
    const std::string name = subcommands[i].name;
    if (const std::string s = stray(*apps[i], leftover(*apps[i])); !s.empty()) return usage_error(name, s);
    if (!extras.empty()) return usage_error("", stray(app, extras));  // before the subcommand
    return subcommands[i].run(g, name);
}

}  // namespace

int vkctool_main(int argc, char** argv) {
    plat_start(true);
    // Running out of memory where no subcommand catches it (the parser, the
    // decompiler) is a message and status 2, not an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        vkc_error(vkc_fail_text(vkc_fail::out_of_memory));
        return 2;
    }
}
