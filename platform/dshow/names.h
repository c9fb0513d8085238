#pragma once
// Names of filters and pins: owned copies and copies cut to a fixed field.
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "platform/com/types.h"

namespace qbx::dshow {

inline WCHAR* copy_name(LPCWSTR name) {
  if (!name) return nullptr;
  std::size_t n = std::char_traits<char16_t>::length(name);
  auto* out = new (std::nothrow) WCHAR[n + 1];
  if (out) std::memcpy(out, name, (n + 1) * sizeof(WCHAR));
  return out;
}

// Copies what fits of name into out[cap] (cap > 0), always ending it.
inline void copy_limited(WCHAR* out, std::size_t cap, LPCWSTR name) {
  std::size_t n = name ? std::char_traits<char16_t>::length(name) : 0;
  if (n >= cap) n = cap - 1;
  if (n) std::memcpy(out, name, n * sizeof(WCHAR));
  out[n] = 0;
}

}  // namespace qbx::dshow
