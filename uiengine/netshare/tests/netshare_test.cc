/*
 * Tests the netshare functions against a Samba-style configuration and a mount table written into
 * a temporary directory and found through QBX_SMB_CONF and QBX_MOUNTINFO. The configuration names
 * the computer MEDIAPC and defines a share with no path, a share at /srv/music, a share at / that
 * is not browseable, and a share nested inside Music; the mount table mounts //nas/media at
 * /mnt/z.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "testkit/temp_dir.h"
#include "uiengine/netshare/netshare.h"

namespace qbx::netshare {
namespace {

class NetShare : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_ = (dir_.path() / "smb.conf").string();
    mounts_ = (dir_.path() / "mountinfo").string();
    // Root is not browseable, so it is left out of ListOwnShares, and Inner lies inside Music so
    // that the first matching share can be checked.
    testkit::write_file(conf_,
                        "[global]\n netbios name = MEDIAPC\n"
                        "[Unknown]\n comment = no path: covers nothing\n"
                        "[Music]\n path = /srv/music\n"
                        "[Root]\n path = /\n browseable = no\n"
                        "[Inner]\n path = /srv/music/inner/\n");
    testkit::write_file(mounts_,
                        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                        "40 22 0:50 / /mnt/z rw - cifs //nas/media rw\n");
    setenv("QBX_SMB_CONF", conf_.c_str(), 1);
    setenv("QBX_MOUNTINFO", mounts_.c_str(), 1);
  }
  // Unset again so later tests see no leftover files.
  void TearDown() override {
    unsetenv("QBX_SMB_CONF");
    unsetenv("QBX_MOUNTINFO");
  }
  testkit::TempDir dir_;
  std::string conf_, mounts_;
};

TEST_F(NetShare, UncForms) {
  struct Case {
    const char* path;
    int result;
    const char* unc;
  } cases[] = {
      {"/srv/music/Albums/a.mp3", 0, "//MEDIAPC/Music/Albums/a.mp3"},
      {"  /srv/music/a.mp3\t", 0, "//MEDIAPC/Music/a.mp3"},
      {"/srv/music", 0, "//MEDIAPC/Music"},
      // The first share in file order wins, as it did.
      {"/srv/music/inner/x", 0, "//MEDIAPC/Music/inner/x"},
      {"/srv/musicbox/a.mp3", -1, ""},
      {"/home/user/a.mp3", -1, ""},
      {"/mnt/z/films/b.mpg", 0, "//nas/media/films/b.mpg"},
      {"//nas/media/films/b.mpg", 0, "//nas/media/films/b.mpg"},
      {"//MEDIAPC/Music/x", 0, "//MEDIAPC/Music/x"},
      {"//other/media/x", -1, ""},
      {"///x", -1, ""},
      {"//server", -1, ""},
  };
  for (const auto& c : cases) {
    // Starting from "untouched" checks that out is cleared whenever the result is -1.
    std::string out = "untouched";
    EXPECT_EQ(GetUncPath(c.path, out), c.result) << c.path;
    EXPECT_EQ(out, c.unc) << c.path;
  }
}

TEST_F(NetShare, ShareLookupAndParts) {
  std::string out = "untouched";
  // "music" finds the share named "Music", so share names match regardless of case.
  EXPECT_EQ(GetLocalPathOfShare(nullptr, "music", out), 1);
  EXPECT_EQ(out, "/srv/music");
  EXPECT_EQ(GetLocalPathOfShare("nas", "media", out), 1);  // mounted here: access denied
  EXPECT_EQ(out, "");
  out = "untouched";
  EXPECT_EQ(GetLocalPathOfShare("nas", "other", out), 0);
  EXPECT_EQ(out, "untouched");

  std::string server, rel, local;
  // The server name keeps the case it was given.
  ASSERT_EQ(ParsePath("//mediapc/Music/a/b.mp3", server, rel, local), 0);
  EXPECT_EQ(server, "mediapc");
  EXPECT_EQ(rel, "Music/a/b.mp3");
  EXPECT_EQ(local, "/srv/music/a/b.mp3");
  ASSERT_EQ(ParsePath("/mnt/z/x", server, rel, local), 0);
  EXPECT_EQ(server, "nas");
  EXPECT_EQ(rel, "media/x");
  // The mounted share's folder comes back empty because access to it is denied.
  EXPECT_EQ(local, "");

  std::vector<std::string> shares;
  EXPECT_EQ(ListOwnShares(shares), 1);
  EXPECT_EQ(shares, (std::vector<std::string>{"//MEDIAPC/Unknown", "//MEDIAPC/Music", "//MEDIAPC/Inner"}));
  // "/mnt/zz" is not under "/mnt/z": paths are matched by whole components.
  EXPECT_EQ(MappedDriveToUnc("/mnt/zz/x", out), 0);
  EXPECT_EQ(MappedDriveToUnc("/mnt/z", out), 1);
  EXPECT_EQ(out, "//nas/media");
}

// Without a configuration there are no shares of our own, but mounted drives still give UNC paths.
TEST_F(NetShare, NoConfigurationNoShares) {
  setenv("QBX_SMB_CONF", (dir_.path() / "none.conf").c_str(), 1);
  std::string out;
  EXPECT_EQ(GetUncPath("/srv/music/a.mp3", out), -1);
  EXPECT_EQ(GetUncPath("/mnt/z/a", out), 0);
  EXPECT_EQ(out, "//nas/media/a");
}

}  // namespace
}  // namespace qbx::netshare
