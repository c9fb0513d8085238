// controlhost: hosts one control, calls its members by name and draws it.
//   controlhost CLSID|PROGID [--size WxH] [--ambient-back C] [--answer yes,no] CALL... [--draw OUT.png]
//               [--dialog-shot OUT.png] [--pages | --pages-shot OUT.png] [/visible]
// On the display (/visible), a dialog that the calls left open stays until it is closed;
// --dialog-shot saves it as the screen shows it and closes it. --pages opens the control's
// property pages in a frame after that (/visible too); --pages-shot saves the frame as the
// screen shows it and closes it.
// A CALL "Name=a,b" invokes a method (or gets a property) with those arguments, "Name"
// gets a property, "Name:=v" puts one; each prints "NAME 0xHHHHHHHH [value]".
#include <cairo.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QMetaObject>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/standins/controlhost/calls.h"
#include "outside/standins/controlhost/dialog_watch.h"
#include "outside/standins/controlhost/host_site.h"
#include "outside/standins/pageframe/page_frame.h"
#include "platform/com/runtime.h"
#include "platform/sys/registry.h"
#include "platform/ui/message_box.h"

namespace {

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "usage: controlhost CLSID|PROGID [--size WxH] [--ambient-back C] [--answer yes,no] CALL... "
               "[--draw OUT.png] [--dialog-shot OUT.png] [--pages | --pages-shot OUT.png] [/visible]\n"
               "  CALL: Name=a,b calls a method (or gets a property) with those arguments, Name gets a\n"
               "  property, Name:=v puts one; each prints \"NAME 0xHHHHHHHH [value]\"\n");
}

int usage() {
  print_usage(stderr);
  return 2;
}

std::optional<CLSID> class_of(const std::string& name) {
  if (auto g = qbx::com::parse_guid(name)) return g;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, (name + "\\CLSID").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  char buf[64] = {};
  DWORD size = sizeof buf - 1;
  DWORD type = 0;
  const LONG rc = RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return qbx::com::parse_guid(buf);
}

std::optional<unsigned long> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (*end || errno) return std::nullopt;
  return v;
}

bool draw_png(IDispatch* control, int w, int h, const std::string& out) {
  IViewObject* view = nullptr;
  if (FAILED(control->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)))) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  const RECTL bounds{0, 0, w, h};
  const HRESULT hr = view->Draw(DVASPECT_CONTENT, cr, &bounds);
  view->Release();
  cairo_destroy(cr);
  const bool ok = SUCCEEDED(hr) && cairo_surface_write_to_png(s, out.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  std::printf("draw 0x%08X\n", static_cast<unsigned>(hr));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Asking for help needs no screen, nor a control.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      print_usage(stdout);
      return 0;
    }
  }
  bool visible = false;
  for (int i = 1; i < argc; ++i) visible = visible || std::strcmp(argv[i], "/visible") == 0;
  if (!visible && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // Only the calls end the program: a control's box or dialog closing does not.
  app.setQuitOnLastWindowClosed(false);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::vector<std::string> args(argv + 1, argv + argc);
  // Qt took its own options above: what is left with a "-" is nobody's.
  if (args.empty() || args[0].starts_with('-')) return usage();
  int w = 128;
  int h = 96;
  std::optional<OLE_COLOR> back;
  std::vector<std::string> calls;
  std::string draw_out;
  std::vector<int> answers;
  bool pages = false;
  std::string pages_shot;
  std::string dialog_shot;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "/visible") continue;
    if (a == "--size" && has_value) {
      if (std::sscanf(args[++i].c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 8192 || h > 8192)
        return usage();
    } else if (a == "--ambient-back" && has_value) {
      auto v = number(args[++i]);
      if (!v) return usage();
      back = static_cast<OLE_COLOR>(*v);
    } else if (a == "--answer" && has_value) {
      const std::string list = args[++i];
      for (std::size_t p = 0; p <= list.size();) {
        const auto comma = std::min(list.find(',', p), list.size());
        const std::string word = list.substr(p, comma - p);
        if (word == "yes") answers.push_back(IDYES);
        else if (word == "no") answers.push_back(IDNO);
        else return usage();
        p = comma + 1;
      }
    } else if (a == "--draw" && has_value) {
      draw_out = args[++i];
    } else if (a == "--dialog-shot" && has_value) {
      dialog_shot = args[++i];
    } else if (a == "--pages") {
      pages = true;
    } else if (a == "--pages-shot" && has_value) {
      pages = true;
      pages_shot = args[++i];
    } else if (a.starts_with('-')) {
      return usage();
    } else {
      calls.push_back(a);
    }
  }
  // A frame or a shot needs a screen.
  if ((pages || !dialog_shot.empty()) && !visible) return usage();
  // Message boxes that a control shows on this thread take the answers in order.
  QTimer answerer;
  std::size_t next_answer = 0;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible() || next_answer >= answers.size()) continue;
      const int answer = answers[next_answer++];
      std::printf("box %s\n", answer == IDYES ? "yes" : "no");
      if (QAbstractButton* b = box->button(answer == IDYES ? QMessageBox::Yes : QMessageBox::No)) b->click();
    }
  });
  answerer.start(20);

  CoInitialize(nullptr);
  const auto clsid = class_of(args[0]);
  if (!clsid) {
    std::printf("create 0x%08X\n", static_cast<unsigned>(REGDB_E_CLASSNOTREG));
    return 1;
  }
  IDispatch* control = nullptr;
  HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&control));
  if (FAILED(hr) || !control) {
    std::printf("create 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  controlhost::HostSite site(back);
  IOleObject* ole = nullptr;
  if (SUCCEEDED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)))) ole->SetClientSite(&site);

  // Calls run beside the user-interface thread: a control's dialog lives on this one.
  int rc = 0;
  controlhost::DialogWatch dialogs(dialog_shot);
  std::thread worker([&] {
    controlhost::Calls runner(control);
    for (const auto& c : calls) {
      if (!runner.run(c)) rc = 1;
    }
    runner.finish();
    if (!draw_out.empty() && !draw_png(control, w, h, draw_out)) rc = 1;
    // Off the screen nobody could close a dialog: the calls end the program.
    QMetaObject::invokeMethod(
        &app, [&] { visible ? dialogs.start() : QApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  worker.join();
  if (!dialogs.ok()) rc = 1;
  if (pages && pageframe::show_pages(control, args[0], pages_shot) != 0) rc = 1;

  if (ole) {
    ole->SetClientSite(nullptr);
    ole->Release();
  }
  control->Release();
  CoUninitialize();
  return rc;
}
