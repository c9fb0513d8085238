/*
 * Small file, path, process and time helpers of CUtility, built on POSIX calls and
 * std::filesystem; most return 1 on success and 0 on failure. SplitPath does all path splitting,
 * and SplitPathToString wraps it. CopyFolderFiles and DeleteFolderFiles share matching_files,
 * which lists the non-folder entries whose name matches a wildcard. Both make each file writable
 * by its owner.
 */
#include "common/utility/utility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "platform/base/debug_log.h"
#include "platform/base/wildcard.h"
#include "platform/share/mount_table.h"
#include "platform/sys/process.h"
#include "platform/sys/unique_fd.h"

namespace qbx::common {
namespace fs = std::filesystem;
namespace {

// The text after the last '/', or the whole path when there is none; "/a/" gives "".
std::string_view file_name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Every non-folder entry of folder whose name matches pattern.
std::vector<fs::path> matching_files(const std::string& folder, std::string_view pattern) {
  std::vector<fs::path> out;
  std::error_code ec;
  // An error opening or stepping through the folder ends the listing with what was gathered so
  // far; a missing folder gives an empty list.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // When the type cannot be read, is_directory reports false and the entry is treated as a file.
    if (it->is_directory(sec)) continue;
    if (base::wildcard_match(pattern, it->path().filename().string())) out.push_back(it->path());
  }
  return out;
}

// Windows's "normal attribute": writable by its owner.
void make_writable(const fs::path& p) {
  std::error_code ec;
  // perm_options::add keeps all the other permission bits.
  fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
}

}  // namespace

void CUtility::Trace(const char* format, ...) {
  // When tracing is off, the arguments are never formatted.
  if (!base::trace_enabled()) return;
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  // vsnprintf cuts any text longer than 2047 characters.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  base::debug_output(buf);
}

int CUtility::IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int CUtility::EnsureDirectoryExists(const std::string& path) {
  // A folder we cannot write counts as read-only; creating it again then fails.
  if (IsDirectory(path) && ::access(path.c_str(), W_OK) == 0) return 1;
  // mkdir creates one level only, with mode 0777 before the umask. An existing folder that cannot
  // be written makes mkdir fail, which gives 0.
  return !path.empty() && ::mkdir(path.c_str(), 0777) == 0 ? 1 : 0;
}

int CUtility::CanOpenFile(const std::string& path) {
  // O_NONBLOCK lets a FIFO open without waiting for a writer. fstat then rejects anything that is
  // not a regular file, folders included.
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  return fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

std::string* CUtility::SplitPath(std::string* out, std::string_view path, int mode) {
  // The folder modes use the last slash of the whole path, while the stem and extension come from
  // the last component only, so "/a.b/c" has no extension.
  std::size_t slash = path.rfind('/');
  std::string_view name = file_name_of(path);
  std::size_t dot = name.rfind('.');
  // "x.tar.gz" gives stem "x.tar" and extension "gz"; ".bashrc" gives an empty stem and extension
  // "bashrc".
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  switch (mode) {
    case kSplitFileName:
      out->assign(name);
      break;
    case kSplitFolder:
    case kSplitCutAtLast:
      // With a slash, both modes cut at it, so "/x" gives "". Without one, the folder mode gives
      // "" and the cut mode gives the whole path.
      if (slash != std::string_view::npos) out->assign(path.substr(0, slash));
      else if (mode == kSplitFolder) out->clear();
      else out->assign(path);
      break;
    case kSplitExtension:
      out->assign(ext);
      for (char& c : *out) {
        // Only ASCII letters are upper-cased.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      break;
    case kSplitBaseName:
      out->assign(stem);
      break;
    case kSplitMountPoint:
      *out = share::mount_point_of(path, share::read_mount_table());
      break;
    default:
      // An unknown mode leaves *out untouched.
      return nullptr;
  }
  return out;
}

int CUtility::SplitPathToString(std::string& out, std::string_view path, int mode) {
  std::string result;
  if (!SplitPath(&result, path, mode)) {
    // Unlike SplitPath, the wrapper clears out when it fails.
    out.clear();
    return 0;
  }
  out = std::move(result);
  return 1;
}

int CUtility::GetFileSizeAndTime(const std::string& path, std::int64_t* size,
                                 std::int64_t* local_file_time) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  // Folders report 0 instead of their st_size.
  if (size) *size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
  // The modification time is turned into file-time units and then shifted to local time.
  if (local_file_time) *local_file_time = base::file_time_to_local(base::file_time_from_timespec(st.st_mtim));
  return 1;
}

int CUtility::CopyFolderFiles(const std::string& source, const std::string& target,
                              std::string_view pattern) {
  for (const fs::path& p : matching_files(source, pattern)) {
    fs::path to = fs::path(target) / p.filename();
    std::error_code ec;
    // overwrite_existing replaces a target that already exists. A failed copy is traced and the
    // loop goes on; the function returns 1 either way.
    if (fs::copy_file(p, to, fs::copy_options::overwrite_existing, ec)) make_writable(to);
    else Trace("CUtility::CopyFolderFiles: %s: %s\n", p.c_str(), ec.message().c_str());
  }
  return 1;
}

int CUtility::DeleteFolderFiles(const std::string& folder, std::string_view pattern) {
  for (const fs::path& p : matching_files(folder, pattern)) {
    // Each file is made writable by its owner before it is removed; errors from either step are
    // ignored.
    make_writable(p);
    std::error_code ec;
    fs::remove(p, ec);
  }
  return 1;
}

int CUtility::RunAndWait(const std::string& program, const std::vector<std::string>& args,
                         const std::string& folder, int timeout_ms) {
  sys::SpawnOptions options;
  options.program = program;
  options.args = args;
  options.cwd = folder;
  auto process = sys::Process::spawn(options);
  if (!process) {
    Trace("CUtility::RunAndWait: %s\n", process.error().message.c_str());
    return 0;
  }
  // A negative timeout waits with no limit. The wait's outcome is not checked, so a timeout still
  // returns 1.
  process->wait(timeout_ms < 0 ? sys::kInfinite : timeout_ms);
  return 1;
}

void CUtility::FormatDateTime(const base::SystemTime& time, std::string& out) {
  // Years before 1971 leave out untouched.
  if (time.year < 1971) return;
  out = base::format_short_date_time(time);
}

// Always returns 0 and never writes width or height.
int CUtility::ExtractMovieSizeWMP(const std::string& /*path*/, int& /*width*/, int& /*height*/) {
  return 0;
}

}  // namespace qbx::common
