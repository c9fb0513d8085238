/*
 * Manages a filter graph. It keeps its filters in the order added, each under a unique name and
 * with a reference, connects pins directly or through at most two filters between them, and
 * changes state over the filters ordered downstream first. Stream time is the clock's time, or a
 * monotonic time when there is no clock, less start_time_; positions are segment_start_ plus
 * stream time. Seeking, duration and rate calls go out to the seekers found by walking upstream
 * from the renderers. Notifications go into a queue under events_mutex_, with EC_COMPLETE held
 * back until every renderer counted at the last reset has ended.
 */
#include "platform/dshow/filter_graph.h"

#include <algorithm>
#include <functional>
#include <new>

#include "platform/base/text.h"
#include "platform/com/com_ptr.h"
#include "platform/com/enumerator.h"
#include "platform/com/runtime.h"
#include "platform/dshow/mapper.h"
#include "platform/dshow/system_clock.h"

namespace qbx::dshow {
namespace {

using com::ComPtr;

// When set in the notify flags, queue_event drops every event and SetNotifyFlags empties the
// queue.
constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;

// Calls fn for each pin of a filter, in the filter's order, until it returns true.
void for_each_pin(IBaseFilter* filter, const std::function<bool(IPin*, PIN_DIRECTION)>& fn) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put())) || !pins) return;
  ComPtr<IPin> pin;
  ULONG got = 0;
  // The walk ends at the first Next that does not give exactly one pin.
  while (pins->Next(1, pin.put(), &got) == S_OK && got == 1) {
    PIN_DIRECTION dir = PINDIR_INPUT;
    // A pin whose direction cannot be read counts as an input.
    pin->QueryDirection(&dir);
    if (fn(pin.get(), dir)) break;
  }
}

IBaseFilter* owner_of(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  // The caller owns the reference QueryPinInfo added; callers here adopt it into a ComPtr.
  return info.pFilter;  // with a reference
}

// The filter at the other end of a pin's connection (with a reference), or null.
IBaseFilter* peer_filter(IPin* pin) {
  ComPtr<IPin> peer;
  if (pin->ConnectedTo(peer.put()) != S_OK || !peer) return nullptr;
  return owner_of(peer.get());
}

bool is_connected(IPin* pin) {
  ComPtr<IPin> peer;
  return pin->ConnectedTo(peer.put()) == S_OK && peer;
}

// Gives the object's IUnknown pointer for comparing identities only: its reference is dropped at
// once, so it stays valid only while the object lives. When the query fails the pointer given is
// returned as it is.
IUnknown* identity(IUnknown* object) {
  IUnknown* unk = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)))) return object;
  unk->Release();
  return unk;
}

using FilterList = com::ComEnumerator<IEnumFilters, IBaseFilter>;

}  // namespace

// The HRESULT pointer is not written.
FilterGraph::FilterGraph(LPUNKNOWN unk, HRESULT*) : CUnknown("FilterGraph", unk) {}

FilterGraph::~FilterGraph() {
  // Stops first, then removes from the back, so each filter is disconnected and released before
  // the graph's clock reference goes.
  Stop();
  while (!filters_.empty()) RemoveFilter(filters_.back().filter);
  if (clock_) clock_->Release();
}

CUnknown* FilterGraph::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  // Allocation failure becomes E_OUTOFMEMORY instead of an exception.
  auto* g = new (std::nothrow) FilterGraph(unk, phr);
  if (!g && phr) *phr = E_OUTOFMEMORY;
  return g;
}

HRESULT FilterGraph::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), object);
  if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), object);
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), object);
  // IDispatch and IPersist are answered by the interfaces derived from them, IMediaControl and
  // IMediaFilter.
  if (riid == IID_IDispatch) return GetInterface(static_cast<IMediaControl*>(this), object);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), object);
  if (riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), object);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), object);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), object);
  if (riid == IID_IPersist) return GetInterface(static_cast<IMediaFilter*>(this), object);
  if (riid == IID_IGraphConfig) return GetInterface(static_cast<IGraphConfig*>(this), object);
  if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), object);
  if (riid == IID_IBasicVideo) return GetInterface(static_cast<IBasicVideo*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// No type information is offered, so the count is 0.
HRESULT FilterGraph::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

// ---- building

bool FilterGraph::contains(IBaseFilter* filter) const {
  // Compares pointers only, with no identity query.
  for (const auto& e : filters_)
    if (e.filter == filter) return true;
  return false;
}

// Names are made unique by suffix: adding two filters named "Decoder" gives "Decoder" and then
// "Decoder 0001" with VFW_S_DUPLICATE_NAME, a third gets "Decoder 0002". A null or empty name
// becomes "Filter". Suffixes run up to 9999; past that the filter is refused.
HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  CAutoLock lock(&lock_);
  // The same filter cannot be added twice.
  if (contains(filter)) return E_INVALIDARG;
  std::u16string base = name && *name ? std::u16string(name) : std::u16string(u"Filter");
  std::u16string unique = base;
  HRESULT result = S_OK;
  for (int n = 1;; ++n) {
    bool taken = false;
    for (const auto& e : filters_) taken = taken || e.name == unique;
    if (!taken) break;
    char digits[16];
    std::snprintf(digits, sizeof digits, " %04d", n);
    unique = base;
    for (const char* d = digits; *d; ++d) unique.push_back(char16_t(*d));
    if (n > 9999) return VFW_E_DUPLICATE_NAME;
    result = VFW_S_DUPLICATE_NAME;
  }
  // The filter joins first: if it refuses, the graph keeps nothing of it and takes no reference.
  HRESULT hr = filter->JoinFilterGraph(self(), unique.c_str());
  if (FAILED(hr)) return hr;
  filter->AddRef();
  filters_.push_back(Entry{filter, unique});
  // A filter added after a clock was set gets that clock at once.
  if (clock_) filter->SetSyncSource(clock_);
  return result;
}

// Stops the filter when it is not stopped, disconnects both ends of each of its connections, takes
// away the clock and the graph, erases it from filters_ and only then drops the graph's reference.
HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  CAutoLock lock(&lock_);
  auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Entry& e) { return e.filter == filter; });
  if (it == filters_.end()) return VFW_E_NOT_FOUND;
  FILTER_STATE state = State_Stopped;
  filter->GetState(0, &state);
  if (state != State_Stopped) filter->Stop();
  // Removing a filter disconnects it: both ends of each of its connections.
  for_each_pin(filter, [](IPin* pin, PIN_DIRECTION) {
    ComPtr<IPin> peer;
    if (pin->ConnectedTo(peer.put()) == S_OK && peer) {
      peer->Disconnect();
      pin->Disconnect();
    }
    return false;
  });
  filter->SetSyncSource(nullptr);
  filter->JoinFilterGraph(nullptr, nullptr);
  filters_.erase(it);
  filter->Release();
  return S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** filters) {
  if (!filters) return E_POINTER;
  CAutoLock lock(&lock_);
  // The most recently added first, as Windows lists them.
  std::vector<IBaseFilter*> items;
  // A snapshot: filters added or removed later are not seen by the enumerator.
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) items.push_back(it->filter);
  *filters = FilterList::create(items);
  return *filters ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  CAutoLock lock(&lock_);
  for (const auto& e : filters_) {
    // An exact match of the whole name; the filter returned carries a new reference.
    if (e.name == name) {
      *filter = e.filter;
      e.filter->AddRef();
      return S_OK;
    }
  }
  *filter = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
  if (!out || !in) return E_POINTER;
  CAutoLock lock(&lock_);
  {
    auto a = ComPtr<IBaseFilter>::adopt(owner_of(out));
    auto b = ComPtr<IBaseFilter>::adopt(owner_of(in));
    // Both owners must be filters of this graph; their references are dropped at the end of this
    // block.
    if (!a || !b || !contains(a.get()) || !contains(b.get())) return VFW_E_NOT_IN_GRAPH;
  }
  PIN_DIRECTION dout = PINDIR_INPUT, din = PINDIR_OUTPUT;
  out->QueryDirection(&dout);
  in->QueryDirection(&din);
  // A direction that cannot be read counts as the wrong one, so the check fails.
  if (dout != PINDIR_OUTPUT || din != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return out->Connect(in, mt);
}

HRESULT FilterGraph::Reconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  CAutoLock lock(&lock_);
  // Only when stopped. Both ends are disconnected, then the output is connected again with no
  // fixed type, so the two pins negotiate afresh.
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IPin> peer;
  if (pin->ConnectedTo(peer.put()) != S_OK || !peer) return VFW_E_NOT_CONNECTED;
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  IPin* out = dir == PINDIR_OUTPUT ? pin : peer.get();
  IPin* in = dir == PINDIR_OUTPUT ? peer.get() : pin;
  out->Disconnect();
  in->Disconnect();
  return out->Connect(in, nullptr);
}

HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  CAutoLock lock(&lock_);
  // Only the given pin lets go; its peer keeps its side of the connection.
  return pin->Disconnect();
}

// Takes the filter's free pins. For each input that out connects to, tries each output into in,
// directly or through one more filter; when no output leads on, that input's connection is undone
// and the next input tried.
HRESULT FilterGraph::try_filter_between(IBaseFilter* filter, IPin* out, IPin* in, int depth) {
  std::vector<ComPtr<IPin>> inputs, outputs;
  for_each_pin(filter, [&](IPin* pin, PIN_DIRECTION dir) {
    if (is_connected(pin)) return false;
    pin->AddRef();
    (dir == PINDIR_INPUT ? inputs : outputs).push_back(ComPtr<IPin>::adopt(pin));
    return false;
  });
  HRESULT result = VFW_E_CANNOT_CONNECT;
  for (const auto& x : inputs) {
    if (FAILED(ConnectDirect(out, x.get(), nullptr))) continue;
    for (const auto& y : outputs) {
      // Depth grows by one here: from Connect's 0 only a depth of 1 follows, so at most two
      // filters stand between out and in.
      if (SUCCEEDED(ConnectDirect(y.get(), in, nullptr)) || SUCCEEDED(connect_through(y.get(), in, depth + 1))) {
        result = S_OK;
        break;
      }
    }
    if (result == S_OK) break;
    out->Disconnect();
    x->Disconnect();
  }
  return result;
}

HRESULT FilterGraph::connect_through(IPin* out, IPin* in, int depth) {
  // Depth is the number of filters already placed between the ends, so only 0 and 1 may add one
  // more.
  if (depth >= 2) return VFW_E_CANNOT_CONNECT;  // at most two filters in between
  // First the filters already in the graph.
  std::vector<ComPtr<IBaseFilter>> present;
  {
    auto from = ComPtr<IBaseFilter>::adopt(owner_of(out));
    auto to = ComPtr<IBaseFilter>::adopt(owner_of(in));
    // A snapshot with references, leaving out the owners of both ends: a deeper connect_through
    // may add and remove filters, which changes filters_ while it is being walked.
    for (const auto& e : filters_) {
      if (e.filter == from.get() || e.filter == to.get()) continue;
      e.filter->AddRef();
      present.push_back(ComPtr<IBaseFilter>::adopt(e.filter));
    }
  }
  HRESULT result = VFW_E_CANNOT_CONNECT;
  for (auto& f : present) {
    // After the first filter that fits, the rest are only released.
    if (result != S_OK && SUCCEEDED(try_filter_between(f.get(), out, in, depth))) result = S_OK;
    f.reset();
  }
  if (result == S_OK) return S_OK;

  // Then the registered filters above MERIT_DO_NOT_USE, by merit, that take a type of the
  // output pin.
  MatchRequest request;
  request.merit = MERIT_DO_NOT_USE + 1;
  request.input_needed = true;
  request.output_needed = true;
  ComPtr<IEnumMediaTypes> types;
  if (SUCCEEDED(out->EnumMediaTypes(types.put())) && types) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    while (types->Next(1, &mt, &got) == S_OK && got == 1) {
      // Only each offered type's major type and subtype are kept; the type block itself is freed
      // at once.
      request.input_types.emplace_back(mt->majortype, mt->subtype);
      DeleteMediaType(mt);
    }
  }
  // A candidate that cannot be created or added is skipped; one that was added but does not fit is
  // removed again, so no unused filter stays in the graph.
  for (const auto& candidate : match_filters(request)) {
    ComPtr<IBaseFilter> f;
    if (FAILED(CoCreateInstance(candidate.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.put_void())) || !f)
      continue;
    std::u16string name = qbx::base::utf8_to_utf16(candidate.name);
    if (FAILED(AddFilter(f.get(), name.c_str()))) continue;
    HRESULT hr = try_filter_between(f.get(), out, in, depth);
    if (FAILED(hr)) RemoveFilter(f.get());
    if (SUCCEEDED(hr)) return S_OK;
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Connect(IPin* out, IPin* in) {
  if (!out || !in) return E_POINTER;
  CAutoLock lock(&lock_);
  HRESULT hr = ConnectDirect(out, in, nullptr);
  if (SUCCEEDED(hr)) return S_OK;
  // These errors no filter in between could mend, so they are returned as they are; any other goes
  // to the search.
  if (hr == VFW_E_NOT_IN_GRAPH || hr == VFW_E_INVALID_DIRECTION || hr == VFW_E_ALREADY_CONNECTED) return hr;
  return connect_through(out, in, 0);
}

// ---- clock

REFERENCE_TIME FilterGraph::now() const {
  // The clock's time, or a monotonic time when there is no clock or it does not answer.
  REFERENCE_TIME t = 0;
  if (clock_ && SUCCEEDED(clock_->GetTime(&t))) return t;
  return monotonic_now();
}

// The clock of the first filter, in the order added, that exposes IReferenceClock, or else a new
// SystemClock. The AddRef before the query keeps the new clock alive until the query's own
// reference holds it. The local reference is released after SetSyncSource has taken its own.
HRESULT FilterGraph::SetDefaultSyncSource() {
  CAutoLock lock(&lock_);
  IReferenceClock* clock = nullptr;
  for (const auto& e : filters_) {
    if (SUCCEEDED(e.filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock))) && clock) break;
    clock = nullptr;
  }
  if (!clock) {
    HRESULT hr = S_OK;
    auto* system = new (std::nothrow) SystemClock(nullptr, &hr);
    if (!system) return E_OUTOFMEMORY;
    system->NonDelegatingAddRef();
    system->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
    system->NonDelegatingRelease();
  }
  HRESULT hr = SetSyncSource(clock);
  if (clock) clock->Release();
  return hr;
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* clock) {
  CAutoLock lock(&lock_);
  // Stream time is read on the old clock so that a running graph keeps it: at 4 s of stream time,
  // with the new clock at 100 s, start_time_ becomes 96 s.
  REFERENCE_TIME kept = stream_time();
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  // Set for a null clock too, so Run then picks no default: this is how a clock is removed.
  clock_chosen_ = true;
  if (state_ == State_Running) start_time_ = now() - kept;
  HRESULT result = S_OK;
  for (const auto& e : filters_) {
    HRESULT hr = e.filter->SetSyncSource(clock);
    // Every filter is given the clock; the first failure is the one returned.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  CAutoLock lock(&lock_);
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

HRESULT FilterGraph::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

// ---- state

std::vector<IBaseFilter*> FilterGraph::downstream_first() const {
  // Depth first along output connections, each filter put after all the filters its outputs lead
  // to in an acyclic graph, so that a filter changes state after those it delivers to. seen keeps
  // each filter to one place; peers outside the graph are not followed.
  std::vector<IBaseFilter*> order;
  std::set<IBaseFilter*> seen;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    if (!seen.insert(f).second) return;
    for_each_pin(f, [&](IPin* pin, PIN_DIRECTION dir) {
      if (dir != PINDIR_OUTPUT) return false;
      auto next = ComPtr<IBaseFilter>::adopt(peer_filter(pin));
      if (next && contains(next.get())) visit(next.get());
      return false;
    });
    order.push_back(f);
  };
  for (const auto& e : filters_) visit(e.filter);
  return order;
}

// A renderer has a connected input and either no output pin or the renderer flag; an unconnected
// renderer is not counted.
std::vector<IBaseFilter*> FilterGraph::renderers() const {
  std::vector<IBaseFilter*> out;
  for (const auto& e : filters_) {
    bool has_output = false, connected_input = false;
    for_each_pin(e.filter, [&](IPin* pin, PIN_DIRECTION dir) {
      if (dir == PINDIR_OUTPUT) has_output = true;
      else if (is_connected(pin)) connected_input = true;
      return false;
    });
    bool flagged = false;
    ComPtr<IAMFilterMiscFlags> flags;
    if (SUCCEEDED(e.filter->QueryInterface(IID_IAMFilterMiscFlags, flags.put_void())) && flags)
      flagged = (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
    if (connected_input && (!has_output || flagged)) out.push_back(e.filter);
  }
  return out;
}

// Each pointer returned carries a reference the caller releases. Output pins are asked before
// their filter; seekers are told apart by identity, so a source feeding two renderers is asked
// once. A filter that does not seek is walked further up, if it is in the graph.
std::vector<IMediaSeeking*> FilterGraph::seekers() const {
  std::vector<IMediaSeeking*> out;
  std::set<IUnknown*> found;
  std::set<IBaseFilter*> walked;
  // Up each stream from the renderers, to the first output pin (or its filter) that seeks.
  std::function<void(IBaseFilter*)> walk_up = [&](IBaseFilter* f) {
    if (!walked.insert(f).second) return;
    for_each_pin(f, [&](IPin* pin, PIN_DIRECTION dir) {
      if (dir != PINDIR_INPUT) return false;
      ComPtr<IPin> peer;
      if (pin->ConnectedTo(peer.put()) != S_OK || !peer) return false;
      IMediaSeeking* s = nullptr;
      auto up = ComPtr<IBaseFilter>::adopt(owner_of(peer.get()));
      if (FAILED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s))) || !s) {
        s = nullptr;
        if (up && FAILED(up->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)))) s = nullptr;
      }
      if (s) {
        if (found.insert(identity(s)).second) out.push_back(s);
        else s->Release();
      } else if (up && contains(up.get())) {
        walk_up(up.get());
      }
      return false;
    });
  };
  for (IBaseFilter* r : renderers()) walk_up(r);
  return out;
}

REFERENCE_TIME FilterGraph::stream_time() const {
  // Never negative while running, frozen at paused_at_ while paused, and 0 when stopped.
  if (state_ == State_Running) return std::max<REFERENCE_TIME>(0, now() - start_time_);
  if (state_ == State_Paused) return paused_at_;
  return 0;
}

void FilterGraph::reset_completion() {
  // The renderers counted now are the number of EC_COMPLETE notifications that must come before
  // one is queued.
  std::size_t count = renderers().size();
  std::lock_guard lock(events_mutex_);
  completed_.clear();
  complete_sent_ = false;
  renderer_count_ = count;
}

// From stopped: completion is reset, each seeker is moved to the stopped position when that
// differs from the segment's start, and stream time starts at 0. From running: stream time is
// frozen where it is. A filter failing Pause stops every filter and its error is returned.
HRESULT FilterGraph::pause_locked(bool) {
  if (state_ == State_Paused) return S_OK;
  if (state_ == State_Stopped) {
    reset_completion();
    // Stop keeps the position: the next run goes on from it.
    if (stopped_position_ != segment_start_) {
      for (IMediaSeeking* s : seekers()) {
        LONGLONG at = stopped_position_;
        s->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        s->Release();
      }
      segment_start_ = stopped_position_;
    }
    paused_at_ = 0;
  } else {
    paused_at_ = stream_time();
  }
  for (IBaseFilter* f : downstream_first()) {
    HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      for (IBaseFilter* g : downstream_first()) g->Stop();
      state_ = State_Stopped;
      return hr;
    }
  }
  state_ = State_Paused;
  for (const auto& e : filters_) {
    FILTER_STATE s;
    // A filter still changing state makes the answer S_FALSE.
    if (e.filter->GetState(0, &s) == VFW_S_STATE_INTERMEDIATE) return S_FALSE;
  }
  return S_OK;
}

// Returns the first failure without running the filters after it.
HRESULT FilterGraph::run_filters(REFERENCE_TIME start) {
  for (IBaseFilter* f : downstream_first()) {
    HRESULT hr = f->Run(start);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT FilterGraph::Pause() {
  CAutoLock lock(&lock_);
  return pause_locked(false);
}

HRESULT FilterGraph::Run() {
  CAutoLock lock(&lock_);
  if (state_ == State_Running) return S_OK;
  if (state_ == State_Stopped) {
    HRESULT hr = pause_locked(false);
    if (FAILED(hr)) return hr;
  }
  // The system clock is chosen at the first run, unless the application removed the clock.
  if (!clock_chosen_) SetDefaultSyncSource();
  // Stream time goes on from where it was paused: paused at 3 s with the clock at 50 s gives a
  // start time of 47 s.
  start_time_ = now() - paused_at_;
  HRESULT hr = run_filters(start_time_);
  if (FAILED(hr)) return hr;
  state_ = State_Running;
  // zelsms takes any non-zero Start as failure: once every filter runs, the answer is S_OK.
  return S_OK;
}

// The start time given is not used.
HRESULT FilterGraph::Run(REFERENCE_TIME) { return Run(); }

HRESULT FilterGraph::Stop() {
  CAutoLock lock(&lock_);
  if (state_ == State_Stopped) return S_OK;
  LONGLONG position = 0;
  // The position is read before the state changes, while stream time still runs; stopped_position_
  // keeps it for the next pause.
  GetCurrentPosition(&position);
  HRESULT result = S_OK;
  for (IBaseFilter* f : downstream_first()) {
    HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  state_ = State_Stopped;
  paused_at_ = 0;
  stopped_position_ = position;
  return result;
}

// Waits up to 5 s for the filters to settle after pausing, then stops whether or not they did.
HRESULT FilterGraph::StopWhenReady() {
  CAutoLock lock(&lock_);
  HRESULT hr = pause_locked(false);
  if (FAILED(hr)) return hr;
  FILTER_STATE s;
  GetState(DWORD(5000), &s);
  return Stop();
}

HRESULT FilterGraph::GetState(DWORD milliseconds, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  CAutoLock lock(&lock_);
  *state = state_;
  // Only a paused graph can be intermediate.
  if (state_ != State_Paused) return S_OK;
  // Intermediate until every renderer holds a sample or has ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds == INFINITE ? 0 : milliseconds);
  HRESULT result = S_OK;
  for (const auto& e : filters_) {
    DWORD left = INFINITE;
    if (milliseconds != INFINITE) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      left = rest.count() > 0 ? DWORD(rest.count()) : 0;
    }
    FILTER_STATE s;
    if (e.filter->GetState(left, &s) == VFW_S_STATE_INTERMEDIATE) result = VFW_S_STATE_INTERMEDIATE;
  }
  return result;
}

HRESULT FilterGraph::GetState(LONG timeout_ms, OAFilterState* state) {
  if (!state) return E_POINTER;
  FILTER_STATE s = State_Stopped;
  // A negative timeout waits without end.
  HRESULT hr = GetState(timeout_ms < 0 ? INFINITE : DWORD(timeout_ms), &s);
  *state = OAFilterState(s);
  return hr;
}

// ---- seeking

HRESULT FilterGraph::GetCapabilities(DWORD* capabilities) {
  // The bits every seeker shares; one that does not answer clears them all. Getting the current
  // position is always added, as the graph works it out itself. With no seekers the answer is
  // E_NOTIMPL and 0.
  if (!capabilities) return E_POINTER;
  CAutoLock lock(&lock_);
  auto list = seekers();
  if (list.empty()) {
    *capabilities = 0;
    return E_NOTIMPL;
  }
  DWORD all = ~DWORD(0);
  for (IMediaSeeking* s : list) {
    DWORD c = 0;
    if (SUCCEEDED(s->GetCapabilities(&c))) all &= c;
    else all = 0;
    s->Release();
  }
  *capabilities = all | AM_SEEKING_CanGetCurrentPos;
  return S_OK;
}

// The longest duration of the seekers that answer; the first answer sets the result, and a later
// success other than S_OK replaces it. Seekers of 10 s and 12 s, both S_OK, give 12 s. When none
// answers, *duration is left as it was.
HRESULT FilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  CAutoLock lock(&lock_);
  auto list = seekers();
  HRESULT result = E_NOTIMPL;
  LONGLONG longest = 0;
  for (IMediaSeeking* s : list) {
    LONGLONG d = 0;
    HRESULT hr = s->GetDuration(&d);
    if (SUCCEEDED(hr)) {
      if (FAILED(result) || d > longest) longest = d;
      if (FAILED(result) || hr != S_OK) result = hr;
    }
    s->Release();
  }
  if (SUCCEEDED(result)) *duration = longest;
  return result;
}

HRESULT FilterGraph::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  CAutoLock lock(&lock_);
  auto list = seekers();
  HRESULT result = E_NOTIMPL;
  // The first seeker that answers wins; with none the duration stands in.
  for (IMediaSeeking* s : list) {
    LONGLONG v = 0;
    if (FAILED(result) && SUCCEEDED(s->GetStopPosition(&v))) {
      *stop = v;
      result = S_OK;
    }
    s->Release();
  }
  if (FAILED(result)) return GetDuration(stop);
  return result;
}

// After the single EC_COMPLETE the stop position is reported. Otherwise a segment started at 20 s
// that has run 5 s gives 25 s, never past the stop.
HRESULT FilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  CAutoLock lock(&lock_);
  bool ended;
  {
    std::lock_guard events(events_mutex_);
    ended = complete_sent_;
  }
  LONGLONG stop = 0;
  bool have_stop = SUCCEEDED(GetStopPosition(&stop));
  if (ended && have_stop) {
    *current = stop;
    return S_OK;
  }
  LONGLONG pos = state_ == State_Stopped ? stopped_position_ : segment_start_ + stream_time();
  if (have_stop && pos > stop) pos = stop;
  *current = pos;
  return S_OK;
}

HRESULT FilterGraph::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  CAutoLock lock(&lock_);
  // Incremental positioning is refused; relative positioning counts from the current position, and
  // the target never goes below 0: 10 s back from 4 s gives 0.
  DWORD bits = current_flags & AM_SEEKING_PositioningBitsMask;
  if (bits && !current) return E_POINTER;
  if ((stop_flags & AM_SEEKING_PositioningBitsMask) && !stop) return E_POINTER;
  if (bits == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
  auto list = seekers();
  if (list.empty()) return E_NOTIMPL;
  bool moving = bits != AM_SEEKING_NoPositioning;
  LONGLONG target = 0;
  if (moving) {
    LONGLONG here = 0;
    if (bits == AM_SEEKING_RelativePositioning) GetCurrentPosition(&here);
    target = std::max<LONGLONG>(0, bits == AM_SEEKING_RelativePositioning ? here + *current : *current);
  }
  // While running the filters are paused, not the graph's state, and run again once every seeker
  // has moved.
  bool was_running = state_ == State_Running;
  // The streams stand still while the sources flush and start their new segment.
  if (moving && was_running)
    for (IBaseFilter* f : downstream_first()) f->Pause();
  HRESULT result = S_OK;
  for (IMediaSeeking* s : list) {
    LONGLONG at = target;
    // Each seeker is moved absolutely, with the caller's other flags kept; ReturnTime is taken off
    // both, as the graph fills in both times itself below.
    HRESULT hr = s->SetPositions(moving ? &at : nullptr,
                                 moving ? (AM_SEEKING_AbsolutePositioning | (current_flags & ~AM_SEEKING_PositioningBitsMask &
                                                                             ~AM_SEEKING_ReturnTime))
                                        : AM_SEEKING_NoPositioning,
                                 stop, stop_flags & ~AM_SEEKING_ReturnTime);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    s->Release();
  }
  if (moving) {
    // A new segment: its stream time starts again from 0.
    segment_start_ = target;
    // A move starts a new segment at the target: stream time from 0, completion counted afresh,
    // and a running graph runs again from now.
    stopped_position_ = target;
    paused_at_ = 0;
    reset_completion();
    if (was_running) {
      start_time_ = now();
      HRESULT hr = run_filters(start_time_);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    if (current_flags & AM_SEEKING_ReturnTime) *current = target;
  }
  if ((stop_flags & AM_SEEKING_ReturnTime) && stop) GetStopPosition(stop);
  return result;
}

HRESULT FilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  HRESULT hr = S_OK;
  if (current) hr = GetCurrentPosition(current);
  if (stop && SUCCEEDED(hr)) hr = GetStopPosition(stop);
  return hr;
}

HRESULT FilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  // The earliest position is always 0, the latest the duration.
  if (earliest) *earliest = 0;
  if (latest) return GetDuration(latest);
  return S_OK;
}

HRESULT FilterGraph::SetRate(double rate) {
  // A rate of 0 is refused; every seeker is given the rate and the first failure returned.
  if (rate == 0.0) return E_INVALIDARG;
  CAutoLock lock(&lock_);
  auto list = seekers();
  if (list.empty()) return E_NOTIMPL;
  HRESULT result = S_OK;
  for (IMediaSeeking* s : list) {
    HRESULT hr = s->SetRate(rate);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    s->Release();
  }
  return result;
}

HRESULT FilterGraph::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  CAutoLock lock(&lock_);
  auto list = seekers();
  *rate = 1.0;
  if (!list.empty()) list.front()->GetRate(rate);
  for (IMediaSeeking* s : list) s->Release();
  return S_OK;
}

HRESULT FilterGraph::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}

// ---- events

void FilterGraph::queue_event(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Called with events_mutex_ held. Setting the handle tells those waiting on GetEventHandle; the
  // notify wakes GetEvent and WaitForCompletion.
  if (notify_flags_ & AM_MEDIAEVENT_NONOTIFY) return;
  events_.push_back(QueuedEvent{code, param1, param2});
  events_handle_.Set();
  events_cv_.notify_all();
}

HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard lock(events_mutex_);
  // Each sender, told by param2, counts once; the event is queued once the count reaches the
  // renderers counted at the last reset, so with none counted the first end sends it. With default
  // handling cancelled, every EC_COMPLETE is queued as it comes.
  if (code == EC_COMPLETE && !no_default_.count(EC_COMPLETE)) {
    // One EC_COMPLETE, after the last renderer's end.
    completed_.insert(param2);
    if (!complete_sent_ && completed_.size() >= renderer_count_) {
      complete_sent_ = true;
      queue_event(EC_COMPLETE, param1, 0);
    }
    return S_OK;
  }
  queue_event(code, param1, param2);
  return S_OK;
}

HRESULT FilterGraph::GetEventHandle(OAEVENT* event) {
  if (!event) return E_POINTER;
  *event = reinterpret_cast<OAEVENT>(static_cast<HANDLE>(&events_handle_));
  return S_OK;
}

// A negative timeout waits without end; a timeout leaves zeros and gives E_ABORT. The handle is
// reset once the queue is empty.
HRESULT FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout_ms) {
  if (!code || !param1 || !param2) return E_POINTER;
  std::unique_lock lock(events_mutex_);
  auto ready = [&] { return !events_.empty(); };
  if (timeout_ms < 0) events_cv_.wait(lock, ready);
  else events_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  if (events_.empty()) {
    *code = 0;
    *param1 = *param2 = 0;
    return E_ABORT;
  }
  QueuedEvent e = events_.front();
  events_.pop_front();
  if (events_.empty()) events_handle_.Reset();
  *code = e.code;
  *param1 = e.param1;
  *param2 = e.param2;
  return S_OK;
}

// Only while running. lock_ is let go before waiting; the first EC_COMPLETE, error abort or user
// abort is taken out of the queue and the others stay.
HRESULT FilterGraph::WaitForCompletion(LONG timeout_ms, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  {
    CAutoLock lock(&lock_);
    if (state_ != State_Running) return VFW_E_WRONG_STATE;
  }
  std::unique_lock lock(events_mutex_);
  auto terminal = [&] {
    return std::find_if(events_.begin(), events_.end(), [](const QueuedEvent& e) {
      return e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT;
    });
  };
  auto ready = [&] { return terminal() != events_.end(); };
  if (timeout_ms < 0) events_cv_.wait(lock, ready);
  else events_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
  auto it = terminal();
  if (it == events_.end()) return E_ABORT;
  *code = it->code;
  events_.erase(it);
  if (events_.empty()) events_handle_.Reset();
  return S_OK;
}

HRESULT FilterGraph::CancelDefaultHandling(LONG code) {
  std::lock_guard lock(events_mutex_);
  // Only EC_COMPLETE's handling in Notify looks at this set.
  no_default_.insert(code);
  return S_OK;
}

HRESULT FilterGraph::RestoreDefaultHandling(LONG code) {
  std::lock_guard lock(events_mutex_);
  no_default_.erase(code);
  return S_OK;
}

HRESULT FilterGraph::SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance_data) {
  // Kept for the application; no window system posts here.
  std::lock_guard lock(events_mutex_);
  // Kept only: nothing here reads these back.
  notify_window_ = window;
  notify_message_ = message;
  notify_data_ = instance_data;
  return S_OK;
}

HRESULT FilterGraph::SetNotifyFlags(LONG flags) {
  std::lock_guard lock(events_mutex_);
  notify_flags_ = flags;
  // Turning notification off also drops the events already queued.
  if (flags & AM_MEDIAEVENT_NONOTIFY) {
    events_.clear();
    events_handle_.Reset();
  }
  return S_OK;
}

HRESULT FilterGraph::GetNotifyFlags(LONG* flags) {
  if (!flags) return E_POINTER;
  std::lock_guard lock(events_mutex_);
  *flags = notify_flags_;
  return S_OK;
}

HRESULT FilterGraph::EnumCacheFilter(IEnumFilters** filters) {
  if (!filters) return E_POINTER;
  *filters = FilterList::create(std::vector<IBaseFilter*>{});
  return *filters ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraph::GetStartTime(REFERENCE_TIME* start) {
  if (!start) return E_POINTER;
  CAutoLock lock(&lock_);
  *start = start_time_;
  return S_OK;
}

}  // namespace qbx::dshow
