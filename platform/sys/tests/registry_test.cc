/*
 * Tests the registry emulation through its Win32-style calls, with QBX_REGISTRY pointed into the
 * test's own folder so each root is kept in its own .reg file there. The fixture adds helpers that
 * read and write those files directly. Tests can therefore check the exact text the registry
 * writes, and can edit it as an outside program would. The cases cover how names, buffer sizes,
 * access rights, enumeration, deletion and damaged files behave. Concurrent writers are tested as
 * threads and as separate processes, including one killed part way through a write.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sys/process.h"
#include "platform/sys/reg_file.h"
#include "platform/sys/registry.h"
#include "platform/sys/tests/sys_test_support.h"

namespace qbx::sys {
namespace {

class RegistryTest : public testing::SysTest {
 protected:
  void SetUp() override {
    // The base setup must run first: it creates the folder that dir() names, which the registry
    // path below is built from.
    SysTest::SetUp();
    const char* old = ::getenv("QBX_REGISTRY");
    // Kept so TearDown can put back the caller's value, or unset it if there was none.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("QBX_REGISTRY", (dir() + "/registry").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("QBX_REGISTRY", saved_->c_str(), 1);
    else ::unsetenv("QBX_REGISTRY");
    // Runs after the variable is restored, since the base teardown deletes the folder it pointed
    // to.
    SysTest::TearDown();
  }
  std::string hklm_file() const { return dir() + "/registry/HKEY_LOCAL_MACHINE.reg"; }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void spill(const std::string& path, const std::string& text) {
    // Creates the registry folder when needed, because AFileThatDoesNotParseIsNeverOverwritten
    // writes a file before any registry call has made that folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static LONG set_dword(HKEY key, const char* name, DWORD v) {
    // Writes the four bytes of v in host order as a REG_DWORD.
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  static LONG get_dword(HKEY key, const char* name, DWORD& v) {
    // The size starts at 4, so any stored value longer than 4 bytes gives ERROR_MORE_DATA rather
    // than partial data, as bIsNTSC shows below.
    DWORD size = sizeof v, type = 0;
    return RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(RegistryTest, NamesCompareWithoutCase) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick\\zelMPEGMuxer", 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // The first create makes the whole path, so the result reports a new key.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(set_dword(key, "PacketSize", 2324), ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY again = nullptr;
  // Every component is spelled in a different case from the create, so the open and the lower-case
  // value name below succeed only if names compare without regard to case.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\TARNWICK\\zelmpegmuxer", 0, KEY_READ, &again), ERROR_SUCCESS);
  DWORD v = 0;
  EXPECT_EQ(get_dword(again, "packetsize", v), ERROR_SUCCESS);
  EXPECT_EQ(v, 2324u);
  RegCloseKey(again);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\tarnwick\\ZELMPEGMUXER", 0, nullptr, 0, KEY_READ,
                           nullptr, &again, &disposition),
            ERROR_SUCCESS);
  // A create on an existing key, under yet another spelling, only opens it.
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);
  // The first spelling is the one kept.
  EXPECT_NE(slurp(hklm_file()).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\zelMPEGMuxer]"), std::string::npos);
  // 2324 is 0x914, written as eight lower-case-free hex digits after "dword:".
  EXPECT_NE(slurp(hklm_file()).find("\"PacketSize\"=dword:00000914"), std::string::npos);
}

TEST_F(RegistryTest, SmallBufferGivesMoreDataAndTheSizeNeeded) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\File", &key), ERROR_SUCCESS);
  const BYTE guid[16] = {0x50, 0xE6, 0x51, 0xC2, 0xF5, 0x2F, 0xB1, 0x4D, 0x82, 0x35, 0xAB, 0x35, 0xBD, 0xCA, 0xF9, 0x5E};
  // Sixteen bytes are stored as REG_BINARY. The reads below use a 4-byte buffer, then no buffer,
  // then an exact 16-byte one.
  ASSERT_EQ(RegSetValueEx(key, "CLSID_MainConceptMPEGEncoder", 0, REG_BINARY, guid, sizeof guid), ERROR_SUCCESS);

  BYTE small[4] = {};
  DWORD size = sizeof small, type = 0;
  // A buffer that is too small fails with ERROR_MORE_DATA, and size is still set to the 16 bytes
  // needed.
  EXPECT_EQ(RegQueryValueEx(key, "CLSID_MainConceptMPEGEncoder", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 16u);
  size = 0;
  // A null data pointer is a size query: it succeeds and only fills in size.
  EXPECT_EQ(RegQueryValueEx(key, "CLSID_MainConceptMPEGEncoder", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 16u);
  BYTE out[16] = {};
  size = sizeof out;
  EXPECT_EQ(RegQueryValueEx(key, "CLSID_MainConceptMPEGEncoder", nullptr, &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::memcmp(out, guid, 16), 0);
  // A data pointer without a size is refused.
  EXPECT_EQ(RegQueryValueEx(key, "CLSID_MainConceptMPEGEncoder", nullptr, &type, out, nullptr),
            ERROR_INVALID_PARAMETER);
  // A string stored where a DWORD is read: longer than 4 bytes, so the read fails.
  const char text[] = "12345";
  ASSERT_EQ(RegSetValueEx(key, "bIsNTSC", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  DWORD v = 0;
  // sizeof text is 6 ("12345" plus its zero), which is more than the 4 bytes get_dword offers.
  EXPECT_EQ(get_dword(key, "bIsNTSC", v), ERROR_MORE_DATA);
  EXPECT_EQ(get_dword(key, "missing", v), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // Binary data is written as "hex:" followed by two-digit lower-case bytes separated by commas.
  EXPECT_NE(slurp(hklm_file()).find("hex:50,e6,51,c2"), std::string::npos);
}

TEST_F(RegistryTest, OpenMissingKeyAndBadHandles) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // The address of a local variable is not a handle the registry gave out, so closing it is
  // refused.
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&key)), ERROR_INVALID_HANDLE);
  // The C literal is a\\b, whose two backslashes leave an empty component between them, so the
  // path is rejected as ERROR_BADKEY.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "a\\\\b", 0, KEY_READ, &key), ERROR_BADKEY);
  // No file was written by reading.
  EXPECT_FALSE(std::filesystem::exists(hklm_file()));
}

TEST_F(RegistryTest, ReadAccessCannotWrite) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Shared Tools\\Flowcrate\\Favorites", 0, nullptr, 0,
                           KEY_READ, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The key was created with KEY_READ only, so a write through this handle is refused even though
  // the create itself succeeded.
  EXPECT_EQ(set_dword(key, "/media/Videos", 1), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Shared Tools\\Flowcrate\\Favorites", 0,
                         KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // The same key, reopened with KEY_ALL_ACCESS, accepts the write.
  EXPECT_EQ(set_dword(key, "/media/Videos", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(std::filesystem::exists(dir() + "/registry/HKEY_CURRENT_USER.reg"));
}

TEST_F(RegistryTest, EnumerateAndDelete) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", &key),
            ERROR_SUCCESS);
  const char path[] = "/opt/x/libA.so";
  // A null name sets the key's default value.
  ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path), ERROR_SUCCESS);
  const char model[] = "Both";
  ASSERT_EQ(RegSetValueEx(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model), sizeof model),
            ERROR_SUCCESS);
  char name[64];
  DWORD name_size = sizeof name, type = 0;
  BYTE data[64];
  DWORD data_size = sizeof data;
  ASSERT_EQ(RegEnumValue(key, 0, name, &name_size, nullptr, &type, data, &data_size), ERROR_SUCCESS);
  EXPECT_STREQ(name, "");
  // The default value is enumerated at index 0 with an empty name and a name_size of 0.
  EXPECT_EQ(name_size, 0u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(reinterpret_cast<char*>(data), path);
  name_size = 4;
  // Index 1 is "ThreadingModel", whose 14 characters do not fit name_size 4, so the call fails
  // with ERROR_MORE_DATA. Null type and data pointers are allowed here.
  EXPECT_EQ(RegEnumValue(key, 1, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  name_size = sizeof name;
  EXPECT_EQ(RegEnumValue(key, 2, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);

  HKEY clsid = nullptr;
  // The key was created as "CLSID"; opening it as "clsid" works because names ignore case.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "clsid", 0, KEY_READ, &clsid), ERROR_SUCCESS);
  EXPECT_EQ(RegEnumKey(clsid, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(RegEnumKey(clsid, 1, name, sizeof name), ERROR_NO_MORE_ITEMS);
  DWORD subkeys = 0, values = 0;
  EXPECT_EQ(RegQueryInfoKey(clsid, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 1u);
  // CLSID itself holds no values; the two values sit two levels further down.
  EXPECT_EQ(values, 0u);

  // The key still has the subkey InprocServer32, so RegDeleteKey refuses it. RegDeleteTree removes
  // the key together with everything below it.
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-555555555555}"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-555555555555}"), ERROR_SUCCESS);
  // The clsid handle was opened before the deletion, yet its enumeration sees the change at once.
  EXPECT_EQ(RegEnumKey(clsid, 0, name, sizeof name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-555555555555}"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(clsid);
}

TEST_F(RegistryTest, AKeyDeletedUnderAnOpenHandle) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", &key), ERROR_SUCCESS);
  // The key is deleted under a different spelling of its path while the handle from the line above
  // is still open.
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "software\\gone"), ERROR_SUCCESS);
  // Writes and reads through the stale handle both report ERROR_KEY_DELETED, not a missing value.
  EXPECT_EQ(set_dword(key, "x", 1), ERROR_KEY_DELETED);
  DWORD v;
  EXPECT_EQ(get_dword(key, "x", v), ERROR_KEY_DELETED);
  RegCloseKey(key);
}

TEST_F(RegistryTest, AFileChangedOutsideIsReadAgain) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick\\zelSlipWriter", &key), ERROR_SUCCESS);
  ASSERT_EQ(set_dword(key, "Use_IndexFile", 1), ERROR_SUCCESS);
  DWORD v = 0;
  ASSERT_EQ(get_dword(key, "Use_IndexFile", v), ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
  // Same size, written by hand.
  std::string text = slurp(hklm_file());
  std::size_t at = text.find("dword:00000001");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "dword:00000001". Swapping in a text of the same length keeps the file's
  // size, so the test passes only if the change is noticed without a size difference.
  text.replace(at, 14, "dword:00000000");
  spill(hklm_file(), text);
  ASSERT_EQ(get_dword(key, "use_indexfile", v), ERROR_SUCCESS);
  EXPECT_EQ(v, 0u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, AFileThatDoesNotParseIsNeverOverwritten) {
  const std::string broken = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"x\"=dword:zz\n";
  spill(hklm_file(), broken);
  HKEY key = nullptr;
  // "dword:zz" is not hex, so any call that must load this root's file reports ERROR_BADDB,
  // whether it reads or creates.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_BADDB);
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", &key), ERROR_BADDB);
  EXPECT_EQ(slurp(hklm_file()), broken);
  // The other roots still work.
  EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, "SOFTWARE\\New", &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, TextValues) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick\\Marlox32\\CODECS\\Varnquill", &key), ERROR_SUCCESS);
  // This text holds a non-ASCII letter, a quote and a backslash, which must be escaped in the file
  // and restored unchanged when read back.
  const char path[] = "/srv/Vidéos \"TV\"\\";
  ASSERT_EQ(RegSetValueEx(key, "VarnquillRecordFilePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
            ERROR_SUCCESS);
  const char multi[] = "one\0two\0";
  // sizeof multi is 9: the two strings, their zeros, and the literal's own final zero that ends
  // the list.
  ASSERT_EQ(RegSetValueEx(key, "Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // A fresh read of the file gives the same bytes back.
  auto parsed = parse_reg_file(slurp(hklm_file()), "HKEY_LOCAL_MACHINE");
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarnwick\\Marlox32\\CODECS\\Varnquill", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  char out[64];
  DWORD size = sizeof out, type = 0;
  ASSERT_EQ(RegQueryValueEx(key, "varnquillrecordfilepath", nullptr, &type, reinterpret_cast<BYTE*>(out), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The size read back includes the terminating zero, exactly as it was stored.
  EXPECT_EQ(size, sizeof path);
  EXPECT_STREQ(out, path);
  size = sizeof out;
  ASSERT_EQ(RegQueryValueEx(key, "Multi", nullptr, &type, reinterpret_cast<BYTE*>(out), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(size, sizeof multi);
  EXPECT_EQ(std::memcmp(out, multi, sizeof multi), 0);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ThreadsWritingTogetherLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // An ASSERT in this lambda only returns from the thread's body, so a failed create shows up as
    // a test failure plus a low count.
    threads.emplace_back([t] {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", &key), ERROR_SUCCESS);
      for (int i = 0; i < 25; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(set_dword(key, name.c_str(), DWORD(i)), ERROR_SUCCESS);
      }
      RegCloseKey(key);
    });
  }
  for (auto& th : threads) th.join();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr),
            ERROR_SUCCESS);
  // Four threads times 25 distinct names is 100; any lost update makes this smaller.
  EXPECT_EQ(values, 100u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, TwoWritingProcessesLoseNothing) {
  std::vector<Process> children;
  for (const char* prefix : {"a", "b"}) {
    SpawnOptions o;
    o.program = REG_CHILD_PATH;
    o.args = {"write", "SOFTWARE\\Shared", prefix, "150"};
    // The child's standard error goes to the test's own, so its messages stay visible.
    o.inherit = {{2, 2}};
    auto p = Process::spawn(o);
    ASSERT_TRUE(p) << p.error().message;
    children.push_back(std::move(p.value()));
  }
  for (auto& c : children) {
    // Signaled means the child ended within 60 s.
    ASSERT_EQ(c.wait(60000), WaitResult::Signaled);
    EXPECT_EQ(c.exit_code(), 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < 150; ++i) {
      std::string name = prefix + std::to_string(i);
      // The starting value 0xFFFF matches none of the indices 0 to 149, so a read that leaves v
      // untouched cannot pass.
      DWORD v = 0xFFFF;
      ASSERT_EQ(get_dword(key, name.c_str(), v), ERROR_SUCCESS) << name;
      EXPECT_EQ(v, DWORD(i));
    }
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, AWriterKilledMidWayLeavesAWholeFile) {
  for (int round = 0; round < 6; ++round) {
    SpawnOptions o;
    o.program = REG_CHILD_PATH;
    o.args = {"write", "SOFTWARE\\Big", "v" + std::to_string(round) + "_", "400", "4096"};
    auto p = Process::spawn(o);
    ASSERT_TRUE(p) << p.error().message;
    // The delay grows 40, 70, 100, 130, 160, 190 ms over the six rounds, so each kill lands at a
    // different point of the child's writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + round * 30));
    p->signal(SIGKILL);
    ASSERT_EQ(p->wait(10000), WaitResult::Signaled);
    // Whatever the moment, the file parses and the registry answers.
    if (std::filesystem::exists(hklm_file())) {
      auto parsed = parse_reg_file(slurp(hklm_file()), "HKEY_LOCAL_MACHINE");
      ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error().message;
    }
    HKEY key = nullptr;
    // Whatever the killed child left behind, the registry must still open the key and accept a
    // write.
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Big", &key), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(key, "after", DWORD(round)), ERROR_SUCCESS);
    RegCloseKey(key);
  }
}

}  // namespace
}  // namespace qbx::sys
