/*
 * Runs the registration program against a registry kept as files in a fresh temporary folder. It
 * then creates objects from the registered fake server through CoCreateInstance and
 * CoGetClassObject. The fixture points QBX_REGISTRY at that folder before each test and restores
 * it afterwards, so each test starts with no registrations. Further tests cover the Windows error
 * codes for missing, unloadable and refused libraries, unregistering that restores the registry
 * file, and the tool's exit codes.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/tests/fake_server.h"
#include "platform/sys/registry.h"
#include "testkit/command.h"

namespace fs = std::filesystem;

namespace {

// Reads a file whole; a file that cannot be opened gives empty text, since the stream then yields
// nothing.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* t = ::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's name; an empty
    // TMPDIR counts as unset.
    std::string pattern = std::string(t && *t ? t : "/tmp") + "/qbx-com-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The previous QBX_REGISTRY is saved so TearDown can put it back, or unset it if there was
    // none.
    const char* old = ::getenv("QBX_REGISTRY");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("QBX_REGISTRY", (dir_ / "registry").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("QBX_REGISTRY", saved_->c_str(), 1);
    else ::unsetenv("QBX_REGISTRY");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // qbxregsvr's exit code.
  int regsvr(std::vector<std::string> args, const std::string& program = QBXREGSVR_PATH) {
    args.insert(args.begin(), program);
    return qbx::testkit::run(args).code;
  }
  // The file the tests read to see what registration wrote under HKEY_CLASSES_ROOT.
  fs::path hkcr() const { return dir_ / "registry" / "HKEY_CLASSES_ROOT.reg"; }
  void register_path(REFCLSID clsid, const std::string& path) {
    HKEY key = nullptr;
    std::string k = "CLSID\\" + qbx::com::guid_to_string(clsid) + "\\InprocServer32";
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, k.c_str(), &key), ERROR_SUCCESS);
    // The size counts the terminating zero, so the REG_SZ data is stored with it.
    ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), DWORD(path.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  fs::path dir_;

 private:
  std::optional<std::string> saved_;
};

TEST_F(ServerTest, AFakeServerIsCreatedByItsClsid) {
  ASSERT_EQ(regsvr({"/s", FAKE_SERVER_PATH}), 0);
  std::string text = slurp(hkcr());
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\CLSID\\{6A0F1E2D-3C4B-5A69-8778-96A5B4C3D2E1}\\InprocServer32]"),
            std::string::npos);
  EXPECT_NE(text.find("\"ThreadingModel\"=\"Both\""), std::string::npos);
  // The default value holds the server's canonical path, not the path given to the tool.
  EXPECT_NE(text.find("@=\"" + fs::canonical(FAKE_SERVER_PATH).string() + "\""), std::string::npos);
  EXPECT_NE(text.find("\"Merit\"=dword:00400000"), std::string::npos);
  EXPECT_NE(text.find("\\Pins\\Input\\Types\\{73646976-0000-0010-8000-00AA00389B71}\\{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}]"),
            std::string::npos);
  EXPECT_NE(text.find("\\Instance\\{6A0F1E2D-3C4B-5A69-8778-96A5B4C3D2E2}]"), std::string::npos);
  EXPECT_NE(text.find("\"FriendlyName\"=\"Fake Filter\""), std::string::npos);

  IFakeThing* thing = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeThing, nullptr, CLSCTX_INPROC_SERVER, IID_IFakeThing,
                             reinterpret_cast<void**>(&thing)),
            S_OK);
  LONG v = 0;
  EXPECT_EQ(thing->Answer(&v), S_OK);
  EXPECT_EQ(v, 42);
  IUnknown* unk = nullptr;
  EXPECT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  IUnknown* none = nullptr;
  // Another IID fails with E_NOINTERFACE and sets none to null.
  EXPECT_EQ(thing->QueryInterface(qbx::com::guid("{0000000C-0000-0000-C000-000000000046}"), reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  unk->Release();
  LONG alive = 0;
  thing->Alive(&alive);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(thing->Release(), 0u);

  // The second class of the same server, through its class factory.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_FakeFilter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IFakeThing, reinterpret_cast<void**>(&thing)), S_OK);
  thing->Release();
  // Aggregation asks for IUnknown only.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IFakeThing,
                                    reinterpret_cast<void**>(&thing)),
            E_NOINTERFACE);
  factory->Release();
}

TEST_F(ServerTest, UnregisteredClassGivesClassNotRegistered) {
  // obj starts non-null so the test can see the failure clear it.
  IUnknown* obj = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(uint32_t(CoCreateInstance(CLSID_FakeThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&obj))),
            0x80040154u);
  EXPECT_EQ(obj, nullptr);
  // A null output pointer gives E_POINTER, even for an unregistered class.
  EXPECT_EQ(CoCreateInstance(CLSID_FakeThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ServerTest, MissingOrForeignLibrariesGiveWindowsCodes) {
  IUnknown* obj = nullptr;
  register_path(CLSID_FakeThing, (dir_ / "libmissing.so").string());
  // A missing file gives HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), the 0x8007007E the basics test
  // checks.
  EXPECT_EQ(uint32_t(CoCreateInstance(CLSID_FakeThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&obj))),
            0x8007007Eu);
  // A file that exists but is not a library gives a different code.
  std::ofstream(dir_ / "libforeign.so") << "this is no library\n";
  register_path(CLSID_FakeThing, (dir_ / "libforeign.so").string());
  EXPECT_EQ(uint32_t(CoCreateInstance(CLSID_FakeThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&obj))),
            0x800700C1u);
  // A real library without DllGetClassObject.
  register_path(CLSID_FakeThing, REG_LIB_PATH);
  EXPECT_EQ(CoCreateInstance(CLSID_FakeThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&obj)),
            CO_E_ERRORINDLL);
  // A server that does not make the class asked for.
  register_path(CLSID_NULL, FAKE_SERVER_PATH);
  EXPECT_EQ(CoCreateInstance(CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&obj)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(obj, nullptr);
}

// A path the loader would rewrite is never loaded: "$ORIGIN" is the runtime's own folder
// to dlopen, so this one names the fake server by a way round, and would load it.
TEST_F(ServerTest, APathHoldingALoaderTokenIsRefused) {
  // Forty "/.." steps climb to the root from any folder less than forty deep, so appending
  // FAKE_SERVER_PATH reaches the server when that path starts at the root.
  std::string way_round = "$ORIGIN";
  for (int up = 0; up < 40; ++up) way_round += "/..";
  const fs::path log = dir_ / "debug.log";
  // QBX_DEBUG_LOG sends the runtime's log to a file in the test folder, where the refusal message
  // is looked for; its old value is restored after the loop.
  const char* old_log = ::getenv("QBX_DEBUG_LOG");
  const std::optional<std::string> saved_log = old_log ? std::optional<std::string>(old_log) : std::nullopt;
  ::setenv("QBX_DEBUG_LOG", log.c_str(), 1);
  // Each path holds "$" in another form: the plain token, the braced token, $LIB as a folder and
  // $PLATFORM inside a file name. All must be refused the same way.
  for (const std::string& path : std::vector<std::string>{way_round + FAKE_SERVER_PATH, "${ORIGIN}/../libqbx_fake_server.so",
                                                         "/usr/$LIB/libthing.so", "libthing$PLATFORM.so"}) {
    SCOPED_TRACE(path);
    register_path(CLSID_FakeThing, path);
    IUnknown* obj = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(CoCreateInstance(CLSID_FakeThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&obj)),
              E_ACCESSDENIED);
    EXPECT_EQ(obj, nullptr);
    // The message gives the path and the CLSID, followed by the why text from read_server_library.
    EXPECT_NE(slurp(log).find("CoCreateInstance: refused to load " + path + " for " +
                              qbx::com::guid_to_string(CLSID_FakeThing) + ": it holds \"$\""),
              std::string::npos)
        << slurp(log);
  }
  if (saved_log) ::setenv("QBX_DEBUG_LOG", saved_log->c_str(), 1);
  else ::unsetenv("QBX_DEBUG_LOG");
  // The same library by its own path loads.
  register_path(CLSID_FakeThing, FAKE_SERVER_PATH);
  IUnknown* obj = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&obj)),
            S_OK);
  obj->Release();
}

TEST_F(ServerTest, RegisterThenUnregisterRestoresTheFile) {
  // Something else is registered already.
  register_path(qbx::com::guid("{00000000-1111-2222-3333-444444444444}"), "/opt/other/libother.so");
  // The file as it stands with only the other class registered; unregistering the fake server must
  // give it back byte for byte.
  std::string before = slurp(hkcr());
  ASSERT_EQ(regsvr({"/s", FAKE_SERVER_PATH}), 0);
  EXPECT_NE(slurp(hkcr()), before);
  ASSERT_EQ(regsvr({"/u", "/s", FAKE_SERVER_PATH}), 0);
  EXPECT_EQ(slurp(hkcr()), before);
}

TEST_F(ServerTest, RegsvrExitCodes) {
  // No arguments or an unknown switch gives 1, a library that does not load gives 3, REG_LIB_PATH,
  // which loads but registers nothing, gives 4, and an unreadable registry file gives 5.
  EXPECT_EQ(regsvr({}), 1);
  EXPECT_EQ(regsvr({"/x", FAKE_SERVER_PATH}), 1);
  // --all takes no library paths, so giving one is a usage error.
  EXPECT_EQ(regsvr({"--all", FAKE_SERVER_PATH}), 1);
  EXPECT_EQ(regsvr({"/s", (dir_ / "libmissing.so").string()}), 3);
  EXPECT_EQ(regsvr({"/s", REG_LIB_PATH}), 4);
  // A registry file that does not parse makes the registration fail, and stays as it was.
  fs::create_directories(dir_ / "registry");
  std::ofstream(hkcr()) << "not a registry file\n";
  EXPECT_EQ(regsvr({"/s", FAKE_SERVER_PATH}), 5);
  EXPECT_EQ(slurp(hkcr()), "not a registry file\n");
  // The first failure's code, the others still tried.
  fs::remove(hkcr());
  // Code 4 comes from REG_LIB_PATH, and the CoCreateInstance that follows shows the fake server
  // after it was registered.
  EXPECT_EQ(regsvr({"/s", REG_LIB_PATH, FAKE_SERVER_PATH}), 4);
  IUnknown* obj = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_FakeThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&obj)),
            S_OK);
  obj->Release();
}

TEST_F(ServerTest, RegsvrAllRegistersEveryServerOfItsFolder) {
  fs::path prog = dir_ / "prog";
  fs::create_directories(prog);
  // Copying the tool into its own folder makes that folder the one --all scans, rather than the
  // build tree.
  fs::copy_file(QBXREGSVR_PATH, prog / "qbxregsvr");
  fs::copy_file(FAKE_SERVER_PATH, prog / "libqbx_fake_server.so");
  fs::copy_file(REG_LIB_PATH, prog / "libqbxreg.so");  // no entry point: skipped
  std::ofstream(prog / "libbroken.so") << "x";           // does not load: a failure
  // The broken file makes the run give 3; without it the same run gives 0.
  EXPECT_EQ(regsvr({"--all", "/s"}, (prog / "qbxregsvr").string()), 3);
  fs::remove(prog / "libbroken.so");
  EXPECT_EQ(regsvr({"--all", "/s"}, (prog / "qbxregsvr").string()), 0);
  // The registered path is the copy in prog, in canonical form as in the first test.
  EXPECT_NE(slurp(hkcr()).find("@=\"" + fs::canonical(prog / "libqbx_fake_server.so").string() + "\""),
            std::string::npos);
}

}  // namespace
