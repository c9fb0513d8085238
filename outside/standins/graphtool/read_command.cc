// graphtool read: a split recording through zelFRead into a file (a file per picture
// span at plus or minus 8), with the reader's events and calls printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader_control.h"
#include "outside/standins/graphtool/commands.h"
#include "outside/standins/graphtool/graph_parts.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/com/persist.h"
#include "platform/com/property_pages.h"
#include "platform/com/stream.h"

namespace graphtool {

namespace {

// Class of the reader filter created by this command.
inline constexpr CLSID CLSID_ZelFileReader = qbx::com::guid("{EFD90BC0-5648-11D4-98B2-00A0C9EE6FD9}");
// Deadline for waiting on the first fill and then on the end event.
constexpr auto kRunLimit = std::chrono::minutes(10);
// Bytes requested per SyncRead in pull mode (64 KiB).
constexpr LONG kPullChunk = 65536;

// Enough of a graph for the reader to post its events to; each is printed as it comes.
class PrintingGraph final : public IFilterGraph, public IMediaEventSink {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // Both IUnknown and IFilterGraph resolve to the IFilterGraph base. The comma expression stores
    // the pointer, then returns S_OK.
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) return *object = static_cast<IFilterGraph*>(this), S_OK;
    if (riid == IID_IMediaEventSink) return *object = static_cast<IMediaEventSink*>(this), S_OK;
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The reference counts are fixed because the object lives on read_command's stack and is never
  // freed through Release. It must stay joined only while it is in scope.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Graph-building calls are refused; the reader only needs Notify.
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
  // Notify can come from the reader's own threads. Printing and ended_ share the mutex, and the
  // flush keeps each event line in order with the printed calls.
  HRESULT Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("EVENT %ld 0x%08X 0x%08X\n", static_cast<long>(code), static_cast<unsigned>(p1),
                static_cast<unsigned>(p2));
    std::fflush(stdout);
    // Only EC_ERRORABORT marks the end that read_command's wait loops watch for.
    if (code == EC_ERRORABORT) ended_ = true;
    return S_OK;
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  bool ended_ = false;
};

bool write_file(const std::string& path, const uint8_t* data, size_t n) {
  // The file is truncated first; the result reflects the stream state after the write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  return static_cast<bool>(out);
}

std::string hex_bytes(const uint8_t* p, DWORD n) {
  std::string s;
  char b[4];
  for (DWORD i = 0; i < n; ++i) {
    // Two uppercase hex digits per byte. The 4-byte buffer holds them plus the terminator.
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// One call on the reader; false when it failed.
bool reader_call(IBaseFilter* filter, ReaderControl* control, const std::string& call) {
  // A call is split at the first '='. Without one, the whole text is the name and the argument is
  // empty.
  const size_t eq = call.find('=');
  const std::string name = call.substr(0, eq);
  const std::string arg = eq == std::string::npos ? "" : call.substr(eq + 1);
  // Unknown names keep E_NOTIMPL, so they print as failed calls.
  HRESULT hr = E_NOTIMPL;
  std::string value;
  if (name == "LoadFile") {
    hr = control->LoadFile(qbx::base::utf8_to_utf16(arg).c_str());
  } else if (name == "GetFileName") {
    // The zeroed buffer ensures a terminator is present for the conversion.
    char16_t buffer[260] = {};
    hr = control->GetFileName(buffer);
    value = qbx::base::utf16_to_utf8(buffer);
  } else if (name == "GetSizeMB") {
    DWORD mb = 0;
    hr = control->GetSizeMB(&mb);
    value = std::to_string(mb);
  } else if (name == "SeekKB") {
    hr = control->SeekKB(std::strtoll(arg.c_str(), nullptr, 10));
  } else if (name == "SignalReader") {
    hr = control->SignalReader(0);
  } else if (name == "ResetReader") {
    hr = control->ResetReader();
  } else if (name == "IsReading" || name == "GetPositionKB" || name == "IsOpen" || name == "IsAvailable" ||
             name == "GetStreamKind" || name == "GetFollowFlag") {
    // These getters return their value directly rather than an HRESULT, so the call is printed
    // with S_OK.
    LONG v = name == "IsReading"       ? control->IsReading()
             : name == "GetPositionKB" ? control->GetPositionKB()
             : name == "IsOpen"        ? control->IsOpen()
             : name == "IsAvailable"   ? control->IsAvailable()
             : name == "GetStreamKind" ? control->GetStreamKind()
                                       : control->GetFollowFlag();
    hr = S_OK;
    value = std::to_string(v);
  } else if (name == "Get" || name == "QuerySupported") {
    IKsPropertySet* props = nullptr;
    hr = filter->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props));
    if (SUCCEEDED(hr)) {
      // Property ids are given in decimal and are always queried under the GUID_NULL set.
      const DWORD id = static_cast<DWORD>(std::strtoul(arg.c_str(), nullptr, 10));
      if (name == "Get") {
        uint8_t data[8] = {};
        DWORD returned = 0;
        hr = props->Get(GUID_NULL, id, data, sizeof data, nullptr, 0, &returned);
        // Only the byte count the filter reports is printed, up to the 8-byte buffer.
        value = hex_bytes(data, returned);
      } else {
        DWORD support = 0;
        hr = props->QuerySupported(GUID_NULL, id, &support);
        value = std::to_string(support);
      }
      props->Release();
    }
  } else if (name == "GetPages") {
    ISpecifyPropertyPages* spp = nullptr;
    hr = filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spp));
    if (SUCCEEDED(hr)) {
      CAUUID pages{};
      hr = spp->GetPages(&pages);
      // The loop stops at the first failure; the page array is freed either way.
      for (ULONG i = 0; SUCCEEDED(hr) && i < pages.cElems; ++i)
        value += (i ? " " : "") + qbx::com::guid_to_string(pages.pElems[i]);
      CoTaskMemFree(pages.pElems);
      spp->Release();
    }
  } else if (name == "Save" || name == "Load") {
    IPersistStream* persist = nullptr;
    IStream* stream = nullptr;
    hr = filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
    // The memory stream frees its memory when released.
    if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(hr) && name == "Save") {
      hr = persist->Save(stream, TRUE);
      STATSTG stat{};
      LARGE_INTEGER zero{};
      // After Save the stream sits at its end. Stat gives the size, and the seek rewinds so the
      // bytes can be read back.
      stream->Stat(&stat, STATFLAG_NONAME);
      stream->Seek(zero, STREAM_SEEK_SET, nullptr);
      std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
      ULONG got = 0;
      stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
      // The file is written only when Save succeeded; the printed value is the number of bytes
      // read back.
      if (SUCCEEDED(hr) && !write_file(arg, bytes.data(), got)) hr = E_FAIL;
      value = std::to_string(got);
    } else if (SUCCEEDED(hr)) {
      // For Load, the file's bytes go into the stream, which is rewound before the filter reads
      // it. A missing file gives an empty stream.
      std::ifstream in(arg, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LARGE_INTEGER zero{};
      stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
      stream->Seek(zero, STREAM_SEEK_SET, nullptr);
      hr = persist->Load(stream);
    }
    if (stream) stream->Release();
    if (persist) persist->Release();
  }
  // Every call is printed, whether it succeeded or failed.
  print_call(name.c_str(), hr, value);
  return SUCCEEDED(hr);
}

// Pull mode: the whole length in SyncRead chunks.
bool pull_all(IBaseFilter* filter, const std::string& out_path) {
  IPin* pin = nullptr;
  IAsyncReader* pull = nullptr;
  // The pull interface comes from the reader's pin named "Output".
  HRESULT hr = filter->FindPin(u"Output", &pin);
  if (SUCCEEDED(hr)) hr = pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&pull));
  if (pin) pin->Release();
  if (FAILED(hr)) {
    print_call("IAsyncReader", hr);
    return false;
  }
  LONGLONG total = 0, available = 0;
  hr = pull->Length(&total, &available);
  print_call("Length", hr, std::to_string(total) + " " + std::to_string(available));
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> chunk(kPullChunk);
  // Reading goes up to the available length, not the total. With available = 150000, the chunks
  // are 65536, 65536 and 18928 bytes.
  for (LONGLONG at = 0; SUCCEEDED(hr) && at < available; at += kPullChunk) {
    const LONG n = static_cast<LONG>(std::min<LONGLONG>(kPullChunk, available - at));
    hr = pull->SyncRead(at, n, chunk.data());
    // Only chunks read with S_OK are written to the file.
    if (hr == S_OK) out.write(reinterpret_cast<const char*>(chunk.data()), n);
  }
  print_call("SyncRead", hr);
  pull->Release();
  return SUCCEEDED(hr) && static_cast<bool>(out);
}

}  // namespace

int read_command(const std::vector<std::string>& args) {
  double rate = 1.0;
  // A negative value means no seek was asked for.
  double seek_seconds = -1;
  bool pull = false;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--rate" && i + 1 < args.size()) {
      rate = std::strtod(args[++i].c_str(), nullptr);
    } else if (args[i] == "--seek" && i + 1 < args.size()) {
      seek_seconds = std::strtod(args[++i].c_str(), nullptr);
    } else if (args[i] == "--pull") {
      pull = true;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() < 2) {
    std::fprintf(stderr, "read: [--rate 8|-8] [--seek S] [--pull] REC OUT [CALL...]\n");
    return 1;
  }
  const std::string rec_path = rest[0];
  const std::string out_path = rest[1];

  CoInitialize(nullptr);
  IBaseFilter* reader = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ZelFileReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&reader));
  print_call("CoCreateInstance", hr);
  if (FAILED(hr)) return 2;
  PrintingGraph graph;
  // Joining the printing graph gives the reader a place to post its events.
  reader->JoinFilterGraph(&graph, u"reader");
  ReaderControl* control = nullptr;
  reader->QueryInterface(IID_ReaderControl, reinterpret_cast<void**>(&control));

  // LoadFile always comes first, then the calls in the order given. A failing call sets rc = 2,
  // but the rest still run.
  int rc = reader_call(reader, control, "LoadFile=" + rec_path) ? 0 : 2;
  for (size_t i = 2; i < rest.size(); ++i)
    if (!reader_call(reader, control, rest[i])) rc = 2;

  if (rc == 0 && pull) {
    if (!pull_all(reader, out_path)) rc = 2;
  } else if (rc == 0) {
    // The recorder is in no graph; the two pins are connected directly and disconnected by hand
    // below.
    PackRecorder* rec = make_filter<PackRecorder>();
    IPin* out = nullptr;
    reader->FindPin(u"Output", &out);
    hr = out ? out->Connect(rec->GetPin(0), nullptr) : E_FAIL;
    print_call("Connect", hr);
    IMediaSeeking* seeking = nullptr;
    reader->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    if (SUCCEEDED(hr) && seeking) {
      // Without a seek, the rate goes in before the pin thread starts: a fill made at the
      // normal rate would otherwise reach the recorder as one span of many pictures. With
      // one, the first fill must open the recording at its start, and the seek's flush
      // drops that fill.
      const bool rate_first = rate != 1.0 && seek_seconds < 0;
      if (rate_first) print_call("SetRate", seeking->SetRate(rate));
      // The recorder leaves the stopped state before the reader starts delivering to it.
      rec->Pause();
      print_call("Pause", reader->Pause());
      // The first fill opens the recording afresh; a seek counts from then on.
      const auto end = std::chrono::steady_clock::now() + kRunLimit;
      if (seek_seconds >= 0) {
        // HaveCurrentSample turns true once the first fill has reached the recorder. The wait also
        // ends on an abort event or at the deadline.
        while (!rec->HaveCurrentSample() && !graph.ended() && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (rate != 1.0 && !rate_first) print_call("SetRate", seeking->SetRate(rate));
      if (seek_seconds >= 0) {
        // Seconds become 100 ns units: 2.5 s gives 25000000.
        LONGLONG at = static_cast<LONGLONG>(seek_seconds * 10000000.0);
        print_call("SetPositions", seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr,
                                                         AM_SEEKING_NoPositioning));
      }
      // The recorder runs before the reader, matching the order of the pauses.
      rec->Run(0);
      print_call("Run", reader->Run(0));
      // The reader runs until it posts EC_ERRORABORT; without that event within the limit, the
      // command fails.
      while (!graph.ended() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!graph.ended()) rc = 2;
      rec->Stop();
      print_call("Stop", reader->Stop());
      const std::vector<uint8_t> bytes = rec->bytes();
      // Only exactly 8 or -8 splits the output. Sample sizes 100 and 250 give OUT.0000 with bytes
      // 0 to 99 and OUT.0001 with bytes 100 to 349.
      if (rate == 8.0 || rate == -8.0) {
        // Each sample is one picture span.
        size_t at = 0;
        int n = 0;
        for (long size : rec->sample_sizes()) {
          char name[32];
          std::snprintf(name, sizeof name, ".%04d", n++);
          if (!write_file(out_path + name, bytes.data() + at, static_cast<size_t>(size))) rc = 2;
          at += static_cast<size_t>(size);
        }
        print_call("spans", S_OK, std::to_string(n));
      } else if (!write_file(out_path, bytes.data(), bytes.size())) {
        rc = 2;
      }
    } else {
      rc = 2;
    }
    if (seeking) seeking->Release();
    if (out) {
      // Both ends are disconnected here because no graph does it.
      out->Disconnect();
      out->Release();
    }
    rec->GetPin(0)->Disconnect();
    rec->Release();
  }

  if (control) control->Release();
  // The reader leaves the graph before PrintingGraph goes out of scope at the end of this
  // function.
  reader->JoinFilterGraph(nullptr, nullptr);
  reader->Release();
  CoUninitialize();
  return rc;
}

}  // namespace graphtool
