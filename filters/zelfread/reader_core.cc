/*
 * Wraps PartFileReader for the filter side. load_file opens a recording, detects its kind and maps
 * that to the stream type offered, and the other methods convert names, sizes, positions and seeks
 * between the reader and the interface's types. type_lock_ guards kind_ and type_, and
 * reader_lock_ orders the name, wake-up and seek calls. The writer link from set_follow_value is
 * reference-counted and released when replaced and in the destructor.
 */
#include "filters/zelfread/reader_core.h"

#include <algorithm>

#include "filters/zelfread/recording_files.h"
#include "platform/base/text.h"

namespace zelfread {

namespace {

constexpr ULONG kProgramSampleSize = 131072;
constexpr const char* kDefaultName = "C:\\zelQuib.mpg";

}  // namespace

// kKindNone, kKindPackUnknown and any other unlisted kind give nullopt.
std::optional<StreamType> stream_type_for_kind(int kind) {
  switch (kind) {
    case kKindMpeg1System:
    case kKindAnalogRadio: return StreamType{kMediaTypeStream, kSubtypeMpeg1System, 1, true, true};
    // A transport stream is offered as a program stream.
    case kKindMpeg2Program:
    case kKindTransport: return StreamType{kMediaTypeStream, kSubtypeMpeg2Program, kProgramSampleSize, true, false};
    case kKindRiff: return StreamType{kMediaTypeStream, kSubtypeAvi, 1, true, true};
    case kKindDvbRadio: return StreamType{kMediaTypeAudio, kSubtypeMpeg2Audio, 1, true, false};
    default: return std::nullopt;
  }
}

ReaderCore::ReaderCore(ReaderOwner* owner, std::uint32_t use_index_file, ReaderClock& clock)
    : engine_(kDefaultName, owner, use_index_file, clock) {}

ReaderCore::~ReaderCore() {
  if (TimeShiftWriter* old = engine_.SetWriter(nullptr)) old->Release();
}

HRESULT ReaderCore::load_file(LPCWSTR name) {
  if (!name) return E_POINTER;
  std::u16string_view wide(name);
  const std::string utf8 = qbx::base::utf16_to_utf8(wide);
  // The length limit applies to the UTF-8 bytes, not the UTF-16 characters.
  if (utf8.size() > kMaxNameBytes) return HRESULT_FROM_WIN32(kErrorFilenameTooLong);
  const std::uint32_t error = engine_.Open(utf8);
  if (error != 0) return HRESULT_FROM_WIN32(static_cast<long>(error));
  const int kind = engine_.DetectKind();
  std::lock_guard<std::mutex> lock(type_lock_);
  kind_ = kind;
  // kind_ is stored even when the recording is unrecognised, while type_ keeps its earlier value
  // on both failure returns.
  if (kind == kKindNone) return kLoadUnrecognised;
  const std::optional<StreamType> type = stream_type_for_kind(kind);
  if (!type) return kLoadBadPackHeader;
  type_ = type;
  return S_OK;
}

std::optional<StreamType> ReaderCore::stream_type() {
  std::lock_guard<std::mutex> lock(type_lock_);
  return type_;
}

HRESULT ReaderCore::get_file_name(LPWSTR buffer260) {
  if (!buffer260) return E_POINTER;
  std::lock_guard<std::mutex> lock(reader_lock_);
  std::u16string wide = qbx::base::utf8_to_utf16(engine_.main_name());
  // Cut to kFileNameChars - 1 characters so the terminator fits in the caller's buffer.
  if (wide.size() > kFileNameChars - 1) wide.resize(kFileNameChars - 1);
  std::copy(wide.begin(), wide.end(), buffer260);
  buffer260[wide.size()] = 0;
  return S_OK;
}

DWORD ReaderCore::size_mb() { return static_cast<DWORD>(std::max<std::int64_t>(engine_.AvailableSize(), 0) / kMiB); }

LONG ReaderCore::position_ms() {
  const double rate = engine_.ByteRate();
  if (!(rate > 0)) return 0;
  // Example: read_end 2000000 at 500000 bytes per second gives 4000 ms.
  return static_cast<LONG>(static_cast<double>(engine_.read_end()) / rate * 1000.0);
}

LONG ReaderCore::stream_kind() {
  std::lock_guard<std::mutex> lock(type_lock_);
  // Radio kinds are checked before the type, because analog radio shares the MPEG-1 system
  // subtype.
  if (kind_ == kKindDvbRadio) return 4;
  if (kind_ == kKindAnalogRadio) return 5;
  if (!type_) return 0;
  if (type_->subtype == kSubtypeMpeg1System) return 1;
  if (type_->subtype == kSubtypeMpeg2Program) return 2;
  if (type_->subtype == kSubtypeAvi) return 3;
  return 0;
}

HRESULT ReaderCore::set_follow_value(ULONG_PTR value) {
  // The value is taken as a writer pointer. The new writer is AddRef'd before it is linked, and
  // the one given back is Released.
  auto* writer = reinterpret_cast<TimeShiftWriter*>(value);
  if (writer) writer->AddRef();
  if (TimeShiftWriter* old = engine_.SetWriter(writer)) old->Release();
  return S_OK;
}

HRESULT ReaderCore::signal_reader() {
  std::lock_guard<std::mutex> lock(reader_lock_);
  engine_.SignalWakeUp();
  return S_OK;
}

void ReaderCore::seek_kb(LONGLONG kilobytes) {
  std::lock_guard<std::mutex> lock(reader_lock_);
  // Clamped so the multiplication by 1024 cannot overflow, and negative sizes seek to 0.
  const LONGLONG bounded = std::clamp<LONGLONG>(kilobytes, 0, INT64_MAX / 1024);
  engine_.SeekTo(bounded * 1024);
}

void ReaderCore::save_record(std::uint8_t* out) {
  record_format::Record r;
  r.name = qbx::base::utf8_to_utf16(engine_.main_name());
  r.reading = static_cast<std::uint32_t>(is_reading());
  r.kept = kept_;
  record_format::encode(r, out);
}

bool ReaderCore::load_record(const std::uint8_t* in) {
  const std::optional<record_format::Record> r = record_format::decode(in);
  if (!r) return false;
  // The result of load_file is not checked, so true means only that the record decoded.
  load_file(r->name.c_str());
  kept_ = r->kept;
  return true;
}

}  // namespace zelfread
