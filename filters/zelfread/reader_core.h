#pragma once
// What the reader filter does for its control interface, its persistence and its
// properties, apart from the filter graph: the engine, the kind of the loaded file and
// the stream type it gives, the writer link and the value kept for the writer's
// application.
#include <mutex>
#include <optional>

#include "filters/zelfread/part_file_reader.h"
#include "filters/zelfread/reader_record.h"
#include "platform/base/win_types.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace zelfread {

inline constexpr GUID kMediaTypeStream = qbx::com::guid("{E436EB83-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID kMediaTypeAudio = qbx::com::guid("{73647561-0000-0010-8000-00AA00389B71}");
inline constexpr GUID kMediaTypeVideo = qbx::com::guid("{73646976-0000-0010-8000-00AA00389B71}");
inline constexpr GUID kSubtypeMpeg1System = qbx::com::guid("{E436EB84-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID kSubtypeMpeg2Program = qbx::com::guid("{E06D8022-DB46-11CF-B4D1-00805F6CBBEA}");
inline constexpr GUID kSubtypeAvi = qbx::com::guid("{E436EB88-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID kSubtypeMpeg2Audio = qbx::com::guid("{E06D802B-DB46-11CF-B4D1-00805F6CBBEA}");

constexpr HRESULT kLoadBadPackHeader = static_cast<HRESULT>(0x8004025D);
constexpr HRESULT kLoadUnrecognised = static_cast<HRESULT>(0x80040275);
constexpr DWORD kKeptAtCreation = 100;
constexpr std::size_t kFileNameChars = 260;

struct StreamType {
  GUID major;
  GUID subtype;
  ULONG sample_size;
  bool fixed_size;
  bool temporal_compression;
};

// The type a kind is offered as; nothing for kinds that cannot be played.
std::optional<StreamType> stream_type_for_kind(int kind);

class ReaderCore {
 public:
  ReaderCore(ReaderOwner* owner, std::uint32_t use_index_file, ReaderClock& clock = system_reader_clock());
  ~ReaderCore();
  ReaderCore(const ReaderCore&) = delete;
  ReaderCore& operator=(const ReaderCore&) = delete;

  PartFileReader& engine() { return engine_; }

  // LoadFile: S_OK, HRESULT_FROM_WIN32 of the open's error, or the kind's failure.
  HRESULT load_file(LPCWSTR name);
  HRESULT get_file_name(LPWSTR buffer260);
  DWORD size_mb();
  LONG position_ms();
  LONG is_reading() { return engine_.recognised() ? 1 : 0; }
  // By the loaded kind, else by the type the pin offers.
  LONG stream_kind();
  // Holds a reference on the writer while it is linked.
  HRESULT set_follow_value(ULONG_PTR value);
  LONG follow_flag() { return engine_.live() ? 1 : 0; }
  HRESULT signal_reader();
  void seek_kb(LONGLONG kilobytes);

  int kind() const { return kind_; }
  // The type the pin offers: set by a successful load only.
  std::optional<StreamType> stream_type();

  void save_record(std::uint8_t* out);
  // A record that cannot be decoded changes nothing (false).
  bool load_record(const std::uint8_t* in);
  DWORD kept() const { return kept_; }
  void set_kept(DWORD value) { kept_ = value; }

  std::mutex& reader_lock() { return reader_lock_; }

 private:
  PartFileReader engine_;
  std::mutex reader_lock_;
  std::mutex type_lock_;
  int kind_ = kKindNone;
  std::optional<StreamType> type_;
  DWORD kept_ = kKeptAtCreation;
};

}  // namespace zelfread
