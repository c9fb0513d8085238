// graphtool pages: a filter's property pages in a frame on the screen.
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "outside/standins/graphtool/commands.h"
#include "outside/standins/pageframe/page_frame.h"
#include "platform/com/runtime.h"

namespace graphtool {

int pages_command(const std::vector<std::string>& args) {
  std::string shot;
  std::string name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--shot" && i + 1 < args.size()) shot = args[++i];
    else if (name.empty()) name = args[i];
    else name.clear(), i = args.size();
  }
  const std::optional<GUID> clsid = qbx::com::parse_guid(name);
  if (!clsid) {
    std::fprintf(stderr, "pages: CLSID [--shot OUT.png]\n");
    return 1;
  }
  // The frame waits for a person, so it needs a screen to be seen on.
  auto set = [](const char* name) { return std::getenv(name) && *std::getenv(name); };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "pages: no display\n");
    return 1;
  }
  int argc = 1;
  char arg0[] = "graphtool";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  CoInitialize(nullptr);
  IUnknown* object = nullptr;
  HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
  print_call("CoCreateInstance", hr);
  int rc = 2;
  if (SUCCEEDED(hr)) {
    rc = pageframe::show_pages(object, name, shot);
    object->Release();
  }
  CoUninitialize();
  return rc;
}

}  // namespace graphtool
