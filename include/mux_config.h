#pragma once
// The multiplexer's class ids and its configuration interface, for programs that put it in
// a graph.
#include "platform/dshow/dshow.h"

inline constexpr CLSID CLSID_ZelMux = qbx::com::guid("{1D94B163-4DC8-41BA-8554-90A6EE392271}");
inline constexpr CLSID CLSID_MuxPropertiesPage = qbx::com::guid("{988C8A36-B51A-4E39-8320-0C05994ACB93}");
inline constexpr CLSID CLSID_MuxAboutPage = qbx::com::guid("{621EBD8E-D4F8-4894-B257-E2AE4F681AE9}");
inline constexpr IID IID_MuxConfig = qbx::com::guid("{5D426CA3-CF7C-4EB7-8228-DBFFFED16847}");

struct MuxConfig : public IUnknown {
  // E_UNEXPECTED while running; null resets the chosen type.
  virtual HRESULT SetOutputType(const AM_MEDIA_TYPE* mt) = 0;
  // The filter's own chosen-type record, not a copy.
  virtual HRESULT GetOutputType(AM_MEDIA_TYPE** mt) = 0;
  // The pin connected to "Video In", without a reference; null when there is none.
  virtual HRESULT GetVideoUpstreamPin(IPin** pin) = 0;
  // 0 stopped, 1 paused, 2 running.
  virtual HRESULT GetFilterState(DWORD* state) = 0;
  // 0, 2048 or 2324; anything else is E_UNEXPECTED.
  virtual HRESULT SetPacketSize(DWORD size) = 0;
  virtual HRESULT GetPacketSize(DWORD* size) = 0;
};
QBX_DECLARE_IID(MuxConfig, IID_MuxConfig);
