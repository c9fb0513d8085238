#pragma once
// What the radio player needs of the radio source: its class and the link value that closes
// the current stream.
#include <cstdint>

#include "platform/com/com.h"

inline constexpr CLSID CLSID_QbxRadioSource = qbx::com::guid("{8C6D5E48-0280-4CAB-8EFC-16771F1159DD}");

// IFileSourceFilter::Load with this pointer value closes the link instead of opening one.
inline LPCOLESTR radio_source_close_link() { return reinterpret_cast<LPCOLESTR>(std::intptr_t(-2)); }
