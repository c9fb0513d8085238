#pragma once
// The fake server's classes and its one interface, shared by the server and its tests.
#include "platform/com/server.h"

inline constexpr CLSID CLSID_FakeThing = qbx::com::guid("{6A0F1E2D-3C4B-5A69-8778-96A5B4C3D2E1}");
inline constexpr CLSID CLSID_FakeFilter = qbx::com::guid("{6A0F1E2D-3C4B-5A69-8778-96A5B4C3D2E2}");
inline constexpr IID IID_IFakeThing = qbx::com::guid("{6A0F1E2D-3C4B-5A69-8778-96A5B4C3D2F0}");

struct IFakeThing : public IUnknown {
  virtual HRESULT Answer(LONG* value) = 0;
  // The number of objects of the server now alive.
  virtual HRESULT Alive(LONG* count) = 0;
};
