/*
 * Helpers for building DirectShow graphs: finding pins by direction, connection state and major
 * type, reading a pin's media types, connecting filters, listing a graph's filters and adding a
 * registered video decoder. Each pin search walks the filter's pin enumerator in order and stops
 * at the first match, using the shared tests in the anonymous namespace. Returned pins carry a
 * reference the caller releases, and returned media types must be freed with DeleteMediaType.
 */
#include "transcoder/graph_utils.h"

#include <string>

#include "platform/ui/desktop_box.h"
#include "platform/ui/message_box.h"
#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "platform/com/moniker.h"
#include "platform/com/persist.h"
#include "platform/com/variant.h"
#include "platform/com/com_ptr.h"

namespace qbx::transcoder {

using com::ComPtr;
namespace {

// FORMAT_None passed as the major type turns every major-type test into a match, so callers can
// ask for any pin.
bool is_wildcard(REFGUID major) { return major == FORMAT_None; }

bool offers(IPin* pin, REFGUID major) {
  // The wildcard answers without enumerating, so a pin with no media types still offers it.
  if (is_wildcard(major)) return true;
  AM_MEDIA_TYPE* mt = FindPinMediaType(pin, major);
  if (!mt) return false;
  DeleteMediaType(mt);
  return true;
}

PIN_DIRECTION direction_of(IPin* pin) {
  PIN_DIRECTION dir = PINDIR_INPUT;
  // A failed query gives a value equal to neither direction, so the pin is skipped by every
  // direction test.
  if (FAILED(pin->QueryDirection(&dir))) return static_cast<PIN_DIRECTION>(-1);
  return dir;
}

bool is_connected(IPin* pin) {
  ComPtr<IPin> peer;
  // An unconnected pin makes ConnectedTo fail, so only a pin with a real peer counts as connected.
  return SUCCEEDED(pin->ConnectedTo(peer.put())) && peer;
}

}  // namespace

AM_MEDIA_TYPE* FindPinMediaType(IPin* pin, REFGUID major) {
  if (!pin) return nullptr;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.put())) || !types) return nullptr;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  // The loop stops when the enumerator runs out or returns no type. Each type that does not match
  // is deleted before the next fetch, so only the returned one stays allocated.
  while (types->Next(1, &mt, &fetched) == S_OK && fetched == 1 && mt) {
    if (is_wildcard(major) || mt->majortype == major) return mt;
    DeleteMediaType(mt);
    mt = nullptr;
  }
  return nullptr;
}

HRESULT FindFreePin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin, REFGUID major) {
  if (!filter || !pin) return E_POINTER;
  *pin = nullptr;
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.put());
  if (FAILED(hr)) return hr;
  ComPtr<IPin> p;
  ULONG fetched = 0;
  while (pins->Next(1, p.put(), &fetched) == S_OK && fetched == 1) {
    // A pin must pass all three tests: the right direction, no peer and the major type. Any
    // failing test moves on to the next pin, and put releases the previous one.
    if (direction_of(p.get()) != direction || is_connected(p.get()) || !offers(p.get(), major)) continue;
    *pin = p.detach();
    return S_OK;
  }
  return E_FAIL;
}

HRESULT GetPinPreferredMediaType(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID major,
                                 AM_MEDIA_TYPE** type) {
  if (!filter || !type) return E_POINTER;
  *type = nullptr;
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.put());
  if (FAILED(hr)) return hr;
  ComPtr<IPin> p;
  ULONG fetched = 0;
  while (pins->Next(1, p.put(), &fetched) == S_OK && fetched == 1) {
    if (direction_of(p.get()) != direction) continue;
    // Connection state is not checked here, so a connected pin's type can be returned.
    if (AM_MEDIA_TYPE* mt = FindPinMediaType(p.get(), major)) {
      *type = mt;
      return S_OK;
    }
  }
  return E_FAIL;
}

IPin* GetPinByIndex(IBaseFilter* filter, int index) {
  if (!filter || index < 0) return nullptr;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put()))) return nullptr;
  // Skip returns S_FALSE when fewer pins remain; for example, index 3 on a filter with three pins
  // yields null.
  if (index > 0 && pins->Skip(static_cast<ULONG>(index)) != S_OK) return nullptr;
  IPin* p = nullptr;
  ULONG fetched = 0;
  // Next adds the reference that the caller now owns.
  if (pins->Next(1, &p, &fetched) != S_OK || fetched != 1) return nullptr;
  return p;
}

HRESULT ConnectFilters(IGraphBuilder* graph, IPin* output, IBaseFilter* destination, REFGUID major) {
  if (!graph || !output || !destination) return E_POINTER;
  ComPtr<IPin> input;
  HRESULT hr = FindFreePin(destination, PINDIR_INPUT, input.put(), major);
  if (FAILED(hr)) return hr;
  // Connect may insert intermediate filters to join pins whose types do not match directly.
  return graph->Connect(output, input.get());
}

HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* destination, REFGUID major) {
  if (!graph || !source || !destination) return E_POINTER;
  ComPtr<IPin> output;
  HRESULT hr = FindFreePin(source, PINDIR_OUTPUT, output.put(), major);
  if (FAILED(hr)) return hr;
  return ConnectFilters(graph, output.get(), destination, major);
}

HRESULT ConnectFilters2(IGraphBuilder* graph, IPin* output, IBaseFilter* destination) {
  if (!graph || !output || !destination) return E_POINTER;
  ComPtr<IEnumPins> pins;
  HRESULT hr = destination->EnumPins(pins.put());
  if (FAILED(hr)) return hr;
  ComPtr<IPin> p;
  ULONG fetched = 0;
  while (pins->Next(1, p.put(), &fetched) == S_OK && fetched == 1) {
    if (direction_of(p.get()) != PINDIR_INPUT) continue;
    // A pin that is already connected makes Connect fail, so the loop goes on to the next input
    // pin.
    if (SUCCEEDED(graph->Connect(output, p.get()))) return S_OK;
  }
  return E_FAIL;
}

HRESULT ConnectFilters2(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* destination, REFGUID major) {
  if (!graph || !source || !destination) return E_POINTER;
  ComPtr<IPin> output;
  HRESULT hr = FindFreePin(source, PINDIR_OUTPUT, output.put(), major);
  if (FAILED(hr)) return hr;
  return ConnectFilters2(graph, output.get(), destination);
}

void ShowGraphFilters(IFilterGraph* graph) {
  if (!graph) return;
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(filters.put())) || !filters) return;
  ComPtr<IBaseFilter> f;
  ULONG fetched = 0;
  while (filters->Next(1, f.put(), &fetched) == S_OK && fetched == 1) {
    FILTER_INFO info{};
    if (FAILED(f->QueryFilterInfo(&info))) {
      qbx::ui::desktop_box("Could not get the filter info\n", "Could not get the filter info", "Error",
                           MB_OK | MB_ICONERROR);
      continue;
    }
    // QueryFilterInfo adds a reference to the graph, which must be dropped here.
    if (info.pGraph) info.pGraph->Release();
    // The name is terminated by force before conversion, in case the filter filled the whole
    // array.
    info.achName[MAX_FILTER_NAME - 1] = 0;
    const std::string name = qbx::base::utf16_to_utf8(info.achName);
    qbx::ui::desktop_box("Filter Name: " + name + "\n", name, "Filter Name", MB_OK);
  }
}

void AddDecoderForSubtype(IGraphBuilder* graph, const char* subtype_text, IBaseFilter** decoder) {
  if (!graph || !subtype_text || !decoder) return;
  ComPtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_ALL, IID_IFilterMapper2, mapper.put_void())))
    return;
  auto subtype = qbx::com::parse_guid(subtype_text);
  if (!subtype) return;
  // The array holds one (major, subtype) pair; the 1 passed below is that pair count.
  GUID types[2] = {MEDIATYPE_Video, *subtype};
  ComPtr<IEnumMoniker> found;
  // The arguments ask for an exact type match at any merit, with an input pin taking the pair and
  // an output pin of any type, and no renderers required.
  if (FAILED(mapper->EnumMatchingFilters(found.put(), 0, TRUE, 0, TRUE, 1, types, nullptr, nullptr, FALSE, TRUE,
                                         0, nullptr, nullptr, nullptr)) ||
      !found)
    return;
  ComPtr<IMoniker> moniker;
  ULONG fetched = 0;
  while (found->Next(1, moniker.put(), &fetched) == S_OK && fetched == 1) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()))) continue;
    VARIANT name;
    VariantInit(&name);
    if (FAILED(bag->Read(u"FriendlyName", &name, nullptr)) || name.vt != VT_BSTR) {
      VariantClear(&name);
      continue;
    }
    ComPtr<IBaseFilter> filter;
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void())) || !filter) {
      VariantClear(&name);
      continue;
    }
    graph->AddFilter(filter.get(), name.bstrVal);
    VariantClear(&name);
    // Any filter already in *decoder loses the caller's reference when it is replaced. When
    // nothing matches, *decoder is left as it was.
    if (*decoder) (*decoder)->Release();
    *decoder = filter.detach();
    return;
  }
}

}  // namespace qbx::transcoder
