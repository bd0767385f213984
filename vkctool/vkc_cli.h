// vkctool's command line: the whole program, given its arguments.
#pragma once

// Prepares the process (plat_start), reads the command line, runs the
// subcommand and returns the exit status: 0 all is well, 1 findings or
// problems, 2 usage errors, files that cannot be read or written, and
// running out of memory.
int vkctool_main(int argc, char** argv);
