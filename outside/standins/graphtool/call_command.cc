// graphtool call: calls on zelmux or one of its pages, by name.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "mux_config.h"
#include "outside/standins/graphtool/commands.h"
#include "platform/com/com.h"
#include "platform/com/property_pages.h"

namespace graphtool {

namespace {

// A page site that lets a page run without a frame: it hands out only IUnknown and keeps no count,
// since it lives on page_calls' stack and is detached before that function returns.
class Site final : public IPropertyPageSite {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown) return *object = this, S_OK;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnStatusChange(DWORD) override { return S_OK; }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
};

// Prints one line per control: its id, text and check state, plus hidden or disabled when so. A
// null dialog prints nothing.
void list_controls(HWND dialog) {
  if (!dialog) return;
  for (const auto& [id, c] : dialog->controls) {
    std::printf("  control %d \"%s\" %s%s%s\n", id, c.text.c_str(), c.check == BST_CHECKED ? "checked" : "unchecked",
                c.visible ? "" : " hidden", c.enabled ? "" : " disabled");
  }
}

// Runs the calls in order. init attaches the site and the filter, then activates with no parent
// window. click=ID sends a WM_COMMAND with that id and prints what Deliver returns. apply applies,
// then reads the packet size back from the filter to show what the page wrote.
int page_calls(IPropertyPage* page, const std::vector<std::string>& calls) {
  // The page edits a zelmux of its own.
  IUnknown* filter = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ZelMux, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) {
    print_call("CoCreateInstance", hr);
    return 2;
  }
  // The page's object is one of our headless pages: messages are delivered to it directly.
  auto* base = static_cast<CBasePropertyPage*>(page);
  Site site;
  int rc = 0;
  bool active = false;
  for (const std::string& call : calls) {
    const size_t eq = call.find('=');
    const std::string name = call.substr(0, eq);
    if (name == "init") {
      page->SetPageSite(&site);
      hr = page->SetObjects(1, &filter);
      if (SUCCEEDED(hr)) hr = page->Activate(nullptr, nullptr, FALSE);
      // Deactivate runs at the end only if the last init activated the page.
      active = SUCCEEDED(hr);
      print_call("init", hr);
    } else if (name == "click" && eq != std::string::npos) {
      const int id = std::atoi(call.c_str() + eq + 1);
      print_call("click", S_OK, std::to_string(base->Deliver(WM_COMMAND, static_cast<WPARAM>(id), 0)));
    } else if (name == "apply") {
      hr = page->Apply();
      print_call("apply", hr);
      MuxConfig* config = nullptr;
      if (SUCCEEDED(filter->QueryInterface(IID_MuxConfig, reinterpret_cast<void**>(&config)))) {
        DWORD size = 0;
        HRESULT got = config->GetPacketSize(&size);
        print_call("GetPacketSize", got, std::to_string(size));
        config->Release();
      }
    } else {
      // An unknown call, or a click without "=", fails with E_NOTIMPL and lists no controls.
      print_call(call.c_str(), E_NOTIMPL);
      rc = 2;
      continue;
    }
    if (FAILED(hr)) rc = 2;
    // After each known call the page's controls are listed, showing what the call changed.
    list_controls(base->Dialog());
  }
  // Taken down in the reverse order of init, before the filter is released.
  if (active) page->Deactivate();
  page->SetObjects(0, nullptr);
  page->SetPageSite(nullptr);
  filter->Release();
  return rc;
}

// Drives the filter itself. A call whose interface the object lacks stays E_NOTIMPL. Every call is
// printed even after a failure, which only sets rc to 2.
int filter_calls(IUnknown* object, const std::vector<std::string>& calls) {
  MuxConfig* config = nullptr;
  ISpecifyPropertyPages* spp = nullptr;
  object->QueryInterface(IID_MuxConfig, reinterpret_cast<void**>(&config));
  object->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spp));
  int rc = 0;
  for (const std::string& call : calls) {
    const size_t eq = call.find('=');
    const std::string name = call.substr(0, eq);
    HRESULT hr = E_NOTIMPL;
    std::string value;
    if (name == "SetPacketSize" && config && eq != std::string::npos) {
      // The value is read as decimal; text that is no number gives 0.
      hr = config->SetPacketSize(static_cast<DWORD>(std::strtoul(call.c_str() + eq + 1, nullptr, 10)));
    } else if (name == "GetPacketSize" && config) {
      DWORD size = 0;
      hr = config->GetPacketSize(&size);
      value = std::to_string(size);
    } else if (name == "GetFilterState" && config) {
      DWORD state = 0;
      hr = config->GetFilterState(&state);
      value = std::to_string(state);
    } else if (name == "GetPages" && spp) {
      // Zeroed, so pElems is null when GetPages leaves it unset, and CoTaskMemFree accepts null.
      CAUUID pages{};
      hr = spp->GetPages(&pages);
      for (ULONG i = 0; SUCCEEDED(hr) && i < pages.cElems; ++i) {
        if (i) value.push_back(' ');
        // The page CLSIDs go space-separated, in the order returned.
        value += qbx::com::guid_to_string(pages.pElems[i]);
      }
      CoTaskMemFree(pages.pElems);
    }
    print_call(name.c_str(), hr, value);
    if (FAILED(hr)) rc = 2;
  }
  if (config) config->Release();
  if (spp) spp->Release();
  return rc;
}

}  // namespace

void print_call(const char* name, long hr, const std::string& value) {
  std::printf("%s 0x%08X%s%s\n", name, static_cast<unsigned>(hr), value.empty() ? "" : " ", value.c_str());
  // Flushed per line, so each result is out before the next call runs, even when stdout is a pipe.
  std::fflush(stdout);
}

int call_command(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr, "call: CLSID CALL...\n");
    return 1;
  }
  // Only a CLSID in text form is taken, not a ProgID. Wrong arguments return 1; a failed creation
  // or call returns 2.
  const std::optional<GUID> parsed = qbx::com::parse_guid(args[0]);
  if (!parsed) {
    std::fprintf(stderr, "call: not a CLSID: %s\n", args[0].c_str());
    return 1;
  }
  const CLSID clsid = *parsed;
  const std::vector<std::string> calls(args.begin() + 1, args.end());
  CoInitialize(nullptr);
  IUnknown* object = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
  print_call("CoCreateInstance", hr);
  int rc = 2;
  if (SUCCEEDED(hr)) {
    IPropertyPage* page = nullptr;
    // An object that is a property page is driven as a page, and any other object as the filter.
    if (SUCCEEDED(object->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)))) {
      rc = page_calls(page, calls);
      page->Release();
    } else {
      rc = filter_calls(object, calls);
    }
    object->Release();
  }
  CoUninitialize();
  return rc;
}

}  // namespace graphtool
