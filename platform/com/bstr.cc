/*
 * Implements the BSTR allocation calls on malloc. Each string is one block holding a padding word,
 * the byte length and the text, and the BSTR points past that prefix at the text. Every allocator
 * goes through alloc_bytes, the reallocators build the new string before freeing the old one, and
 * the UTF-8 helpers convert through the base text functions.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/base/text.h"

namespace {

// The block: 4 bytes of padding (keeping the text 8-byte aligned), the DWORD byte
// length, the text, a zero character.
constexpr std::size_t kPrefix = 8;
// Lengths above this are refused; SysAllocStringLen divides it by two, so a character count times
// two still fits in a UINT.
constexpr UINT kMaxBytes = std::numeric_limits<UINT>::max() - 16;

char* block_of(BSTR b) { return reinterpret_cast<char*>(b) - kPrefix; }

BSTR alloc_bytes(const void* bytes, UINT byte_len) {
  if (byte_len > kMaxBytes) return nullptr;
  char* block = static_cast<char*>(std::malloc(kPrefix + std::size_t(byte_len) + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  std::memset(block, 0, 4);
  std::memcpy(block + 4, &byte_len, 4);
  if (bytes) std::memcpy(block + kPrefix, bytes, byte_len);
  else std::memset(block + kPrefix, 0, byte_len);
  // Zero terminator, and one more zero byte for an odd byte length.
  std::memset(block + kPrefix + byte_len, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, UINT(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return alloc_bytes(text, UINT(length * sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) { return alloc_bytes(bytes, length); }

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  // The new string is made before the old one is freed, so on failure *bstr is left as it was; a
  // null text frees the old string and stores null.
  BSTR fresh = text ? SysAllocString(text) : nullptr;
  if (text && !fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
  if (!bstr) return FALSE;
  BSTR fresh = SysAllocStringLen(text, length);
  if (!fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(block_of(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  UINT len;
  // The byte length sits in the 4 bytes just before the text.
  std::memcpy(&len, reinterpret_cast<char*>(bstr) - 4, 4);
  return len;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

namespace qbx::com {

BSTR bstr_from_utf8(std::string_view text) {
  std::u16string wide = base::utf8_to_utf16(text);
  return SysAllocStringLen(wide.data(), UINT(wide.size()));
}

// A null BSTR becomes an empty view, since its length reads as 0.
std::u16string_view bstr_view(BSTR bstr) { return std::u16string_view(bstr ? bstr : u"", SysStringLen(bstr)); }

std::string bstr_to_utf8(BSTR bstr) { return base::utf16_to_utf8(bstr_view(bstr)); }

}  // namespace qbx::com
