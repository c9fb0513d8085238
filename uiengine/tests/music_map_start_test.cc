// The engine's start loads the shared music library's name map.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/musiclib/xml_map.h"
#include "testkit/fake_browser.h"
#include "testkit/scoped_env.h"
#include "uiengine/quorvale_dll_main.h"

namespace qbx::uiengine {
namespace {

namespace fs = std::filesystem;

// Writes a two-way name map into the shared Users/Default/Temp/MusiDB folder under TMPDIR, starts
// the engine on a box folder beside it and looks one name up; the lookup only succeeds if
// Initialize loaded the map.
TEST(MusicMapAtStart, LoadedFromTheSharedLibraryFolder) {
  fs::path base_tmp = fs::temp_directory_path();
  // The folder is named by the process id so parallel runs do not share it.
  fs::path dir = base_tmp / ("qbx-musicmap-" + std::to_string(::getpid()));
  fs::path work = dir / "Users" / "00-0A-0B-FF-10-02";
  fs::create_directories(work / "Temp");
  fs::create_directories(dir / "Users/Default/Temp/MusiDB");
  testkit::ScopedEnv atoms("QBX_ATOMS", (dir / "atoms").string());
  testkit::ScopedEnv tmpdir("TMPDIR", dir.string());
  std::ofstream(dir / "Users/Default/Temp/MusiDB/map_map.xml")
      << "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n<Root>"
         "<MAP><First>Start Album</First><Second>S04242</Second></MAP>"
         "<MAP><First>S04242</First><Second>Start Album</Second></MAP></Root>\n";
  auto* window = new browser::fake::HostWindow("ThunderRT6FormDC", "QuorvaleForm");
  auto* view = new browser::fake::View;
  {
    // The engine lives in its own scope so it is destroyed before the fake window and view are
    // released.
    CQuorvaleDLLMain engine;
    ASSERT_EQ(engine.Initialize(view, 7, window, work.string(), 0), 1);
    std::string out;
    EXPECT_EQ(common::XmlMapLookup("S04242", out), 1);
    EXPECT_EQ(out, "Start Album");
    engine.Release();
  }
  window->Release();
  view->Release();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qbx::uiengine
