// Copying short byte strings on the hot paths. A copy whose length varies
// from line to line makes the processor guess wrong about which way to go;
// copying whole 32-byte steps keeps the branches few and predictable.
#pragma once

#include <cstddef>
#include <cstring>

inline constexpr size_t copy_step = 32;

// The bytes copy_rounded may touch for a copy of n bytes.
constexpr size_t copy_span(size_t n) { return n <= copy_step ? copy_step : (n + copy_step - 1) / copy_step * copy_step; }

// Copies n bytes, and more up to copy_span(n): both buffers must hold
// copy_span(n) bytes from dst and src. The bytes beyond n are scratch. Most
// lines fit the first step, which is made whatever n is.
inline void copy_rounded(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    std::memcpy(d, s, copy_step);
    for (size_t i = copy_step; i < n; i += copy_step) std::memcpy(d + i, s + i, copy_step);
}
