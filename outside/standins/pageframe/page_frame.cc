#include "outside/standins/pageframe/page_frame.h"

#include <cstdio>

#include <QApplication>
#include <QTabWidget>
#include <QTimer>

#include "outside/standins/pageframe/window_shot.h"
#include "platform/base/text.h"
#include "platform/com/memory.h"
#include "platform/com/property_pages.h"
#include "platform/ui/message_box.h"
#include "platform/ui/property_frame.h"

namespace pageframe {

int show_pages(IUnknown* object, const std::string& caption, const std::string& shot) {
  ISpecifyPropertyPages* spp = nullptr;
  HRESULT hr = object->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spp));
  CAUUID pages{};
  if (SUCCEEDED(hr)) hr = spp->GetPages(&pages);
  if (spp) spp->Release();
  std::printf("pages 0x%08X %u\n", static_cast<unsigned>(hr), static_cast<unsigned>(pages.cElems));
  if (FAILED(hr)) return 2;

  bool saved = shot.empty();
  QTimer watch;
  if (!shot.empty()) {
    // Once the frame is on the screen and drawn: its picture, its tabs, then Cancel.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* frame = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      auto* pf = dynamic_cast<qbx::ui::PropertyFrame*>(frame);
      const std::optional<QImage> image = pf ? shown_window(pf) : std::nullopt;
      if (!image) return;
      watch.stop();
      for (int i = 0; i < pf->tabs()->count(); ++i) std::printf("page %s\n", pf->tabs()->tabText(i).toUtf8().constData());
      saved = image->save(QString::fromStdString(shot), "PNG");
      std::printf("shot %s\n", saved ? shot.c_str() : "failed");
      std::fflush(stdout);
      pf->SendCommand(IDCANCEL);
    });
    watch.start(50);
  }
  const std::u16string title = qbx::base::utf8_to_utf16(caption);
  hr = OleCreatePropertyFrame(nullptr, 0, 0, title.c_str(), 1, &object, pages.cElems, pages.pElems, 0, 0, nullptr);
  CoTaskMemFree(pages.pElems);
  std::printf("frame 0x%08X\n", static_cast<unsigned>(hr));
  return SUCCEEDED(hr) && saved ? 0 : 2;
}

}  // namespace pageframe

// Qt's X platform plugin opens the session bus through libdbus, which keeps a buffer for
// the life of the process; the sanitizer build of these tools would fail on it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
