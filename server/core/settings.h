#pragma once
// zelsms's configuration record and the reader of settings.dat. Built-in defaults stand
// until settings.dat overwrites them key by key; read once at start, then only read.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "common/shared_names.h"

namespace zelsms {

constexpr int kPortListSize = 6;
constexpr std::size_t kMaxImageName = 128;  // DC_FLIMG
constexpr std::size_t kMaxRootFolder = 127; // SSRV_ROOT
constexpr std::size_t kMaxSettingsLine = 2047;

constexpr std::uint32_t kDcIpAuto = 0;
constexpr std::uint32_t kDcIpDhcp = 0xFFFFFFFF;

// Addresses in network order, ports in host order.
struct HdsConf {
  std::uint32_t DC_IP = kDcIpAuto;
  std::uint16_t dcrpt[kPortListSize] = {qbx::names::kIdPort, qbx::names::kNameImagePort, 0, 0, 0, 0};
  std::uint16_t DC_APORT[kPortListSize] = {qbx::names::kIdReplyPort, qbx::names::kNameImageReplyPort, 0, 0, 0, 0};
  std::uint8_t DC_AUCAST = 1;
  std::uint16_t DC_FLPORT[kPortListSize] = {qbx::names::kBootFilePort, 16870, 16871, 16872, 0, 0};
  std::string DC_FLIMG = "dongle.bin";
  std::uint32_t GUI_IP = 0;
  std::uint16_t GUI_PORT = qbx::names::kUiPort;
  std::uint32_t SSRV_IP = 0;
  std::uint16_t SSRV_PORT = qbx::names::kStreamPort;
  std::string SSRV_ROOT;
  std::uint16_t RSRV_DPORT = qbx::names::kRegistrationPort;
  std::uint16_t RSRV_CPORT = qbx::names::kRegistrationReplyPort;
  std::uint32_t CONS = 0;
  std::uint32_t CONS_IP = 0;
  std::uint16_t CONS_PORT = 16886;
  std::uint32_t MAXN_MQBXS = 256;
  std::uint32_t MAXN_SMDBENT = 100;
};

// The process-wide record.
extern HdsConf hdsconf;

// Tag 1 to 18 of a key (any letter case), 0 when unknown.
int settings_tag(std::string_view key);
// Parses the text of a settings file into conf, entry by entry.
void getentry(std::istream& in, HdsConf& conf);
void getentry(std::string_view text, HdsConf& conf);
// Reads "settings.dat" from the program folder into conf: 1 when read, 0 when missing.
int load_settings(const std::string& program_folder, HdsConf& conf);

}  // namespace zelsms
