// The front end: banner, usage text, the source and output names.
#pragma once

#include <cstddef>

#include "options.h"

inline constexpr size_t name_size = 256;  // names of at most 255 bytes

// The source and output names as the compile gets them.
struct file_names {
    char iname[name_size];
    char oname[name_size];
};

// Derives the names from the arguments (`output` may be null): ".ACT" or
// ".VKC" appended to a name without any ".", the one-argument output name cut
// at the first "." of the source name, a-z folded to upper case. False when a
// name would be longer than 255 bytes.
bool derive_names(const char* input, const char* output, file_names& names);

// The whole program: prints the banner, checks the arguments, derives the
// names and compiles. "--help" or "--version" as the one argument prints the
// banner and the usage text, or the version line, instead. Returns the exit
// status, which is always 0.
int rirevov_main(int argc, char** argv, const compile_options& opt = {});
