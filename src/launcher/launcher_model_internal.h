#pragma once
// Small helpers shared by the launcher model's source files.
#include <cstddef>
#include <cstdio>
#include <cstring>

// Copies at most size-1 bytes of `text` (null: empty) and ends it.
inline void lm_copy(char* out, size_t size, const char* text) {
  if (size == 0) return;
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memmove(out, text, n);
  out[n] = 0;
}
template <size_t N>
inline void lm_copy(char (&out)[N], const char* text) {
  lm_copy(out, N, text);
}

inline int lm_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
inline bool lm_empty(const char* s) { return !s || !*s; }
