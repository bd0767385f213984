// The front end: banner, usage text, the source and output names.
#pragma once

#include <cstddef>

inline constexpr size_t name_size = 256;  // names of at most 255 bytes
extern char iname[name_size];
extern char oname[name_size];

// Derives iname and oname from the arguments (`output` may be null): ".ACT"
// or ".VKC" appended to a name without any ".", the one-argument output name
// cut at the first "." of the source name, a-z folded to upper case.
// False when a name would be longer than 255 bytes.
bool derive_names(const char* input, const char* output);

// The whole program: prints the banner, checks the arguments, derives the
// names and compiles. Returns the exit status, which is always 0.
int rirevov_main(int argc, char** argv);
