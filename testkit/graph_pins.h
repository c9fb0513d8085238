#pragma once
// Finding a filter's pins and interfaces, for tests and benchmarks that build graphs.
#include "platform/dshow/dshow.h"

namespace qbx::testkit {

// Another interface of an object; nullptr when it has none.
template <class I>
I* query(IUnknown* object, REFIID iid) {
  I* out = nullptr;
  if (object) object->QueryInterface(iid, reinterpret_cast<void**>(&out));
  return out;
}

// A pin of the filter facing dir whose first type has the major type (GUID_NULL: any), after
// skipping that many such pins; a reference of the caller's, or nullptr.
IPin* find_pin(IBaseFilter* filter, PIN_DIRECTION dir, const GUID& major = GUID_NULL, int skip = 0);

// The first pin of the filter facing dir.
inline IPin* first_pin(IBaseFilter* filter, PIN_DIRECTION dir) { return find_pin(filter, dir); }

}  // namespace qbx::testkit
