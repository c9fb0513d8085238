#pragma once
#include <cstdint>

namespace zelfread {

// "Use_IndexFile" of HKEY_LOCAL_MACHINE "Software\Tarnwick\zelSlipWriter"; 1 when the
// key or a 4-byte REG_DWORD value cannot be read.
std::uint32_t read_use_index_file();

}  // namespace zelfread
