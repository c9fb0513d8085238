#pragma once
// A filter whose pins are described by the test: each pin a direction and the major types
// it offers (outputs) or takes (inputs; none: any).
#include <memory>
#include <vector>

#include "platform/dshow/dshow.h"

namespace qbx::transcoder::testing {

inline constexpr CLSID CLSID_FakeFilter = qbx::com::guid("{6A1D5E70-3B0C-4F2E-9D8A-1C2B3A4D5E60}");

struct FakePin {
  PIN_DIRECTION direction;
  std::vector<GUID> majors;
};

class FakeFilter : public CBaseFilter {
 public:
  explicit FakeFilter(const std::vector<FakePin>& pins);
  ~FakeFilter() override;
  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  CBasePin* GetPin(int n) override;
  // A new filter with one reference.
  static FakeFilter* make(const std::vector<FakePin>& pins);

 private:
  CCritSec lock_;
  std::vector<std::unique_ptr<CBasePin>> pins_;
};

}  // namespace qbx::transcoder::testing
