#include "platform/base/wildcard.h"

#include <cstddef>
#include <vector>

namespace qbx::base {
namespace {

unsigned char fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // "*.*" was the way to ask for every name, dotted or not.
  if (pattern == "*.*" || pattern == "*") return true;
  // A trailing ".*" also takes names without an extension ("readme.*" finds "readme").
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos &&
      wildcard_match(pattern.substr(0, pattern.size() - 2), name)) {
    return true;
  }
  // match[i][j]: pattern[i..] matches name[j..]; filled from the end.
  const std::size_t p = pattern.size(), n = name.size();
  std::vector<char> next(n + 1, 0), cur(n + 1, 0);
  next[n] = 1;
  for (std::size_t i = p; i-- > 0;) {
    char pc = pattern[i];
    for (std::size_t j = n + 1; j-- > 0;) {
      bool m = false;
      if (pc == '*') {
        m = next[j] || (j < n && cur[j + 1]);
      } else if (pc == '?') {
        // "?" takes one character; at the end of the name, or before a dot that the
        // pattern's next dot takes, it may take none.
        std::size_t k = i + 1;
        while (k < p && pattern[k] == '?') ++k;
        const bool before_dot = k < p && pattern[k] == '.' && j < n && name[j] == '.';
        m = (j < n && next[j + 1]) || ((j == n || before_dot) && next[j]);
      } else {
        m = j < n && fold(pc) == fold(name[j]) && next[j + 1];
      }
      cur[j] = m;
    }
    next.swap(cur);
  }
  return next[0] != 0;
}

}  // namespace qbx::base
