#pragma once
// ILetterbox: the settings of the letterbox filter (output size, vertical and horizontal
// factors), and the filter's and its property page's classes.
#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_ZelLetterbox = qbx::com::guid("{5040C3D3-BFDD-41BD-B9BF-A32B0E836709}");
inline constexpr CLSID CLSID_LetterboxPropertyPage = qbx::com::guid("{0BA8DCE2-B2C1-421B-93B9-E7589EADD644}");
inline constexpr IID IID_ILetterbox = qbx::com::guid("{8B93ADED-27D5-4072-B738-E92644DE8358}");

struct ILetterbox : public IUnknown {
  virtual HRESULT GetOutputWidth(LONG* width) = 0;
  virtual HRESULT SetOutputWidth(LONG width) = 0;
  virtual HRESULT GetVertScale(LONG* scale) = 0;
  virtual HRESULT SetVertScale(LONG scale) = 0;
  virtual HRESULT GetHorzScale(LONG* scale) = 0;
  virtual HRESULT SetHorzScale(LONG scale) = 0;
  virtual HRESULT GetOutputHeight(LONG* height) = 0;
  virtual HRESULT SetOutputHeight(LONG height) = 0;
};
QBX_DECLARE_IID(ILetterbox, IID_ILetterbox);
