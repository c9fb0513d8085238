#pragma once
// What a read or write request asks for, and whether its name may be served. Pure
// functions of the request's bytes and the allowed folder: nothing here touches a file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelsms::tftp {

struct TftpOption {
  std::string name;  // lower-cased
  std::string value;
};

struct TftpRequest {
  std::uint16_t opcode = 0;  // kOpRrq or kOpWrq
  std::string name;
  std::string mode;  // lower-cased
  std::vector<TftpOption> options;  // in the order of the request
};

// The fields of an RRQ or WRQ: zero-terminated texts in the order name, mode, then
// option name and value pairs to the datagram's end; the end of the datagram ends the
// text in progress and missing fields are empty.
// nullopt for any other opcode (or a datagram shorter than an opcode).
std::optional<TftpRequest> parse_request(std::span<const std::uint8_t> datagram);

enum class TransferMode { kNetascii, kOctet };
// The mode of a lower-cased mode text; nullopt when it is neither "netascii" nor "octet".
std::optional<TransferMode> find_mode(std::string_view mode);

// The block size the request asks for: its first "blksize" option, wherever it stands
// among the options, with a decimal number of 8 to 65464 (RFC 2348). nullopt: 512-byte blocks and no option
// acknowledgement.
std::optional<unsigned> requested_block_size(const TftpRequest& request);

// True when a component of the name, with "/" or "\" as separator, is "..".
bool has_parent_component(std::string_view name);
// kErrAccess when the name climbs out of its folder or is absolute outside folder (which
// ends in "/"); else 0.
int name_access(std::string_view name, std::string_view folder);

// True when resolved (a path with links resolved) lies in the "Users" folder (any letter
// case) of root (canonical, no trailing "/"): the UI hosts keep each box's settings and
// its listings of the PC's media there. No box boots from it, and the loader answers any
// host on the network.
bool in_work_folders(std::string_view resolved, std::string_view root);

// The names that the server makes rather than finds: "<image>.ver" (the version records
// of an image) and "<26 characters of picture request>...name" (the PC's name as a
// picture), both as bare names, so they can only stand for something in the allowed folder.
enum class VirtualKind { kNone, kVersion, kNameImage };
VirtualKind virtual_kind(std::string_view name);
// The image a ".ver" name stands for: the name without its last four characters.
std::string_view version_image_name(std::string_view name);

// folder + name as a path that fits kMaxPath with its terminator; nullopt when it does not.
std::optional<std::string> join_path(std::string_view folder, std::string_view name);

}  // namespace zelsms::tftp
