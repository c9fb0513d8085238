// The library as the host sees it: loaded with dlopen, driven through its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <set>
#include <sstream>

#include "platform/base/text.h"
#include "testkit/command.h"
#include "testkit/fake_browser.h"
#include "testkit/scoped_env.h"
#include "script_call_record.h"
#include "platform/sys/atoms.h"
#include "uiengine/page/exports.h"

namespace {

namespace fs = std::filesystem;

// The exact set of dynamic symbols the library may define; an extra or a missing export fails the
// first test.
const std::set<std::string> kExports = {
    "DLLInitialize", "DLLRelease", "DLLSendCommand", "DLLDocumentComplete", "DLLSendJavascriptEvent",
    "DLLStartPlayListFile", "DLLPlayList_Init", "DLLPlayList_Add", "DLLConfigurationInitialize",
    "DLLConfigurationSave", "GetLocalPathFromShareInfo", "DLLCallJavascript", "DLLPrepareDirectoryInfo",
    "DLLXMLFavoritesAdd", "DLLXMLFavoritesRemove", "DLLXMLSaveStateInfo", "DLLXMLSort", "DLLPrepareWorkFolder",
    "DLLPlayList_Folder", "DLLXMLFileAdd", "DLLXMLFileRemove", "DLLXMLHandle"};

// Owns a BSTR built from UTF-8 text, so that a test can pass its address where the exports take a
// BSTR pointer; it is freed when the scope ends.
struct Bstr {
  explicit Bstr(const std::string& text) {
    std::u16string units = qbx::base::utf8_to_utf16(text);
    value = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
  }
  ~Bstr() { SysFreeString(value); }
  BSTR value;
};

// One library per test program, as one per host process.
class Exports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per process id, so that two runs of the program share no atoms, settings or debug
    // log.
    dir_ = new fs::path(fs::temp_directory_path() / ("qbx-exports-" + std::to_string(::getpid())));
    // The work folder that the later test hands to DLLInitialize and DLLPrepareWorkFolder.
    fs::create_directories(*dir_ / "Users/00-0A-0B-FF-10-01");
    // A list keeps each ScopedEnv in place; all of them are set before dlopen, so that loading,
    // which already writes the debug log, sees them.
    env_ = new std::list<qbx::testkit::ScopedEnv>;
    env_->emplace_back("QBX_ATOMS", (*dir_ / "atoms").string());
    env_->emplace_back("QBX_ROOT", (*dir_ / "root").string());  // favourites, settings registry
    env_->emplace_back("QBX_REGISTRY", (*dir_ / "registry").string());
    env_->emplace_back("QBX_DEBUG_LOG", (*dir_ / "debug.log").string());
    env_->emplace_back("TMPDIR", dir_->string());
    // RTLD_NOW resolves every symbol at load; a failed load leaves library_ null, which the first
    // test asserts against.
    library_ = ::dlopen(ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  }
  static void TearDownTestSuite() {
    // The library stays loaded until exit, as in the host.
    delete env_;
    fs::remove_all(*dir_);
    delete dir_;
  }
  template <class F>
  F* Export(const char* name) {
    // dlsym gives null for an unknown name, so each test checks the pointer before calling it.
    return reinterpret_cast<F*>(::dlsym(library_, name));
  }
  static std::string DebugLog() {
    std::ifstream in(*dir_ / "debug.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned AtomCount(const std::string& name) {
    // An atom that is not in the global list counts as 0.
    for (const auto& a : qbx::sys::global_atom_list()) {
      if (a.name == name) return a.count;
    }
    return 0;
  }
  static inline fs::path* dir_ = nullptr;
  static inline std::list<qbx::testkit::ScopedEnv>* env_ = nullptr;
  static inline void* library_ = nullptr;
};

TEST_F(Exports, TheLibraryExportsExactlyItsFunctions) {
  ASSERT_NE(library_, nullptr) << ::dlerror();
  std::set<std::string> names;
  // nm -D --defined-only lists the library's own dynamic symbols, one per line, with the name
  // last.
  std::istringstream lines(qbx::testkit::run_shell(std::string("nm -D --defined-only ") + ENGINE_PATH).out);
  std::string line;
  while (std::getline(lines, line)) {
    auto blank = line.rfind(' ');
    // The name is the text after the last blank; on a line with no blank, npos + 1 wraps to 0 and
    // the whole line is taken.
    std::string name = line.substr(blank + 1);
    // Versioned symbols such as name@VER are cut to the bare name before the sets are compared.
    if (auto at = name.find('@'); at != std::string::npos) name.resize(at);
    names.insert(name);
  }
  EXPECT_EQ(names, kExports);
  EXPECT_NE(DebugLog().find("DLL::INIT 0816"), std::string::npos) << "loading writes to the debugger output";
}

TEST_F(Exports, PlayRemovesEveryContinueMarkAndOtherCommandsKeepThem) {
  auto* send = Export<decltype(DLLSendCommand)>("DLLSendCommand");
  ASSERT_NE(send, nullptr);
  // Three copies of the continue mark, added through the helper tool; the tests check the atom's
  // count, not just its presence.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(std::system((std::string(QBXATOM_PATH) + " add @SMS_CONTINUE@").c_str()), 0);
  Bstr path("/media/film.mpg");
  send(3, &path.value);
  EXPECT_EQ(AtomCount("@SMS_CONTINUE@"), 3u);
  // 260 units is one more than a 260-unit buffer holds beside its terminator; the 259-unit text
  // below just fits.
  Bstr too_long(std::string(260, 'a'));
  EXPECT_EQ(send(1, &too_long.value), 0) << "refused, not cut";
  EXPECT_EQ(AtomCount("@SMS_CONTINUE@"), 3u) << "a refused command does nothing";
  // Without the network module nothing can be queued yet.
  EXPECT_EQ(send(1, &path.value), 0);
  // Command 1 is refused without a connection, yet it still cleared all three marks, since the
  // count dropped from 3 to 0.
  EXPECT_EQ(AtomCount("@SMS_CONTINUE@"), 0u);
  EXPECT_NE(DebugLog().find("PLAY"), std::string::npos);
  // A null BSTR and a null pointer to one are both answered with 0.
  BSTR null_text = nullptr;
  EXPECT_EQ(send(2, &null_text), 0);
  EXPECT_EQ(send(2, nullptr), 0);
  Bstr fits(std::string(259, 'a'));
  EXPECT_EQ(send(2, &fits.value), 0);
}

TEST_F(Exports, StartedEngineCallsThePageAndForwardsWhatItHolds) {
  auto* initialize = Export<decltype(DLLInitialize)>("DLLInitialize");
  auto* release = Export<decltype(DLLRelease)>("DLLRelease");
  auto* document_complete = Export<decltype(DLLDocumentComplete)>("DLLDocumentComplete");
  auto* call = Export<decltype(DLLCallJavascript)>("DLLCallJavascript");
  auto* key = Export<decltype(DLLSendJavascriptEvent)>("DLLSendJavascriptEvent");
  ASSERT_TRUE(initialize && release && document_complete && call && key);

  // A fake host window; its reference count after release shows that the engine let go of its own
  // reference.
  auto* window = new qbx::browser::fake::HostWindow("ThunderRT6FormDC", "QuorvaleForm");
  auto* document = new qbx::browser::fake::Document;
  // The only page functions the fake document answers; any other name fails, as NoSuchFunction
  // shows below.
  document->Define("OnNotify", [](const std::vector<std::string>&) { return std::string("7"); });
  document->Define("onKeyDownMenu", [](const std::vector<std::string>&) { return std::string("1"); });
  Bstr work((*dir_ / "Users/00-0A-0B-FF-10-01").string());
  BSTR no_pipe = nullptr;
  auto* view = new qbx::browser::fake::View;
  // Initialize fails as a whole for a null view; the second call, with a view, then starts the
  // engine.
  EXPECT_EQ(initialize(nullptr, 0, window, &work.value, &no_pipe), 0) << "no page capture without a view";
  ASSERT_EQ(initialize(view, 0, window, &work.value, &no_pipe), 1);
  // The engine's script calls and key events go to this document from here on.
  EXPECT_EQ(document_complete(document), 1);

  // The empty arguments are left out, so OnNotify receives only "second".
  auto record = qbx::browser::PackScriptCall("OnNotify", "", "second", "");
  EXPECT_EQ(call(record.data()), 1);
  EXPECT_EQ(call(nullptr), 0);
  EXPECT_EQ(key(13), 1);
  EXPECT_EQ(document->Calls(), (std::vector<qbx::browser::fake::PageCall>{{"OnNotify", {"second"}},
                                                                           {"onKeyDownMenu", {"13"}}}));
  auto missing = qbx::browser::PackScriptCall("NoSuchFunction", "", "", "");
  EXPECT_EQ(call(missing.data()), 0);

  EXPECT_EQ(Export<decltype(DLLConfigurationInitialize)>("DLLConfigurationInitialize")(), 1);
  BSTR null_text = nullptr;
  EXPECT_EQ(Export<decltype(DLLConfigurationSave)>("DLLConfigurationSave")(&null_text), 1);
  EXPECT_EQ(Export<decltype(DLLConfigurationSave)>("DLLConfigurationSave")(nullptr), 1);
  EXPECT_EQ(Export<decltype(DLLPrepareWorkFolder)>("DLLPrepareWorkFolder")(&work.value), 1);
  EXPECT_EQ(Export<decltype(DLLPlayList_Init)>("DLLPlayList_Init")(), 1);
  // No item list to sort yet.
  EXPECT_EQ(Export<decltype(DLLXMLSort)>("DLLXMLSort")(1), 0);
  // A non-null starting value, so that the test sees the export clear the output on failure.
  BSTR out = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(Export<decltype(GetLocalPathFromShareInfo)>("GetLocalPathFromShareInfo")(nullptr, work.value, &out), 0);
  EXPECT_EQ(out, nullptr);

  // After release only the test's own window reference is left, but the page document is kept, so
  // a key still reaches onKeyDownMenu.
  EXPECT_EQ(release(), 1);
  EXPECT_EQ(window->refs(), 1u);
  EXPECT_EQ(key(13), 1) << "the page stays until the next document";
  // The test drops its own references to the fakes.
  window->Release();
  view->Release();
  document->Release();
}

}  // namespace
