#pragma once
// The values the reader filter gives through IKsPropertySet (set GUID_NULL, ids 5 to 8).
#include "filters/zelfread/part_file_reader.h"
#include "platform/base/win_types.h"
#include "platform/com/hresult.h"

namespace zelfread {

constexpr DWORD kPropPal = 5;        // 32-bit
constexpr DWORD kPropByteRate = 6;   // double
constexpr DWORD kPropTotalSize = 7;  // 64-bit
constexpr DWORD kPropPlayRate = 8;   // double

// Writes the value into the instance data when its size holds it, else into the property
// data when that holds it, else E_INVALIDARG; *returned (when given) gets the value's
// size. Other ids: S_OK, nothing written.
HRESULT get_reader_property(PartFileReader& engine, DWORD id, void* instance, DWORD instance_size, void* data,
                            DWORD data_size, DWORD* returned);

}  // namespace zelfread
