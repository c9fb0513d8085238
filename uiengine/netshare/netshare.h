#pragma once
// Network-share paths: the UNC form ("//SERVER/share/rest") under which this PC shares a
// local path, and the local folder behind a share.
#include <string>
#include <string_view>
#include <vector>

namespace qbx::netshare {

// 1 when the share was looked up: out is its local folder, or empty when access was
// denied; 0 otherwise (out untouched). server null or empty: this computer.
int GetLocalPathOfShare(const char* server, std::string_view share, std::string& out);
// 0 with server, share-relative path and local path; -1 when the path cannot be parsed.
int ParsePath(std::string_view path, std::string& server, std::string& share_path,
              std::string& local_path);
// 0 and "//SERVER/share/rest"; -1 and an empty output when no share covers the path.
int GetUncPath(std::string_view path, std::string& out);
// 1 and the UNC form when the path lies on a mounted network share.
int MappedDriveToUnc(std::string_view path, std::string& out);
// 1 and "//COMPUTER/share" for each of our browseable disk shares, in order.
int ListOwnShares(std::vector<std::string>& out);

}  // namespace qbx::netshare
