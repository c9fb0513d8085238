/*
 * Parses a leading decimal integer the way _wtoi does, accumulating in 64 bits and clamping to
 * int's range at the end.
 */
#include "platform/base/number.h"

#include <climits>
#include <cstdint>

namespace qbx::base {

int wtoi(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping just past INT_MAX + 1 keeps the 64-bit sum from overflowing on long digit runs,
    // while "-2147483648" still reaches INT_MIN exactly.
    if (value > static_cast<std::int64_t>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace qbx::base
