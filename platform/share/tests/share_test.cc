/*
 * Checks the share layer against fixed text. It covers smb.conf parsing with a fake include
 * reader, mountinfo parsing and drive-root choice with hand-made tables, and share and UNC
 * lookups. The lookups run through a fixture that points QBX_SMB_CONF and QBX_MOUNTINFO at files
 * in a temporary folder. Cases are tables checked in a loop, and each failure is tagged with its
 * case name or UNC.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/share/mount_table.h"
#include "platform/share/shares.h"
#include "platform/share/smb_conf.h"
#include "testkit/temp_dir.h"

namespace qbx::share {
namespace {

// Renders shares as "Name=path" separated by spaces, with "(hidden)" after one that is not
// browseable, so a whole result compares as one string.
std::string names(const SmbConf& conf) {
  std::string out;
  for (const auto& s : conf.shares) out += (out.empty() ? "" : " ") + s.name + "=" + s.path + (s.browseable ? "" : "(hidden)");
  return out;
}

TEST(SmbConf, DiskSharesInFileOrder) {
  // Stands in for read_conf_file: extra.conf adds a share, loop.conf includes itself, and any
  // other path is unreadable.
  auto reader = [](const std::string& path) -> std::optional<std::string> {
    if (path == "/etc/samba/extra.conf") return "[Extra]\n path = /srv/extra\n";
    if (path == "/etc/samba/loop.conf") return "include = /etc/samba/loop.conf\n[Loop]\npath=/l\n";
    return std::nullopt;
  };
  // In "basic", [homes], [printers], the printable Print2, Admin$ and Off (available = no) are
  // left out. Hidden stays but is marked, ";" comments out a header, and "Path" matches
  // case-insensitively. The self-including loop yields one Loop share because repeated [Loop]
  // headers continue the first. "section named twice" keeps the first spelling, A.
  struct Case {
    const char* name;
    const char* text;
    const char* shares;
    const char* netbios;
  } cases[] = {
      {"basic",
       "# comment\n[global]\n  Net BIOS Name = Media-PC\n  workgroup = HOME\n"
       "[homes]\n path = /home\n[printers]\n path = /var/spool\n"
       "[Music]\n path = /srv/music\n[Print2]\n path=/p\n printable = yes\n"
       "[Admin$]\n path = /\n[Off]\n path = /off\n available = no\n"
       "[Hidden]\n path = /h\n browsable = no\n; [Commented]\n[Video]\n Path = /srv/video\n",
       "Music=/srv/music Hidden=/h(hidden) Video=/srv/video", "Media-PC"},
      {"continued lines and includes",
       "[A]\npath = /srv/with\\\n  more\ninclude = /etc/samba/extra.conf\ninclude = /etc/samba/missing.conf\n[B]\npath=/b",
       "A=/srv/with more Extra=/srv/extra B=/b", ""},
      {"include loop ends", "include = /etc/samba/loop.conf\n", "Loop=/l", ""},
      {"section named twice", "[A]\npath=/one\n[B]\npath=/b\n[a]\nbrowseable=no\n", "A=/one(hidden) B=/b", ""},
      {"no path", "[Empty]\ncomment = nothing here\n", "Empty=", ""},
      {"garbage", "\x01\x02[\n= =\n[unclosed\npath=/x\n", "", ""},
  };
  for (const auto& c : cases) {
    SmbConf conf = parse_smb_conf(c.text, reader);
    EXPECT_EQ(names(conf), c.shares) << c.name;
    EXPECT_EQ(conf.netbios_name, c.netbios) << c.name;
  }
}

// The "short line" and the mount at a relative point are dropped, leaving three entries. "\040"
// unescapes to a space.
TEST(MountTable, ParsesAndFindsMountPoints) {
  auto table = parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /mnt/My\\040Share rw - cifs //nas/Media rw,vers=3.0\n"
      "41 40 0:51 / /mnt/My\\040Share/inner rw - smb3 \\\\nas\\other rw\n"
      "short line\n"
      "42 22 0:52 / relative rw - tmpfs x rw\n");
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1].mount_point, "/mnt/My Share");
  EXPECT_EQ(table[1].fs_type, "cifs");
  EXPECT_EQ(table[1].source, "//nas/Media");
  // "/mnt/My Shared" maps to "/" because "/mnt/My Share" is only a text prefix of it, not a parent
  // ending at a "/".
  EXPECT_EQ(mount_point_of("/mnt/My Share/x", table), "/mnt/My Share/");
  EXPECT_EQ(mount_point_of("/mnt/My Share/inner", table), "/mnt/My Share/inner/");
  EXPECT_EQ(mount_point_of("/mnt/My Shared", table), "/");
  // A base that ends in "/" still matches, and an empty base matches nothing.
  EXPECT_TRUE(path_is_under("/a/b", "/a/"));
  EXPECT_FALSE(path_is_under("/ab", "/a"));
  EXPECT_FALSE(path_is_under("/a", ""));
}

TEST(MountTable, DrivesAreRootThenRealFileSystemFolders) {
  testkit::TempDir dir;
  const std::string disk = (dir.path() / "disk").string(), nas = (dir.path() / "nas").string();
  std::filesystem::create_directories(disk);
  std::filesystem::create_directories(nas);
  testkit::write_file(dir.path() / "hosts", "");
  // Expected: "/" whatever its type, then disk and nas. /proc and /run are left out as pseudo file
  // systems, the hosts file because it is not a folder, and disk's second entry as a repeat.
  std::vector<MountEntry> table = {
      {"/", "overlay", "overlay", "0:1", "/"},       {"/proc", "proc", "proc", "0:2", "/"},
      {disk, "ext4", "/dev/sdb1", "8:17", "/"},      {(dir.path() / "hosts").string(), "ext4", "/dev/sda1", "8:1", "/"},
      {nas, "cifs", "//nas/Media", "0:40", "/"},     {disk, "ext4", "/dev/sdb1", "8:17", "/"},
      {"/run", "tmpfs", "tmpfs", "0:3", "/"},
  };
  EXPECT_EQ(drive_roots(table), (std::vector<std::string>{"/", disk, nas}));
}

// What "ip netns add" leaves in the table where /run lies on the root disk: /run/netns
// bound onto itself, and one nsfs file per namespace. Neither is a drive; a folder of a
// disk mounted nowhere else (a container's volume) is one.
TEST(MountTable, NamespaceBindsAndPseudoFileSystemsAreNoDrives) {
  testkit::TempDir dir;
  const std::string run = (dir.path() / "run").string(), netns = run + "/netns", volume = (dir.path() / "data").string();
  std::filesystem::create_directories(netns);
  std::filesystem::create_directories(volume);
  testkit::write_file(netns + "/box", "");
  const std::string table = (dir.path() / "mountinfo").string();
  // Mount 51 binds a folder of device 254:0, which is also mounted whole at "/", so it is no
  // drive; 52 is nsfs. Mount 53 is a folder of 8:17, which is mounted nowhere else, so it counts.
  testkit::write_file(table,
                      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                      "21 27 0:20 / /proc rw - proc proc rw\n"
                      "51 27 254:0 " + netns + " " + netns + " rw shared:5 - ext4 /dev/vda rw\n"
                      "52 51 0:4 net:[4026532401] " + netns + "/box rw shared:6 - nsfs nsfs rw\n"
                      "53 27 8:17 /volumes/data " + volume + " rw - ext4 /dev/sdb1 rw\n");
  ::setenv("QBX_MOUNTINFO", table.c_str(), 1);
  std::vector<MountEntry> read = read_mount_table();
  ::unsetenv("QBX_MOUNTINFO");
  ASSERT_EQ(read.size(), 5u);
  // The root field keeps the bound folder, while a whole mount reads "/".
  EXPECT_EQ(read[2].root, netns);
  EXPECT_EQ(read[0].root, "/");
  EXPECT_EQ(drive_roots(read), (std::vector<std::string>{"/", volume}));
}

class Shares : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_ = (dir_.path() / "smb.conf").string();
    mounts_ = (dir_.path() / "mountinfo").string();
    // The netbios name is longer than 15 characters to test truncation, [NoPath] has no path, and
    // Music's trailing slash carries into the results.
    testkit::write_file(conf_, "[global]\nnetbios name = mediapc-with-a-long-name\n[Music]\npath = /srv/music/\n[NoPath]\n");
    // One share is mounted at /mnt/nas, and its folder sub/dir is mounted at /mnt/nas/deep, inside
    // that mount; the server is spelled "NAS" and "nas".
    testkit::write_file(mounts_,
                        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                        "40 22 0:50 / /mnt/nas rw - cifs //NAS/media rw\n"
                        "41 40 0:51 / /mnt/nas/deep rw - smb3 //nas/media/sub/dir rw\n");
    setenv("QBX_SMB_CONF", conf_.c_str(), 1);
    setenv("QBX_MOUNTINFO", mounts_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QBX_SMB_CONF");
    unsetenv("QBX_MOUNTINFO");
  }
  testkit::TempDir dir_;
  std::string conf_, mounts_;
};

TEST_F(Shares, LooksUpSharesDrivesAndPaths) {
  EXPECT_EQ(computer_name(), "MEDIAPC-WITH-A-");
  auto ours = lookup_share("", "music");
  EXPECT_EQ(ours.status, LookupStatus::Found);
  EXPECT_EQ(ours.local_path, "/srv/music/");
  EXPECT_EQ(lookup_share("mediapc-with-a-", "Music").status, LookupStatus::Found);
  EXPECT_EQ(lookup_share("", "none").status, LookupStatus::NotFound);
  // "nas" matches the mount of "//NAS/media" ignoring case, so it is AccessDenied; "other" is
  // neither ours nor mounted, so it is NotFound.
  EXPECT_EQ(lookup_share("nas", "MEDIA").status, LookupStatus::AccessDenied);
  EXPECT_EQ(lookup_share("other", "media").status, LookupStatus::NotFound);

  auto drives = mapped_drives();
  ASSERT_EQ(drives.size(), 2u);
  // The inner mount comes first because its path is longer.
  EXPECT_EQ(drives[0].local, "/mnt/nas/deep");
  EXPECT_EQ(drives[1].remote, "//NAS/media");

  // "sub/dir/y.mpg" resolves through the inner mount, and "sub/other" misses it and falls back to
  // /mnt/nas. ".." is refused and NoPath has no folder. An unknown server, a plain path and an
  // empty server part give nothing.
  struct Case {
    const char* unc;
    const char* local;
  } cases[] = {
      {"//MEDIAPC-WITH-A-/Music/a/b.mp3", "/srv/music/a/b.mp3"},
      {"//mediapc-with-a-/music", "/srv/music/"},
      {"//nas/media/x.mpg", "/mnt/nas/x.mpg"},
      {"//nas/media/sub/dir/y.mpg", "/mnt/nas/deep/y.mpg"},
      {"//nas/media/sub/other", "/mnt/nas/sub/other"},
      {"//MEDIAPC-WITH-A-/Music/../etc/passwd", ""},
      {"//MEDIAPC-WITH-A-/NoPath/x", ""},
      {"//other/media/x", ""},
      {"/srv/music/x", ""},
      {"///x", ""},
  };
  for (const auto& c : cases) {
    auto local = unc_to_local(c.unc);
    EXPECT_EQ(local.value_or(""), c.local) << c.unc;
  }

  // With smb.conf gone, our shares are unknown and the name falls back to the host name. The test
  // computes that name the same way: first label, at most 15 characters, upper case.
  unlink(conf_.c_str());
  EXPECT_FALSE(own_share_names().has_value());
  EXPECT_EQ(lookup_share("", "Music").status, LookupStatus::NotFound);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::string expected(host);
  expected = expected.substr(0, std::min<std::size_t>(expected.find('.'), 15));
  for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(computer_name(), expected);
}

}  // namespace
}  // namespace qbx::share
