// The setup of a compile in two steps: a plan and the step that acts on it.
//
// setup_plan_make works out what the setup will do with a source name and an
// output name before anything is changed: it resolves the names, opens the
// source for update (the one descriptor the compile then reads through) and
// looks at what exists under the output and backup names. It writes, renames
// and creates nothing. Its answer is every name the setup uses, the source's
// identity, what the line buffer holds before the first read, and the first
// refusal with the compiler's message for it.
//
// setup_act is the step that acts: it prints the setup's dialogue from the
// output's "Opening" line on, renames an existing output to the backup name
// and creates the output. It acts on what the file system does, not on what
// the plan predicted: a prediction tells a tool what a compile will print,
// the compile itself prints what happened.
#pragma once

#include <cstdint>

#include "console.h"
#include "messages.h"
#include "platform.h"

// The steps of the setup, in the order a compile takes them; a refusal falls
// at one of them, and the compile prints its message and stops there.
enum class setup_step : uint8_t {
    none,              // no refusal: the passes run
    open_source,       // "Can't open %s!", the source name: not found, or not openable for update
    name_output,       // "Can't open %s!", the output name: it resolves to a name too long
    output_is_source,  // "%s is the source file!", the output name
    name_backup,       // "Can't back up to %s!": the backup name resolves to a name too long
    backup_is_source,  // "%s is the source file!", the backup name
    rename,            // "Can't back up to %s!": the output cannot be renamed (predicted)
    create,            // "Can't open %s!", the output name: it cannot be created (predicted)
};

// Why a predicted step fails, as the file system tells it without trying.
enum class setup_why : uint8_t {
    none,
    no_directory,      // the directory to hold the entry does not exist (or is no directory)
    unwritable_dir,    // that directory cannot be written by this process
    onto_directory,    // the backup name is a directory, the output is not
    onto_file,         // the output is a directory, the backup name is not
    onto_non_empty,    // the output and the backup name are directories, the latter not empty
    output_stays,      // the backup name is the output itself: the rename moves nothing
};

struct setup_plan {
    const char* iname = "";  // the names as given (the messages show them)
    const char* oname = "";
    // The names the file system is asked for.
    char source[plat_path_max + 1] = {};
    char output[plat_path_max + 1] = {};
    char backup[plat_path_max + 1] = {};
    // The backup name as the messages show it (see setup_backup_name); set
    // when an output exists.
    char backup_shown[plat_path_max + 1] = {};

    // The source opened for update, when it could be; the compile reads
    // through this descriptor.
    plat_file source_file;
    plat_stat source_opened{};  // the file opened
    plat_stat source_named{};   // the entry under its name (a link, say)
    bool has_named = false;

    // Something exists under the output name: the setup backs it up.
    bool output_exists = false;
    plat_stat output_st{};
    // What the line buffer holds before the first read: the backup name when
    // a backup is made, else nothing.
    const char* previous_line = "";

    // The first refusal: where, its message's one argument, and for the
    // predicted steps why.
    setup_step refused = setup_step::none;
    const char* refusal_arg = "";
    setup_why why = setup_why::none;

    // The message of the refusal (as setup_step says for each).
    msg refusal() const {
        switch (refused) {
            case setup_step::output_is_source:
            case setup_step::backup_is_source:
                return msg::is_source;
            case setup_step::name_backup:
            case setup_step::rename:
                return msg::cant_back_up;
            default:
                return msg::cant_open;
        }
    }
};

// The plan of compiling `iname` into `oname` (both as the front end derived
// them, kept by the caller while the plan is used). Opens the source for
// update; changes nothing on disk.
void setup_plan_make(setup_plan& plan, const char* iname, const char* oname);

// The same in its two halves, for the compile, which announces each on the
// console before it looks at the files: the source; then, when the source
// opened, the output and backup names.
void setup_plan_source(setup_plan& plan, const char* iname);
void setup_plan_output(setup_plan& plan, const char* oname);

// Acts on a plan whose source opened, after "Opening <output>..." has been
// printed: prints the refusal the plan is certain of, or backs up an existing
// output and creates the output, printing each step. Returns the output's
// descriptor, or -1 after an error message.
int setup_act(const setup_plan& plan, console& con);

// The backup name of an output name, as the messages show it: the output name
// with everything from its first "." replaced by ".BAK" (or ".BAK" appended),
// folded to upper case. `out` holds plat_path_max + 1 bytes.
void setup_backup_name(const char* oname, char* out);
