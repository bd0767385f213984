// An in-memory working directory for the fuzz targets that run whole
// compiles and checks by file name: regular files kept as byte strings,
// served through the platform table (open, positioned reads and writes,
// truncation, rename, stat, listing), and the console appended to a string.
// Nothing touches the file system, and the storage of the files is kept from
// one input to the next, so that an input costs no allocation once the
// strings have grown.
//
// Only names of the one directory are known (no "/" in them); every other
// path is missing. Standard input, output and error count as open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace memfs {

// Swaps the platform table for the in-memory one, with an empty directory
// and an empty console. uninstall puts the previous table back.
void install();
void uninstall();

// Makes the file `name` hold `size` bytes from `data`.
void put(const char* name, const void* data, size_t size);
// The bytes of the file `name`, or null when there is none.
const std::string* get(const char* name);
// What was printed on the console (standard output) since install.
std::string& console();
// Handles open now (0 after a compile or a check that closes what it opens).
size_t open_handles();

}  // namespace memfs
