#pragma once
// The engine's box of static helpers: traces, paths, files and folders, media
// information by extension, durations, starting a helper program, dates.
//
// Built twice: the search tool's variant (QBX_UTILITY_DURATIONS) computes durations,
// the UI engine's answers that no duration is known.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml/xml_item.h"
#include "platform/base/file_time.h"
#include "platform/sys/registry.h"

namespace qbx::common {

// SplitPath modes.
enum : int {
  kSplitFileName = 1,      // name with extension
  kSplitFolder = 2,        // folder, without the trailing "/"
  kSplitExtension = 3,     // extension without the dot, upper-cased
  kSplitBaseName = 4,      // name without extension
  kSplitMountPoint = 5,    // the mount point holding the path, ending in "/"
  kSplitCutAtLast = 6,     // the path cut at its last "/" (unchanged without one)
};

constexpr int kWaitForever = -1;

class CUtility {
 public:
  // Traces reach the debugger output only when QBX_TRACE=1.
  static void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // 1 when the path exists and is a folder.
  static int IsDirectory(const std::string& path);
  // 1 when the path is a folder we can write; else the result of creating it (1 / 0).
  static int EnsureDirectoryExists(const std::string& path);
  // 1 when the path is a regular file that opens for reading.
  static int CanOpenFile(const std::string& path);

  // out, or null for an unknown mode (out untouched then).
  static std::string* SplitPath(std::string* out, std::string_view path, int mode);
  // 1, or 0 for an unknown mode (out emptied).
  static int SplitPathToString(std::string& out, std::string_view path, int mode);

  // Size (0 for folders) and last-write time shifted to local time; each output only
  // when given. 0 when the path is empty or cannot be read.
  static int GetFileSizeAndTime(const std::string& path, std::int64_t* size,
                                std::int64_t* local_file_time);

  // Registry helpers. A string of another type, or longer than buffer_chars UTF-16
  // units with its terminator, fails; so does an empty one. A trailing "/" is removed
  // unless the value is "/".
  static int GetRegistryString(HKEY root, const std::string& key_path, const std::string& value_name,
                               std::string& out, std::size_t buffer_chars);
  // Opens the key for writing, or creates it; writes the number as REG_DWORD. 1 / 0.
  static int SetRegistryDword(HKEY root, const std::string& key_path, const std::string& value_name,
                              DWORD value);
  // Creates the key when it is missing; 1 when a REG_DWORD was read into *out.
  static int GetRegistryDword(HKEY root, const std::string& key_path, const std::string& value_name,
                              DWORD* out);

  // Copies every non-folder entry of source matching pattern into target, overwriting,
  // and makes each copy writable. Always 1.
  static int CopyFolderFiles(const std::string& source, const std::string& target,
                             std::string_view pattern);
  // Deletes every non-folder entry of folder matching pattern. Always 1.
  static int DeleteFolderFiles(const std::string& folder, std::string_view pattern);

  // Tag fields of the item by its PATH's extension, with defaults for what is missing.
  static void GetMediaInfo(CXMLItem& item);
  static void GetMP3Info(CXMLItem& item);
  static void GetWMAInfo(CXMLItem& item);
  static void GetJPEGInfo(CXMLItem& item);

  // "HH:MM:SS" from the first and last pack clocks of an MPEG program stream; 1 when
  // a duration was computed (search tool only).
  static int ExtractMPEGDuration(const std::string& path, std::string& text);
  // Whole seconds of the media; 1 when found (search tool only).
  static int ExtractDurationWMP(const std::string& path, long& seconds);
  // "HH:MM:SS" with whole hours, else "MM:SS"; 1 when found (search tool only).
  static int ExtractDurationWMP(const std::string& path, std::string& text);
  // Always 0: no picture size is known.
  static int ExtractMovieSizeWMP(const std::string& path, int& width, int& height);

  // Starts program with args (no shell) in folder (empty: ours), waits up to timeout_ms
  // (kWaitForever: no limit). Non-zero when the process was started.
  static int RunAndWait(const std::string& program, const std::vector<std::string>& args,
                        const std::string& folder, int timeout_ms);

  // The user's short date and 24-hour time; out untouched before 1971.
  static void FormatDateTime(const base::SystemTime& time, std::string& out);
};

}  // namespace qbx::common
