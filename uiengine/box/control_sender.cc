// Commands for the box: queued by whoever asks, written by the I/O thread.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "common/shared_names.h"
#include "common/tcp/box_atoms.h"
#include "common/tcp/utility_tcp.h"
#include "common/utility/utility.h"
#include "platform/base/byte_order.h"
#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "platform/media/media_info.h"
#include "platform/share/shares.h"
#include "platform/sys/atoms.h"
#include "uiengine/debug_line.h"
#include "uiengine/box/network_module.h"
#include "uiengine/netshare/netshare.h"
#include "uiengine/state_machine.h"

namespace qbx::uiengine {

namespace dm = dongle_msg;
namespace bc = box_config;
using common::CUtility;
using common::CUtilityTcp;

namespace {

// The atom that marks continued playlist play; SetContinueFlag adds it, or removes every copy of
// it.
constexpr const char* kContinueAtomName = names::kContinueAtom;
// The count is taken on the UTF-16 form, so a 259-character ASCII path passes and a 260-character
// one is refused.
constexpr std::size_t kMaxPathUnits = 259;

// The tests below compare with upper-case names only, so "movie.mpg" matches only when this split
// yields "MPG".
std::string ExtensionOf(const std::string& path) {
  std::string extension;
  CUtility::SplitPathToString(extension, path, common::kSplitExtension);
  return extension;
}

// A play request for one of these takes the box key lock, releases the box lock and sets the first
// parameter to 1.
bool IsVideoExtension(const std::string& e) {
  return e == "MPG" || e == "MPEG" || e == "AVI" || e == "WMV" || e == "DAT" || e == "DVR-MS" || e == "MP2";
}

bool IsPlaylistExtension(const std::string& e) { return e == "M3U" || e == "B4S" || e == "PLS" || e == "ASX"; }

// This PC's share paths name local files: the existence test opens those.
std::string LocalFormOf(const std::string& path) {
  if (path.starts_with("//")) {
    if (auto local = share::unc_to_local(path)) return *local;
  }
  return path;
}

// MPG and MPEG get a fixed text without the file being read. An unknown, zero, negative or NaN
// duration gives an empty text, and anything else is rounded to whole seconds. Example: 3725.4 s
// rounds to 3725, which gives "02:05" for MP3 and "01:02:05" for other types.
std::string DurationText(const std::string& path, const std::string& extension) {
  if (extension == "MPG" || extension == "MPEG") return "01:01:01";
  auto seconds = media::duration_seconds(path);
  if (!seconds || !(*seconds > 0)) return {};
  const long total = std::lround(*seconds);
  char text[32];
  if (extension == "MP3" || extension == "WMA") {
    // Audio shows minutes and seconds only; minutes wrap at 60, so the hours of a long track are
    // dropped.
    std::snprintf(text, sizeof text, "%02ld:%02ld", (total / 60) % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", total / 3600, (total / 60) % 60, total % 60);
  }
  return text;
}

}  // namespace

// values_ keeps the flag and the global atom mirrors it. Clearing deletes every copy, so a
// duplicate left behind cannot keep it set. Always 1.
int CNetworkModule::SetContinueFlag(int flag) {
  DebugLine("SET FLAG %d", flag);
  values_.playlist_flag = flag;
  if (flag) {
    sys::global_add_atom(kContinueAtomName);
  } else {
    common::delete_every_copy(kContinueAtomName);
  }
  return 1;
}

// While this atom exists, the key path drops the box's keys for up to key_lock_limit seconds.
void CNetworkModule::AddBoxKeyLock() {
  sys::global_add_atom(std::string(common::kKeyLockPrefix) + CUtilityTcp::BoxIdentity());
}

int CNetworkModule::SendCommand(int command, const std::string* path, const BoxConfig* config,
                                const std::uint8_t* menu, const std::uint32_t* params) {
  const std::string given = path ? *path : std::string();
  // A path that does not fit the record is refused, never cut.
  if (base::utf8_to_utf16(given).size() > kMaxPathUnits) return 0;
  // The record carries the UNC form when one is found, else the given path; the local checks below
  // keep using the given path.
  std::string unc;
  netshare::GetUncPath(given, unc);
  BoxCommand record;
  record.path = unc.empty() ? given : unc;
  std::uint32_t first = 0;

  if (command == dm::RDC_PLAY) {
    if (IsVideoExtension(ExtensionOf(given))) {
      DebugLine("UNLOCK#1 flags= %d", values_.playlist_flag.load());
      AddBoxKeyLock();
      CUtilityTcp::ReleaseBoxLock();
      first = 1;
    }
    std::int64_t size = 0;
    // Size and path are stored only when the file can be read; otherwise the previous values stay.
    if (CUtility::GetFileSizeAndTime(LocalFormOf(given), &size, nullptr)) {
      values_.SetFileSize(size);
      values_.SetCurrentMediaPath(given);
    }
    if (state_machine_) state_machine_->SetMediaPathCopy(given);
  } else if (command == kCommandPlayOther || command == kCommandPlayVideo) {
    AddBoxKeyLock();
    first = command == kCommandPlayVideo ? 1 : 0;
    command = dm::RDC_PLAY;
  } else if (command == kCommandBusyOff || command == kCommandBusyOn) {
    // The busy pseudo-commands become RDC_MENU with the payload {BUSYICON, ON or OFF}.
    record.menu = {dm::BUSYICON, command == kCommandBusyOn ? dm::BUSYICON_ON : dm::BUSYICON_OFF};
    command = dm::RDC_MENU;
  } else if (command == kCommandDuration) {
    const std::string text = DurationText(LocalFormOf(given), ExtensionOf(given));
    if (!text.empty() && main_) main_->CallPageScriptViaHost("SetDuration", given, text, "");
    return 1;
  }

  record.command = command;
  // A caller's params array, copied below, replaces all six values, this one included.
  record.params[0] = first;
  if (config) {
    // The two 32-bit settings the box reads travel in network order.
    record.config = *config;
    base::put_be32(record.config.bytes.data() + bc::kScreenSaverDelay,
                   static_cast<std::uint32_t>(config->int32(bc::kScreenSaverDelay)));
    base::put_be32(record.config.bytes.data() + bc::kOsdTimer, static_cast<std::uint32_t>(config->int32(bc::kOsdTimer)));
    record.has_config = true;
  }
  // A caller's menu payload overrides the busy payload set above.
  if (menu) record.menu = {menu[0], menu[1]};
  if (params) std::copy_n(params, kCommandParams, record.params.begin());
  command_queue_.Push(record);  // a full queue refuses it; callers go on
  return 1;
}

// Config and menu records send the header plus their payload; every other record sends the header
// plus the path. A refused path gives 0, not -1.
int CNetworkModule::SendCtrlMessage(int sock, const BoxCommand& command, std::stop_token stop) {
  auto wait = [&](int ms) { return !stop.stop_requested() && Pause(ms); };
  auto write = [&](const void* data, std::size_t size) {
    return CUtilityTcp::WriteExact(sock, data, static_cast<int>(size), kCtrlWriteMs, stop) == 1;
  };
  const auto opcode = static_cast<std::uint8_t>(command.command);
  // The parameters are encoded only for an RDC_PLAY whose first parameter is nonzero; any other
  // record sends six zero parameters.
  dm::Record message =
      dm::EncodeCommand(opcode, opcode == dm::RDC_PLAY && command.params[0] != 0 ? command.params.data() : nullptr);

  if (opcode == dm::RDC_CONFIG) {
    // OcLen announces the 32-byte block. The 34-byte header and the block must both be written, or
    // -1 is returned.
    base::put_be32(message.data() + dm::kOcLen, bc::kSize);
    return write(message.data(), dm::kSize) && write(command.config.bytes.data(), bc::kSize) ? 0 : -1;
  }
  if (opcode == dm::RDC_MENU) {
    base::put_be32(message.data() + dm::kOcLen, dm::kMenuSize);
    // A stop during this pause returns -1 before anything is written.
    if (!wait(kMenuPauseMs)) return -1;
    return write(message.data(), dm::kSize) && write(command.menu.data(), dm::kMenuSize) ? 0 : -1;
  }

  // A file request. Linux keeps no short names: the path goes as it is.
  const std::string& path = command.path;
  DebugLine("---!(%d)>---", state_machine_ ? state_machine_->StateCopy() : 0);
  if (state_machine_) state_machine_->ClearStateCopy();
  int looks = 0;
  // The loop polls for the server marker atom. After kServerWaitPauses pauses without it, the box
  // lock is freed and the process ends through exit_process_, or through _exit when none is set.
  while (!common::atom_exists(common::kServerMarker)) {
    if (looks++ == kServerWaitPauses) {
      base::debug_output("!!! FATAL ERROR !, CAN'T FIND ZEL SMS SERVER !!!");
      // The box lock would keep the box's keys and reads locked after we are gone.
      CUtilityTcp::ReleaseBoxLock();
      (exit_process_ ? exit_process_ : ::_exit)(0);
      return -1;
    }
    if (!wait(kServerWaitPauseMs)) return -1;
  }
  if (!wait(kFileRequestPauseMs)) return -1;
  base::debug_output(path);
  // This is the byte length of the UNC form, which can exceed 255 even when the UTF-16 test in
  // SendCommand passed.
  if (path.size() > dm::kMaxName) {
    base::trace("CNetworkModule::SendCtrlMessage==> path of %zu bytes refused\n", path.size());
    return 0;
  }
  message[dm::kNameLen] = static_cast<std::uint8_t>(path.size());

  // An empty or one-byte path is not a file. With enter_flag at 0, the busy icon is queued off and
  // the box freed before the header goes out. A 1 set by Enter is consumed instead.
  if (path.size() <= 1) {
    if (values_.enter_flag == 0) {
      SendCommand(kCommandBusyOff, nullptr);
      CUtilityTcp::ReleaseBoxLock();
      base::debug_output("UNLOCK#3");
      if (!wait(kFileRequestPauseMs)) return -1;
    } else {
      values_.enter_flag = 0;
    }
  } else {
    values_.enter_flag = 0;
    struct stat st {};
    // Only a regular file can be played: folders, devices and pipes go nowhere.
    if (::stat(LocalFormOf(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const std::string extension = ExtensionOf(path);
    // Playlists are not sent to the box as files.
    if (IsPlaylistExtension(extension)) return 0;
    // A case-insensitive "dvr" anywhere in the extension, such as "DVR-MS", turns on the key
    // filter in the key path.
    values_.dvr_flag = base::ci_find(extension, "dvr") != std::string::npos ? 1 : 0;
    // The box lock is applied before the request is written; a failure aborts with -1.
    if (CUtilityTcp::ApplyBoxLock(stop) < 0) return -1;
    base::debug_output("APPLY LOCK#1");
  }
  if (!write(message.data(), dm::kSize)) return -1;
  // An empty path sends the header alone.
  if (!path.empty() && !write(path.data(), path.size())) return -1;
  return 0;
}

}  // namespace qbx::uiengine
