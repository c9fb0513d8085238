// Speed of the filter roles, in the shapes the transcoder builds:
//   filters_bench decode FILE.avi   the decode graph (File Source, AVI splitter, decoders,
//                                   YV12 and PCM grabbers, null renderers), no clock;
//                                   prints "frames N" (video samples) and "audio_bytes N";
//   filters_bench encode RAW OUT    the raw 720x576 I420 frames of RAW, read from the file
//                                   as ffmpeg's raw reader reads them, at 25 per second
//                                   with their 48 kHz stereo PCM through the push sources
//                                   into the MPEG encoder (PAL DVD), the program stream to
//                                   OUT; prints "frames N";
//   filters_bench frames FILE N     writes N moving frames raw (I420), for both sides.
// Prints "seconds N.NNN". The registry of QBX_REGISTRY must hold both servers.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qbx_codecs.h"
#include "platform/com/runtime.h"
#include "platform/dshow/ffmpeg/sources.h"
#include "testkit/graph_pins.h"

using namespace qbx::codecs;
using Clock = std::chrono::steady_clock;

namespace {

// Shared by add and connect; main must create it before either is called.
IGraphBuilder* graph = nullptr;

IBaseFilter* add(REFCLSID clsid, const char16_t* name) {
  IBaseFilter* f = nullptr;
  // Any filter that cannot be created ends the process with status 1, so callers never get a null
  // filter.
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)))) {
    std::fprintf(stderr, "cannot create a filter\n");
    std::exit(1);
  }
  graph->AddFilter(f, name);
  return f;
}

IPin* pin(IBaseFilter* f, PIN_DIRECTION dir, const GUID& major = GUID_NULL, int skip = 0) {
  // The encoder's two inputs are told apart below with skip 0 and skip 1.
  return qbx::testkit::find_pin(f, dir, major, skip);
}

void connect(IPin* out, IPin* in) {
  // A pin that was not found arrives as null and, like a failed Connect, ends the process, so
  // later code can take every link as made.
  if (!out || !in || FAILED(graph->Connect(out, in))) {
    std::fprintf(stderr, "cannot connect\n");
    std::exit(1);
  }
}

IBaseFilter* grabber_for(const GUID& major, const GUID& sub, const char16_t* name) {
  // The accepted type is set before the grabber is connected, so Connect from the splitter has to
  // reach that subtype, YV12 or PCM, through whatever decoders it inserts.
  IBaseFilter* g = add(CLSID_QbxSampleGrabber, name);
  IGrabberCallbacks* cb = nullptr;
  g->QueryInterface(IID_IGrabberCallbacks, reinterpret_cast<void**>(&cb));
  AM_MEDIA_TYPE mt{};
  mt.majortype = major;
  mt.subtype = sub;
  cb->SetAcceptedMediaType(&mt);
  cb->Release();
  return g;
}

constexpr int kWidth = 720, kHeight = 576;
// 720 x 576 gives 414,720 luma bytes, 103,680 bytes per chroma plane and 622,080 bytes a picture,
// 12 bits per pixel.
constexpr int kLuma = kWidth * kHeight, kChroma = kLuma / 4, kPicture = kLuma + 2 * kChroma;

// A cycle of 25 moving pictures: Y, then U, then V (I420).
std::vector<std::vector<BYTE>> make_pictures() {
  // Twenty-five pictures are one second at 25 per second; frames mode repeats them in a cycle.
  std::vector<std::vector<BYTE>> out(25, std::vector<BYTE>(kPicture));
  for (int i = 0; i < 25; ++i) {
    BYTE* p = out[size_t(i)].data();
    // Luma shifts with i in both x and y, so every picture of the cycle differs from the one
    // before and the encoder sees motion.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) p[y * kWidth + x] = BYTE((x + 4 * i) ^ (y + 2 * i));
    for (int y = 0; y < kHeight / 2; ++y)
      for (int x = 0; x < kWidth / 2; ++x) {
        // U sits right after luma and V after U, the I420 order; chroma rows are kWidth / 2 bytes.
        // For i = 1 and x = 10 the U byte is 14.
        p[kLuma + y * kWidth / 2 + x] = BYTE(x + 4 * i);
        p[kLuma + kChroma + y * kWidth / 2 + x] = BYTE(y + 4 * i);
      }
  }
  return out;
}

struct FileCloser {
  // Closes the raw input on every return path of the encode branch.
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The next I420 frame of the raw file into a YV12 sample (the V plane before the U
// plane), each plane read straight into its place; false at the file's end.
bool read_frame(std::FILE* raw, BYTE* p) {
  // Y goes to offset 0, the file's U plane to kLuma + kChroma and its V plane to kLuma, which
  // turns I420 into YV12; a short read of any plane stops the chain and the partial frame is
  // dropped.
  return std::fread(p, 1, kLuma, raw) == size_t(kLuma) &&
         std::fread(p + kLuma + kChroma, 1, kChroma, raw) == size_t(kChroma) &&
         std::fread(p + kLuma, 1, kChroma, raw) == size_t(kChroma);
}

// Set only in encode mode before the graph runs; decode never sets it, so write_out writes nothing
// there.
FILE* out_file = nullptr;
// Writes each encoder output sample's filled bytes to OUT in arrival order, building the program
// stream; S_OK lets the grabber pass the sample on.
HRESULT write_out(IMediaSample* s, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void*) {
  BYTE* p = nullptr;
  s->GetPointer(&p);
  if (out_file) std::fwrite(p, 1, size_t(s->GetActualDataLength()), out_file);
  return S_OK;
}

// Filled by the decode grabbers' callbacks and printed only after WaitForCompletion returns.
int64_t video_samples = 0, audio_bytes = 0;
// Counts samples, not bytes, so the figure is video frames.
HRESULT count_video(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void*) {
  ++video_samples;
  return S_OK;
}
HRESULT count_audio(IMediaSample* s, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void*) {
  audio_bytes += s->GetActualDataLength();
  return S_OK;
}

void set_callback(IBaseFilter* grabber, GrabberSampleCallback callback) {
  IGrabberCallbacks* cb = nullptr;
  grabber->QueryInterface(IID_IGrabberCallbacks, reinterpret_cast<void**>(&cb));
  // The context pointer is null, since these callbacks use only globals.
  cb->SetSampleCallback(callback, nullptr);
  cb->Release();
}

}  // namespace

int main(int argc, char** argv) {
  // Every mode needs a mode word and at least one argument; the exact count is checked per mode
  // below.
  if (argc < 3) {
    std::fprintf(stderr, "usage: filters_bench decode FILE | encode RAW OUT | frames FILE N\n");
    return 2;
  }
  if (std::strcmp(argv[1], "frames") == 0) {
    // Frames mode needs no graph, so it runs and returns before any COM object is created.
    if (argc != 4) return 2;
    auto pictures = make_pictures();
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    // N is parsed with atoi, so a non-number writes an empty file; frame i takes picture i % 25,
    // so frame 30 repeats picture 5.
    for (int i = 0; i < std::atoi(argv[3]); ++i) std::fwrite(pictures[size_t(i % 25)].data(), 1, kPicture, f);
    return std::fclose(f) == 0 ? 0 : 1;
  }
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  IMediaControl* control = nullptr;
  IMediaEventEx* events = nullptr;
  IMediaFilter* filter = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
  graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter));
  // Any mode word other than "decode" runs the encode branch.
  const bool decode = std::strcmp(argv[1], "decode") == 0;
  LONG code = 0;
  Clock::time_point start;
  if (decode) {
    IBaseFilter* source = add(qbx::dshow::av::CLSID_AsyncReader, u"Source File Reader");
    IFileSourceFilter* fs = nullptr;
    source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
    std::string path = argv[2];
    // Each byte of the path becomes one char16_t unit.
    std::u16string name(path.begin(), path.end());
    if (FAILED(fs->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), nullptr))) return 1;
    IBaseFilter* splitter = add(qbx::dshow::av::CLSID_AviSplitter, u"AVI Splitter");
    connect(pin(source, PINDIR_OUTPUT), pin(splitter, PINDIR_INPUT));
    IBaseFilter* vg = grabber_for(MEDIATYPE_Video, MEDIASUBTYPE_YV12, u"Video Grabber");
    IBaseFilter* ag = grabber_for(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, u"Audio Grabber");
    set_callback(vg, count_video);
    set_callback(ag, count_audio);
    // The splitter's video and audio outputs are picked by major type; Connect supplies the
    // decoders between each output and its grabber.
    connect(pin(splitter, PINDIR_OUTPUT, MEDIATYPE_Video), pin(vg, PINDIR_INPUT));
    connect(pin(splitter, PINDIR_OUTPUT, MEDIATYPE_Audio), pin(ag, PINDIR_INPUT));
    connect(pin(vg, PINDIR_OUTPUT), pin(add(CLSID_NullRenderer, u"Video Null Renderer"), PINDIR_INPUT));
    connect(pin(ag, PINDIR_OUTPUT), pin(add(CLSID_NullRenderer, u"Audio Null Renderer"), PINDIR_INPUT));
    // With no reference clock the renderers drop nothing and wait for no presentation time, so the
    // graph runs as fast as the filters can go.
    filter->SetSyncSource(nullptr);
    // Taken after the graph is built, so only the run is timed.
    start = Clock::now();
    control->Run();
    // Blocks until the graph reports completion or an error; the code decides the exit status at
    // the end.
    events->WaitForCompletion(INFINITE, &code);
    std::printf("frames %lld\naudio_bytes %lld\n", static_cast<long long>(video_samples),
                static_cast<long long>(audio_bytes));
  } else {
    // Encode needs exactly RAW and OUT.
    if (argc != 4) return 2;
    File raw(std::fopen(argv[2], "rb"));
    if (!raw) return 1;
    // Unbuffered: each plane is one read into the sample, as ffmpeg reads a whole frame.
    std::setvbuf(raw.get(), nullptr, _IONBF, 0);
    out_file = std::fopen(argv[3], "wb");
    if (!out_file) return 1;
    IBaseFilter* encoder = add(CLSID_MpegEncoder, u"Main Concept Mpeg Encoder");
    IMCMpegVideoEncoder* vs = nullptr;
    encoder->QueryInterface(IID_IMCMpegVideoEncoder, reinterpret_cast<void**>(&vs));
    vs->LoadDefaults(0, 1);
    vs->Release();
    IBaseFilter* vsrc = add(CLSID_VideoPushSource, u"Video Push Source");
    IBaseFilter* asrc = add(CLSID_AudioPushSource, u"Audio Push Source");
    IPushPinControl* vpush = nullptr;
    IPushPinControl* apush = nullptr;
    IPin* vout = pin(vsrc, PINDIR_OUTPUT);
    IPin* aout = pin(asrc, PINDIR_OUTPUT);
    vout->QueryInterface(IID_IVideoPushPin, reinterpret_cast<void**>(&vpush));
    aout->QueryInterface(IID_IAudioPushPin, reinterpret_cast<void**>(&apush));
    CMediaType vt(&MEDIATYPE_Video);
    vt.SetSubtype(&MEDIASUBTYPE_YV12);
    vt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(vt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(vih, 0, sizeof *vih);
    // In 100-nanosecond units: 400,000 is 40 ms, that is 25 frames a second.
    vih->AvgTimePerFrame = 400000;
    // biSizeImage is kPicture, the same size each video Deliver below passes.
    vih->bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 12, 0x32315659 /* YV12 */, kPicture, 0, 0, 0, 0};
    vpush->SetMediaType(&vt);
    CMediaType at(&MEDIATYPE_Audio);
    at.SetSubtype(&MEDIASUBTYPE_PCM);
    at.SetFormatType(&FORMAT_WaveFormatEx);
    // 2 channels of 16 bits at 48,000 Hz: block align 2 x 2 = 4 bytes, and 48,000 x 4 = 192,000
    // bytes a second.
    WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    at.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
    apush->SetMediaType(&at);
    // Video goes to the encoder's first input and audio to its second, the order the skip values
    // select.
    connect(vout, pin(encoder, PINDIR_INPUT, GUID_NULL, 0));
    connect(aout, pin(encoder, PINDIR_INPUT, GUID_NULL, 1));
    IBaseFilter* g = grabber_for(GUID_NULL, GUID_NULL, u"Encoder Grabber");
    IGrabberCallbacks* cb = nullptr;
    g->QueryInterface(IID_IGrabberCallbacks, reinterpret_cast<void**>(&cb));
    cb->SetSampleCallback(write_out, nullptr);
    connect(pin(encoder, PINDIR_OUTPUT), pin(g, PINDIR_INPUT));
    connect(pin(g, PINDIR_OUTPUT), pin(add(CLSID_EncoderNullRenderer, u"Encoder Null Renderer"), PINDIR_INPUT));
    IMemAllocator* alloc = nullptr;
    CreateMemoryAllocator(&alloc);
    // Two buffers of kPicture bytes serve both video and audio samples; GetBuffer waits when both
    // are out, so the loop can run at most two samples ahead of the graph.
    ALLOCATOR_PROPERTIES want{2, kPicture, 1, 0}, got{};
    alloc->SetProperties(&want, &got);
    alloc->Commit();
    // The clock starts after the allocator is committed; it covers reading RAW, encoding and
    // writing OUT.
    start = Clock::now();
    control->Run();
    long long frames = 0;
    for (;;) {
      IMediaSample* s = nullptr;
      alloc->GetBuffer(&s, nullptr, nullptr, 0);
      BYTE* p = nullptr;
      s->GetPointer(&p);
      // At the file's end the sample just taken is handed back unused and nothing more is sent.
      if (!read_frame(raw.get(), p)) {
        s->Release();
        break;
      }
      ++frames;
      vpush->Deliver(s, kPicture);
      s->Release();
      alloc->GetBuffer(&s, nullptr, nullptr, 0);
      s->GetPointer(&p);
      // 48,000 / 25 = 1,920 stereo frames of 4 bytes, 7,680 bytes of silence, so each video frame
      // gets exactly 40 ms of audio.
      std::memset(p, 0, 1920 * 4);
      apush->Deliver(s, 1920 * 4);
      s->Release();
    }
    // Ending both streams lets the encoder finish the program stream and the graph reach
    // completion; without it WaitForCompletion would never return.
    vpush->SignalStop();
    apush->SignalStop();
    events->WaitForCompletion(INFINITE, &code);
    // Closed only after completion, so every sample write_out received is in the file.
    std::fclose(out_file);
    std::printf("frames %lld\n", frames);
  }
  // Measured before Stop, so tearing the graph down is not timed.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  control->Stop();
  std::printf("seconds %.3f\n", seconds);
  // Any outcome but normal completion gives exit status 1.
  return code == EC_COMPLETE ? 0 : 1;
}
