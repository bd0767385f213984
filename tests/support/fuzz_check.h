// The fuzz targets' check: a failed condition aborts with a message on
// standard error, which libFuzzer reports with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_fail(const char* file, int line, const char* cond, const char* msg) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, cond, msg);
    std::abort();
}

#define FUZZ_CHECK(cond, msg)                                    \
    do {                                                         \
        if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond, msg);  \
    } while (0)
