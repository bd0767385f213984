// The sanitizer settings the fuzz executables start with (ASAN_OPTIONS still
// overrides them). Freed memory waits in a quarantine of 64 MB rather than
// 256 MB, so that a run stays well under its memory bound; an input frees far
// less than that, so a use after free within an input is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
