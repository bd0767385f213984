// Letter case as this tool knows it: only the 26 letters a to z fold to A to
// Z; every other byte (digits, punctuation, bytes of national code pages)
// stays as it is. Names and keywords are compared and folded this way.
#pragma once

inline char fold_letter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds a NUL-terminated string in place.
inline void fold_string(char* s) {
    for (; *s; ++s) *s = fold_letter(*s);
}
