/*
 * Declares the DirectShow records with the byte layouts Windows gives them on 64-bit, with
 * static_asserts pinning sizes and offsets, together with the time units, wave format tags, and
 * seeking, allocator and filter flags the filters share. The DIB helpers compute a picture's byte
 * size from its BITMAPINFOHEADER, and HEADER reaches that header inside a VIDEOINFOHEADER block.
 * PIN_INFO and FILTER_INFO carry pointers that come with a reference for the receiver.
 */
#pragma once
// The records of DirectShow media types, with Windows' layouts (64-bit).
#include <cstddef>

#include "platform/com/unknown.h"

using REFTIME = double;  // seconds

constexpr LONGLONG UNITS = 10000000;  // 100 ns units in a second
constexpr LONGLONG MILLISECONDS = 1000;
// The largest positive LONGLONG, so no REFERENCE_TIME can exceed it.
constexpr LONGLONG MAX_TIME = 0x7FFFFFFFFFFFFFFF;

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // from CoTaskMemAlloc
};
// The layout works out as majortype at 0, subtype at 16, the two BOOLs at 32 and 36, lSampleSize
// at 40 and formattype at 44. Padding then brings pUnk up to 64, cbFormat sits at 72, and padding
// brings pbFormat up to 80, for 88 bytes in all.
static_assert(sizeof(AM_MEDIA_TYPE) == 88);
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44);
static_assert(offsetof(AM_MEDIA_TYPE, pbFormat) == 80);

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
// The two 16-byte RECTs, the two DWORDs and the 8-byte AvgTimePerFrame fill 48 bytes, so bmiHeader
// starts at 48 and its 40 bytes bring the total to 88.
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
// This record holds the same 40 bytes as VIDEOINFOHEADER before its header, plus six more DWORDs
// (48 + 24 = 72), so bmiHeader sits at 72 and the whole is 112 bytes.
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

#pragma pack(push, 1)
// Natural alignment would pad these 18 bytes to 20. Packing keeps the size at 18, so the
// WAVEFORMATEXTENSIBLE fields start right at byte 18.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// WAVEFORMATEX followed by the sample layout: the bits that hold sound in each sample's
// container (wBitsPerSample), the speakers, and the format (a tag's GUID) in SubFormat.
#pragma pack(push, 1)
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  WORD wValidBitsPerSample;
  DWORD dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
// The layout is 18 bytes of Format, then wValidBitsPerSample at 18, dwChannelMask at 20 and
// SubFormat at 24, for 40 bytes. kWaveExtensibleExtra therefore comes out as 22.
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
// What cbSize says follows WAVEFORMATEX in WAVEFORMATEXTENSIBLE.
constexpr WORD kWaveExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr WORD WAVE_FORMAT_MPEG = 0x50;
constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x55;

// The DIB size of a picture: rows padded to 32 bits.
constexpr DWORD WIDTHBYTES(DWORD bits) { return ((bits + 31) & ~DWORD(31)) / 8; }
// Example: a width of 33 at 24 bits per pixel is 792 bits. (792 + 31) & ~31 gives 800 bits, which
// is 100 bytes per row.
constexpr DWORD DIBWIDTHBYTES(const BITMAPINFOHEADER& bi) { return WIDTHBYTES(DWORD(bi.biWidth) * bi.biBitCount); }
constexpr DWORD DIBSIZE(const BITMAPINFOHEADER& bi) {
  // The height is taken as an absolute value, so top-down pictures (negative biHeight) size the
  // same as bottom-up ones.
  return DIBWIDTHBYTES(bi) * DWORD(bi.biHeight < 0 ? -bi.biHeight : bi.biHeight);
}
// This only fits a VIDEOINFOHEADER block, where the header is at offset 48. In a VIDEOINFOHEADER2
// block the header is at 72.
inline BITMAPINFOHEADER* HEADER(void* videoinfo) { return &static_cast<VIDEOINFOHEADER*>(videoinfo)->bmiHeader; }

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

enum FILTER_STATE : DWORD { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION : DWORD { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

struct IBaseFilter;
struct IFilterGraph;

struct PIN_INFO {
  IBaseFilter* pFilter;  // with a reference
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // with a reference
};

enum QualityMessageType : DWORD { Famine = 0, Flood = 1 };
struct Quality {
  QualityMessageType Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

// IMediaSeeking capabilities and positioning flags.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
// Capability bits are combined with OR into the DWORD that CheckCapabilities and GetCapabilities
// work with.
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;
constexpr DWORD AM_SEEKING_CanDoSegments = 0x80;
constexpr DWORD AM_SEEKING_Source = 0x100;
constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
// The positioning values form a two-bit field read through AM_SEEKING_PositioningBitsMask.
// SeekToKeyFrame and the flags after it are single bits above that field.
constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
constexpr DWORD AM_SEEKING_ReturnTime = 0x8;
constexpr DWORD AM_SEEKING_Segment = 0x10;
constexpr DWORD AM_SEEKING_NoFlush = 0x20;

// IMemAllocator::GetBuffer flags.
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
constexpr DWORD AM_GBF_NOWAIT = 4;
constexpr DWORD AM_GBF_NODDSURFACELOCK = 8;

// IAMFilterMiscFlags.
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

// IFilterMapper2::EnumMatchingFilters.
struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};
