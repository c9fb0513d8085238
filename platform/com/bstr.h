#pragma once
// BSTR: UTF-16 text whose byte length (a DWORD) lies just before the first character and
// which ends with a zero character that the length leaves out. A null BSTR is the empty
// text for every call here.
#include <string>
#include <string_view>

#include "platform/com/types.h"

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // text may be null: left as zeros
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);      // characters
UINT SysStringByteLen(BSTR bstr);  // bytes

namespace qbx::com {

// From UTF-8; null only when out of memory.
BSTR bstr_from_utf8(std::string_view text);
std::string bstr_to_utf8(BSTR bstr);
std::u16string_view bstr_view(BSTR bstr);

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view utf8) : b_(bstr_from_utf8(utf8)) {}
  Bstr(Bstr&& o) noexcept : b_(o.release()) {}
  Bstr& operator=(Bstr&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { reset(); }
  BSTR get() const { return b_; }
  BSTR* out() {
    reset();
    return &b_;
  }
  BSTR release() {
    BSTR b = b_;
    b_ = nullptr;
    return b;
  }
  void reset(BSTR b = nullptr) {
    if (b_) SysFreeString(b_);
    b_ = b;
  }
  std::string utf8() const { return bstr_to_utf8(b_); }

 private:
  BSTR b_ = nullptr;
};

}  // namespace qbx::com
