/*
 * Exercises request handling without a network. A datagram is parsed into a TftpRequest, whose
 * mode and block size are then read. Its name is checked against the served folder and the boxes'
 * work folders, sorted into a virtual or real file, and joined into a path of limited length. The
 * OACK and ERROR packets the loader answers with are compared byte for byte.
 */
#include "server/tftp/tftp_request.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "server/tftp/tftp_packet.h"

namespace zelsms::tftp {
namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(TftpRequest, SplitsFieldsAndLowersModeAndOptions) {
  using Options = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string datagram;
    std::string name, mode;
    Options options;
  };
  // Mode and option names come out in lower case; option values and the file name keep their case.
  const Case cases[] = {
      {std::string("\0\1dongle.bin\0OCTET\0", 19), "dongle.bin", "octet", {}},
      {std::string("\0\1a\0NetAscii\0BlkSize\0001024\0", 26), "a", "netascii", {{"blksize", "1024"}}},
      // A zero byte more is an empty option, which asks for nothing.
      {std::string("\0\1a\0NetAscii\0BlkSize\0001024\0", 27), "a", "netascii", {{"blksize", "1024"}, {"", ""}}},
      // The end of the datagram ends the text in progress; missing fields are empty.
      {std::string("\0\1name-without-end", 18), "name-without-end", "", {}},
      {std::string("\0\1n\0octet\0blksize\0" "512", 21), "n", "octet", {{"blksize", "512"}}},
      {std::string("\0\1n\0octet\0blksize", 18), "n", "octet", {{"blksize", ""}}},
      {std::string("\0\1", 2), "", "", {}},
      {std::string("\0\2w\0octet\0", 10), "w", "octet", {}},
      // Every option in its place, as curl and atftp send them.
      {std::string("\0\1f\0octet\0TSIZE\0" "0\0blksize\0" "1428\0timeout\0" "5\0", 41), "f", "octet",
       {{"tsize", "0"}, {"blksize", "1428"}, {"timeout", "5"}}},
  };
  for (const auto& c : cases) {
    auto r = parse_request(bytes(c.datagram));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->mode, c.mode);
    Options got;
    for (const auto& o : r->options) got.emplace_back(o.name, o.value);
    EXPECT_EQ(got, c.options) << c.name;
  }
  // A datagram whose opcode is neither a read nor a write request, a single byte, or nothing at
  // all does not parse.
  EXPECT_FALSE(parse_request(bytes(std::string("\0\3x\0octet\0", 10))));
  EXPECT_FALSE(parse_request(bytes(std::string("\1", 1))));
  EXPECT_FALSE(parse_request({}));
}

TEST(TftpRequest, ModesOfTheTable) {
  EXPECT_EQ(find_mode("octet"), TransferMode::kOctet);
  EXPECT_EQ(find_mode("netascii"), TransferMode::kNetascii);
  EXPECT_FALSE(find_mode("mail"));
  EXPECT_FALSE(find_mode(""));
}

TEST(TftpRequest, BlockSizeOnlyInTheRangeOfRfc2348) {
  struct Case {
    std::string option, value;
    std::optional<unsigned> expected;
  };
  // The accepted range is 8 to 65464. A leading zero is allowed. Trailing letters, a sign, an
  // empty value, or a number above 32 bits (which must not wrap into range) give nothing. A valid
  // number under another option name is ignored.
  const Case cases[] = {
      {"blksize", "1024", 1024u}, {"blksize", "8", 8u},         {"blksize", "65464", 65464u},
      {"blksize", "01428", 1428u}, {"blksize", "7", std::nullopt}, {"blksize", "0", std::nullopt},
      {"blksize", "65465", std::nullopt}, {"blksize", "65536", std::nullopt},
      {"blksize", "4294968320", std::nullopt},  // 2^32 + 1024: no wrap into range
      {"blksize", "", std::nullopt}, {"blksize", "1024x", std::nullopt}, {"blksize", "-512", std::nullopt},
      {"tsize", "1024", std::nullopt},
  };
  for (const auto& c : cases) {
    TftpRequest r;
    r.options = {{c.option, c.value}};
    EXPECT_EQ(requested_block_size(r), c.expected) << c.option << "=" << c.value;
  }
}

TEST(TftpRequest, BlockSizeWhereverItStandsAmongTheOptions) {
  TftpRequest r;
  r.options = {{"tsize", "0"}, {"blksize", "8192"}};
  EXPECT_EQ(requested_block_size(r), 8192u);
  r.options = {{"blksize", "1428"}, {"tsize", "0"}};
  EXPECT_EQ(requested_block_size(r), 1428u);
  // The first "blksize" counts, as the only one used to.
  r.options = {{"timeout", "5"}, {"blksize", "1024"}, {"blksize", "8192"}};
  EXPECT_EQ(requested_block_size(r), 1024u);
  // The first blksize decides even when it is out of range, so the valid 8192 after it is never
  // used.
  r.options = {{"blksize", "1"}, {"blksize", "8192"}};
  EXPECT_EQ(requested_block_size(r), std::nullopt);
  r.options = {{"tsize", "0"}};
  EXPECT_EQ(requested_block_size(r), std::nullopt);
}

TEST(TftpRequest, NamesThatLeaveTheFolderAreRefused) {
  const std::string folder = "/srv/qbx/";
  struct Case {
    const char* name;
    int code;
  };
  // Only ".." as a whole path component counts, split at either slash. An absolute name must begin
  // with the folder including its slash, so "/srv/qbxother/x" and the folder itself are refused.
  const Case cases[] = {
      {"dongle.bin", 0},       {"sub/file", 0},          {"...", 0},
      {"a..b", 0},             {"/srv/qbx/dongle.bin", 0},
      {"../x", kErrAccess},    {"..\\x", kErrAccess},    {"a/../b", kErrAccess},
      {"a\\..\\b", kErrAccess}, {"a/..", kErrAccess},    {"..", kErrAccess},
      {"/etc/passwd", kErrAccess}, {"/srv/qbxother/x", kErrAccess}, {"/srv/qbx", kErrAccess},
      {"/srv/qbx/../etc/passwd", kErrAccess},
  };
  for (const auto& c : cases) EXPECT_EQ(name_access(c.name, folder), c.code) << c.name;
  // Without a proper folder no absolute name passes.
  EXPECT_EQ(name_access("/srv/qbxother/x", "/srv/qbx"), kErrAccess);
  EXPECT_EQ(name_access("/x", ""), kErrAccess);
}

TEST(TftpRequest, TheBoxesWorkFoldersAreKnownByTheirResolvedPath) {
  // The check matches "Users" in any case, only as a whole component directly under the folder,
  // and covers the folder itself as well as everything below it.
  const std::pair<const char*, bool> cases[] = {
      {"/srv/qbx/Users/00-0A-0B-FF-10-01/ConfigurationSet.xml", true},
      {"/srv/qbx/users/Default/Temp/radi_favs.xml", true},
      {"/srv/qbx/Users", true},
      {"/srv/qbx/Users.txt", false},
      {"/srv/qbx/UsersOld/x", false},
      {"/srv/qbx/sub/Users/x", false},
      {"/srv/qbxUsers/x", false},
      {"/srv/qbx", false},
  };
  for (const auto& [resolved, inside] : cases) EXPECT_EQ(in_work_folders(resolved, "/srv/qbx"), inside) << resolved;
  // With "/" as the folder, "/Users" directly below the root counts as a work folder.
  EXPECT_TRUE(in_work_folders("/Users/x", "/"));
}

// Only a bare name ending in ".ver" or ".name", in any case, is virtual; a slash, a backslash, a
// drive colon or an absolute path makes it a normal name.
TEST(TftpRequest, VirtualNamesAreBareNames) {
  EXPECT_EQ(virtual_kind("dongle.bin.ver"), VirtualKind::kVersion);
  EXPECT_EQ(virtual_kind("DONGLE.BIN.VER"), VirtualKind::kVersion);
  EXPECT_EQ(virtual_kind("100020.NAME"), VirtualKind::kNameImage);
  EXPECT_EQ(virtual_kind("sub/dongle.bin.ver"), VirtualKind::kNone);
  EXPECT_EQ(virtual_kind("sub\\x.name"), VirtualKind::kNone);
  EXPECT_EQ(virtual_kind("c:x.name"), VirtualKind::kNone);
  EXPECT_EQ(virtual_kind("/srv/qbx/dongle.bin.ver"), VirtualKind::kNone);
  EXPECT_EQ(virtual_kind("dongle.bin"), VirtualKind::kNone);
  EXPECT_EQ(version_image_name("dongle.bin.ver"), "dongle.bin");
  EXPECT_EQ(version_image_name(".ver"), "");
}

TEST(TftpRequest, PathsThatDoNotFitAreRefused) {
  std::string folder = "/srv/qbx/";
  // 259 − 9 = 250 characters of name bring the joined path to exactly 259 characters; one
  // character more is refused.
  std::string fits(259 - folder.size(), 'a');
  EXPECT_EQ(join_path(folder, fits), folder + fits);
  EXPECT_FALSE(join_path(folder, fits + "a"));
}

TEST(TftpPacket, OptionAcknowledgementInTheBoxLayout) {
  std::string want("\0\6\0\0blksize\0" "1024\0", 17);
  EXPECT_EQ(oack_packet(1024), bytes(want));
}

TEST(TftpPacket, ErrorPackets) {
  EXPECT_EQ(error_packet(kErrAccess), bytes(std::string("\0\5\0\2Access violation\0", 21)));
  EXPECT_EQ(error_packet(kErrIllegal), bytes(std::string("\0\5\0\4Illegal TFTP operation\0", 27)));
  // A file-system failure travels as code 0 with the runtime's text.
  std::string text = std::strerror(EACCES);
  // kErrFileSystem plus an errno goes out as error code 0, with strerror's text for that errno and
  // a closing zero byte.
  EXPECT_EQ(error_packet(kErrFileSystem + EACCES), bytes(std::string("\0\5\0\0", 4) + text + std::string(1, '\0')));
}

}  // namespace
}  // namespace zelsms::tftp
