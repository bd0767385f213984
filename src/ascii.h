// Letter case as this tool knows it: only the 26 letters a to z fold to A to
// Z; every other byte (digits, punctuation, bytes of national code pages)
// stays as it is. Names and keywords are compared and folded this way.
#pragma once

inline char fold_letter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// True when c folds to k, which is an upper-case letter or another byte; for a
// constant k this is a single comparison and no branch.
inline bool folds_to(char c, char k) { return k >= 'A' && k <= 'Z' ? (c | 0x20) == (k | 0x20) : c == k; }

// Folds a NUL-terminated string in place.
inline void fold_string(char* s) {
    for (; *s; ++s) *s = fold_letter(*s);
}
