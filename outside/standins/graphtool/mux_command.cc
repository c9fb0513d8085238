// graphtool mux: files -> zelmux -> OUT.mpg.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "mux_config.h"
#include "outside/standins/graphtool/commands.h"
#include "outside/standins/graphtool/graph_parts.h"
#include "outside/standins/graphtool/pes_split.h"
#include "platform/com/com.h"
#include "platform/dshow/dshow.h"

namespace graphtool {

namespace {

// Upper bound on WaitForCompletion, converted to milliseconds (600000) below.
constexpr auto kRunLimit = std::chrono::minutes(10);

// A PES packet around one sample, with its PTS when it has a time.
std::vector<uint8_t> as_pes(uint8_t stream, const uint8_t* p, size_t n, int64_t pts90) {
  // The bytes are the start code prefix, the stream id, two length bytes filled in at the end, and
  // three header bytes. Without a time, the header declares no PTS and zero bytes of header data.
  std::vector<uint8_t> b = {0x00, 0x00, 0x01, stream, 0, 0, 0x81, 0x00, 0x00};
  // A time of 0 counts as no time, because read_samples maps a missing PTS to 0.
  if (pts90 > 0) {
    // A PTS has 33 bits, so higher bits are dropped.
    const uint64_t s = static_cast<uint64_t>(pts90) & ((uint64_t{1} << 33) - 1);
    // Sets the PTS-present flag and declares five bytes of header data for the PTS.
    b[7] = 0x80;
    b[8] = 5;
    // The 33 bits are split 3/15/15, and each part is followed by a marker bit of 1. For pts90 =
    // 90000 the bytes come out as 21 00 05 BF 21.
    b.push_back(static_cast<uint8_t>(0x21 | (s >> 29 & 0x0E)));
    b.push_back(static_cast<uint8_t>(s >> 22));
    b.push_back(static_cast<uint8_t>((s >> 14 & 0xFE) | 1));
    b.push_back(static_cast<uint8_t>(s >> 7));
    b.push_back(static_cast<uint8_t>((s << 1 & 0xFE) | 1));
  }
  b.insert(b.end(), p, p + n);
  // The length field counts everything after the six-byte prefix, including the optional header.
  const size_t len = b.size() - 6;
  const size_t field = len > 0xFFFF ? 0 : len;  // 0: runs to the end of the sample
  // The length is stored big-endian.
  b[4] = static_cast<uint8_t>(field >> 8);
  b[5] = static_cast<uint8_t>(field);
  return b;
}

// The first stream of a media file as samples; false when it cannot be read.
bool read_samples(const std::string& path, bool pes, uint8_t stream, std::vector<Sample>* out) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(ctx, nullptr) < 0 || ctx->nb_streams < 1) {
    avformat_close_input(&ctx);
    return false;
  }
  // Only stream 0 is read; its time base converts packet PTS to 90 kHz ticks.
  const AVRational tb = ctx->streams[0]->time_base;
  AVPacket* pkt = av_packet_alloc();
  // Reading ends at end of file or on any read error. Either way the function reports success with
  // whatever samples it collected.
  while (pkt && av_read_frame(ctx, pkt) >= 0) {
    if (pkt->stream_index == 0 && pkt->size > 0) {
      // A missing PTS becomes 0, which both as_pes and the untimed branch below treat as no time.
      const int64_t t90 = pkt->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pkt->pts, tb, AVRational{1, 90000});
      Sample s;
      if (pes) {
        s.data = as_pes(stream, pkt->data, static_cast<size_t>(pkt->size), t90);
      } else {
        s.data.assign(pkt->data, pkt->data + pkt->size);
        // The +8 rounds up, so converting back to 90 kHz gives the same count: 3003 ticks become
        // 333667, and 333667 × 9 / 1000 truncates to 3003.
        if (t90 > 0) s.time = (t90 * 1000 + 8) / 9;  // 100 ns, back to the same 90 kHz count
      }
      out->push_back(std::move(s));
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ctx);
  return true;
}

// The whole file is read into memory, and each PES packet found becomes one untimed sample.
bool read_subtitles(const std::string& path, std::vector<Sample>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const Span& s : split_pes(b.data(), b.size())) {
    Sample sample;
    sample.data.assign(b.begin() + static_cast<long>(s.offset), b.begin() + static_cast<long>(s.offset + s.size));
    out->push_back(std::move(sample));
  }
  return true;
}

// The media type carries only the major type and subtype, with no format block.
CMediaType type_of(const GUID& major, const GUID& sub) {
  CMediaType mt(&major);
  mt.SetSubtype(&sub);
  return mt;
}

// A pin found here holds a reference the caller must release; null means the filter has no pin by
// that name.
IPin* find_pin(IBaseFilter* f, const char16_t* name) {
  IPin* pin = nullptr;
  return SUCCEEDED(f->FindPin(name, &pin)) ? pin : nullptr;
}

}  // namespace

int mux_command(const std::vector<std::string>& args) {
  std::optional<DWORD> packet_size;
  bool pes = false;
  std::vector<std::string> files;
  // Any argument that is not a known option is taken as a file. This includes a trailing
  // --packet-size with no value after it.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--pes") {
      pes = true;
    } else if (args[i] == "--packet-size" && i + 1 < args.size()) {
      // A value that is not numeric parses as 0.
      packet_size = static_cast<DWORD>(std::strtoul(args[++i].c_str(), nullptr, 10));
    } else {
      files.push_back(args[i]);
    }
  }
  // Two to four positionals are allowed: VIDEO OUT, VIDEO AUDIO OUT, or VIDEO AUDIO SUBS OUT. A
  // "-" in the audio place skips audio but keeps the subtitle position.
  if (files.size() < 2 || files.size() > 4) {
    std::fprintf(stderr, "mux: VIDEO [AUDIO|-] [SUBS] OUT.mpg\n");
    return 1;
  }
  const std::string out_path = files.back();
  const std::string audio_path = files.size() >= 3 && files[1] != "-" ? files[1] : "";
  const std::string subs_path = files.size() == 4 ? files[2] : "";

  av_log_set_level(AV_LOG_ERROR);
  std::vector<Sample> video, audio, subs;
  // 0xE0 and 0xC0 are the MPEG stream ids for the first video and audio stream; they reach the
  // output only with --pes.
  if (!read_samples(files[0], pes, 0xE0, &video)) {
    std::fprintf(stderr, "mux: cannot read %s\n", files[0].c_str());
    return 1;
  }
  if (!audio_path.empty() && !read_samples(audio_path, pes, 0xC0, &audio)) {
    std::fprintf(stderr, "mux: cannot read %s\n", audio_path.c_str());
    return 1;
  }
  if (!subs_path.empty() && !read_subtitles(subs_path, &subs)) {
    std::fprintf(stderr, "mux: cannot read %s\n", subs_path.c_str());
    return 1;
  }

  CoInitialize(nullptr);
  IBaseFilter* mux = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ZelMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&mux));
  print_call("CoCreateInstance", hr);
  if (FAILED(hr)) return 2;
  // The packet size is set before any pin is connected. It is skipped without a message when the
  // filter does not expose MuxConfig.
  if (packet_size) {
    MuxConfig* config = nullptr;
    if (SUCCEEDED(mux->QueryInterface(IID_MuxConfig, reinterpret_cast<void**>(&config)))) {
      print_call("SetPacketSize", config->SetPacketSize(*packet_size));
      config->Release();
    }
  }

  struct Input {
    const char16_t* pin;
    CMediaType type;
    std::vector<Sample>* samples;
  };
  // With --pes, both video and audio pins get the PES major type; the subtitle pin always gets
  // GUID_NULL for both parts of its type.
  const GUID& vmajor = pes ? MEDIATYPE_MPEG2_PES : MEDIATYPE_Video;
  const GUID& amajor = pes ? MEDIATYPE_MPEG2_PES : MEDIATYPE_Audio;
  // Each pin name serves both as the source filter's name in the graph and as the name looked up
  // on the mux.
  std::vector<Input> inputs = {{u"Video In", type_of(vmajor, MEDIASUBTYPE_MPEG2_VIDEO), &video}};
  if (!audio_path.empty()) inputs.push_back({u"Audio In", type_of(amajor, MEDIASUBTYPE_MPEG2_AUDIO), &audio});
  if (!subs_path.empty()) inputs.push_back({u"Subtitles In", type_of(GUID_NULL, GUID_NULL), &subs});

  IGraphBuilder* graph = nullptr;
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                        reinterpret_cast<void**>(&graph));
  print_call("CoCreateInstance", hr);
  if (FAILED(hr)) {
    mux->Release();
    return 2;
  }
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));

  int rc = 0;
  // Only failures are printed. Later steps still run after a failure, but rc = 2 skips the run.
  auto check = [&](const char* name, HRESULT r) {
    if (FAILED(r)) {
      print_call(name, r);
      rc = 2;
    }
  };
  check("AddFilter", graph->AddFilter(mux, u"Tarnwick Marlox MPEG2 Muxer"));
  std::vector<ListSource*> sources;
  for (Input& in : inputs) {
    // make_filter returns a filter holding one reference, released at the end. The samples are
    // moved out of the local vectors.
    ListSource* src = make_filter<ListSource>(in.type, std::move(*in.samples));
    sources.push_back(src);
    check("AddFilter", graph->AddFilter(src, in.pin));
    IPin* pin = find_pin(mux, in.pin);
    check("ConnectDirect", pin ? graph->ConnectDirect(src->pin(), pin, nullptr) : E_FAIL);
    if (pin) pin->Release();
  }
  PackRecorder* rec = make_filter<PackRecorder>();
  check("AddFilter", graph->AddFilter(rec, u"Writer"));
  IPin* out = find_pin(mux, u"MPEG2 PS");
  CMediaType program = type_of(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM);
  // The output connection is offered as a program stream with no format block.
  program.SetFormatType(&FORMAT_None);
  check("ConnectDirect", out ? graph->ConnectDirect(out, rec->GetPin(0), &program) : E_FAIL);
  if (out) out->Release();

  // The graph runs only if every add and connect succeeded and both control interfaces were
  // obtained.
  if (rc == 0 && control && events) {
    print_call("Run", control->Run());
    LONG code = 0;
    // Anything other than S_OK, such as a timeout, marks the command as failed. The event code is
    // printed either way.
    hr = events->WaitForCompletion(static_cast<LONG>(std::chrono::milliseconds(kRunLimit).count()), &code);
    print_call("WaitForCompletion", hr, std::to_string(code));
    if (hr != S_OK) rc = 2;
    // The graph is stopped before the recorder is read, so no further packs arrive while they are
    // copied.
    print_call("Stop", control->Stop());
    const std::vector<uint8_t> bytes = rec->bytes();
    std::ofstream file(out_path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) rc = 2;
    // Each rendered sample is one pack, so the recorder's sample count is the pack count.
    print_call("packs", S_OK, std::to_string(rec->samples()));
  }

  if (events) events->Release();
  if (control) control->Release();
  graph->Release();  // removes and disconnects every filter
  // These release the references make_filter and CoCreateInstance handed out, after the graph has
  // let go of its own.
  rec->Release();
  for (ListSource* s : sources) s->Release();
  mux->Release();
  CoUninitialize();
  return rc;
}

}  // namespace graphtool
