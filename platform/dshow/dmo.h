#pragma once
// The DMO wrapper filter and the one DMO it holds here, the WMA decoder.
#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_DMOWrapperFilter = qbx::com::guid("{94297043-BD82-4DFD-B0DE-8177739C6D20}");
inline constexpr CLSID CLSID_WMADecoderDMO = qbx::com::guid("{2EEB4ADF-4578-4D10-BCA7-BB955F56320A}");
inline constexpr GUID DMOCATEGORY_AUDIO_DECODER = qbx::com::guid("{57F2DB8B-E6BB-4513-9D43-DCD2A6593125}");

struct IDMOWrapperFilter : public IUnknown {
  virtual HRESULT Init(REFCLSID dmo, REFCLSID category) = 0;
};
inline constexpr IID IID_IDMOWrapperFilter = qbx::com::guid("{52D6F586-9F0F-4824-8FC8-E32CA04930C2}");
