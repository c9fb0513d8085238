#pragma once
// Samba's configuration as far as our own disk shares need it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::share {

struct SmbShare {
  std::string name;
  std::string path;  // may be empty: such a share covers no folder
  bool browseable = true;
};

struct SmbConf {
  std::string netbios_name;    // empty when not set
  std::vector<SmbShare> shares;  // disk shares in file order; see parse_smb_conf
};

constexpr std::size_t kMaxConfBytes = 1u << 20;  // per file
constexpr int kMaxIncludeDepth = 8;
constexpr int kMaxIncludes = 64;  // files included in all, so that no file is read without end

// The text of an included file, or nullopt when it cannot be read.
using IncludeReader = std::function<std::optional<std::string>(const std::string& path)>;

// [global], [homes], [printers], printable shares, shares whose name ends in "$" and
// shares with "available = no" are left out. Parameter names ignore case and blanks.
SmbConf parse_smb_conf(std::string_view text, const IncludeReader& read_include);
// QBX_SMB_CONF, else /etc/samba/smb.conf; nullopt when it cannot be read.
std::optional<SmbConf> read_smb_conf();
// Reads a file of at most kMaxConfBytes.
std::optional<std::string> read_conf_file(const std::string& path);

}  // namespace qbx::share
