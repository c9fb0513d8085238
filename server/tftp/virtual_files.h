#pragma once
// The files a box may read that exist nowhere: the version records of a boot image
// ("<image>.ver") and the PC's name as a picture ("<request>.name"). Both are made in
// memory for the request that names them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/tftp/version_records.h"

namespace zelsms::tftp {

// The bytes of "<image>.ver": the version records of the regular file <image> in folder
// (which ends in "/"). 1 with *out filled, 0 when the image cannot be read.
int VersionBinFromDongleBin(const std::string& folder, std::string_view name, std::vector<std::uint8_t>* out);

// The bytes of a ".name" request: the PC's name rendered as its first 26 characters
// describe, with qbx_server.txt and qbx_server.bmp from name_folder (empty: the current
// folder). 1 with *out filled, 0 when the name is shorter than 32 characters.
int ComputerName2File(std::string_view name, const std::string& name_folder, std::vector<std::uint8_t>* out);

}  // namespace zelsms::tftp
