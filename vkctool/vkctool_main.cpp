// vkctool: the companion of rirevov for compiled action files. Each
// subcommand's work is a function of its own module; this file only reads
// the command line and calls it.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "platform.h"
#include "vkc_check_report.h"
#include "vkc_decompile.h"
#include "vkc_dump.h"
#include "vkc_out.h"

namespace {

const char about[] =
    "vkctool - tells what rirevov will do to an action source (.ACT) and looks\n"
    "inside the compiled action files (.VKC) it writes.\n"
    "Exit status: 0 all is well, 1 the source has findings (check), the file has\n"
    "problems (dump) or cannot be reproduced exactly (decompile), 2 usage errors\n"
    "and files that cannot be read or written. 'vkctool SUBCOMMAND --help' tells\n"
    "the output layouts.";

}  // namespace

int main(int argc, char** argv) {
    vkc_start();
    CLI::App app(about, "vkctool");
    app.set_version_flag("--version", std::string("vkctool ") + RIREVOV_VERSION);
    app.require_subcommand(1);

    std::vector<std::string> dump_files;
    vkc_dump_options dump_opt;
    CLI::App* dump = app.add_subcommand("dump", "Show the header, every slot and every problem of each FILE.VKC.");
    dump->add_option("FILE", dump_files, "compiled action files; - is standard input")
        ->required()
        ->type_name("FILE.VKC");
    dump->add_flag("--json", dump_opt.json, "print one JSON document");
    dump->add_flag("--full", dump_opt.full, "show texts and orphan pool bytes whole");
    dump->footer(vkc_dump_help);

    vkc_decompile_args dec;
    CLI::App* decompile =
        app.add_subcommand("decompile", "Write an action source that rirevov compiles into the same bytes.");
    decompile->add_option("FILE", dec.file, "the compiled action file")->required()->type_name("FILE.VKC");
    decompile->add_option("-o,--output", dec.output, "write the source to OUT.ACT (- is standard output)")
        ->type_name("OUT.ACT");
    decompile->add_flag("--force", dec.force, "replace an existing output file");
    decompile->add_flag("--lf", dec.opt.lf, "LF line ends (default CR LF)");
    decompile->add_flag("--allow-large", dec.opt.allow_large, "write a source far larger than the file");
    decompile->footer(vkc_decompile_help);

    vkc_check_args chk;
    CLI::App* check =
        app.add_subcommand("check", "Tell, line by line, what compiling each SOURCE will do; writes no file.");
    check->add_option("SOURCE", chk.sources, "action source files")->required()->type_name("SOURCE.ACT");
    check->add_flag("--json", chk.json, "print one JSON document");
    check->footer(vkc_check_help);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with status 0, on standard output.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        vkc_error("", e.what());
        vkc_error("", "run 'vkctool --help' for the usage");
        return 2;
    }

    if (dump->parsed()) return vkc_dump_main(dump_files, dump_opt);
    if (decompile->parsed()) return vkc_decompile_main(dec);
    if (check->parsed()) return vkc_check_main(chk);
    return 2;
}
