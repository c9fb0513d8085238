#pragma once
// ISpecifyPropertyPages: the CLSIDs of an object's property pages.
#include "platform/com/unknown.h"

inline constexpr IID IID_ISpecifyPropertyPages = qbx::com::guid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");

// A counted array of GUIDs from CoTaskMemAlloc; the caller frees pElems.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

struct ISpecifyPropertyPages : public IUnknown {
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};
QBX_DECLARE_IID(ISpecifyPropertyPages, IID_ISpecifyPropertyPages);
