/*
 * Takes a station file or a link, classifies it, and for a playlist either downloads it to a
 * temporary file or reads it locally into playlist_. It then answers entry count, title and link
 * queries under lock_. reset_locked clears all link state and deletes a downloaded file. The
 * destructor stops, joins the monitor, tears down any graph and resets.
 */
#include "transcoder/radio_player.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "common/station_file/station_file.h"
#include "filters/radiosource/radio_link.h"
#include "platform/base/regular_file.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/http/http_get.h"

namespace qbx::transcoder {

namespace {

std::string temp_folder() {
  const char* t = ::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  return t && *t ? t : "/tmp";
}

}  // namespace

CQbxRadioPlayer::CQbxRadioPlayer() = default;

CQbxRadioPlayer::~CQbxRadioPlayer() {
  Stop();
  // Joined again because Stop may refuse without joining the monitor.
  join_monitor();
  std::lock_guard lock(lock_);
  if (graph_built_) teardown_locked();
  reset_locked();
}

void CQbxRadioPlayer::SetCallback(TranscoderDataCallback callback, std::uint8_t* context) {
  std::lock_guard lock(callback_lock_);
  callback_ = callback;
  callback_context_ = context;
}

std::string CQbxRadioPlayer::playlist_file() const {
  std::lock_guard lock(lock_);
  // A local playlist gives "" even though playlist_path_ holds its path.
  return temporary_file_ ? playlist_path_ : std::string();
}

int CQbxRadioPlayer::current_index() const {
  std::lock_guard lock(lock_);
  return index_;
}

void CQbxRadioPlayer::reset_locked() {
  // Only a temporary download is unlinked, so a user's own playlist file is never deleted.
  if (temporary_file_ && !playlist_path_.empty()) ::unlink(playlist_path_.c_str());
  playlist_path_.clear();
  link_.clear();
  has_link_ = false;
  playlist_data_ = false;
  temporary_file_ = false;
  kind_ = kRadioOther;
  count_ = 0;
  index_ = 0;
}

RadioLinkKind CQbxRadioPlayer::classify(const std::string& link) const {
  if (playlist_.IsPlaylistName(link)) return kRadioPlaylist;
  if (link.find("mms:") != std::string::npos || link.find("MMS:") != std::string::npos) return kRadioMms;
  if (link.find("http:") != std::string::npos || link.find("HTTP:") != std::string::npos) return kRadioHttp;
  return kRadioOther;
}

std::string CQbxRadioPlayer::current_link_locked() const {
  if (kind_ == kRadioMms || kind_ == kRadioHttp) return link_;
  if (kind_ == kRadioPlaylist && index_ < count_) return playlist_.GetEntryLink(index_);
  // A single space stands for no usable link: another kind, or an index past the list.
  return " ";
}

HRESULT CQbxRadioPlayer::ProvideName(LPCOLESTR path) {
  if (!path) return E_INVALIDARG;
  const auto text = base::read_regular_file_head(base::utf16_to_utf8(path), kStationFileMaxBytes);
  if (!text) return E_INVALIDARG;
  // A station file may itself be the playlist.
  if (common::station::is_playlist_text(*text)) return ProvideURL(path);
  // Otherwise the station file's link is taken from its text and handled as if given directly.
  return ProvideURL(base::utf8_to_utf16(common::station::link_of(*text)).c_str());
}

HRESULT CQbxRadioPlayer::ProvideURL(LPCOLESTR url) {
  if (!url) return E_INVALIDARG;
  std::lock_guard lock(lock_);
  reset_locked();
  link_ = base::utf16_to_utf8(url);
  has_link_ = true;
  kind_ = classify(link_);
  if (kind_ == kRadioOther) {
    count_ = 0;
    return E_FAIL;
  }
  if (kind_ == kRadioMms || kind_ == kRadioHttp) {
    // A direct stream is a list of one entry, whose title and link queries give "".
    count_ = 1;
    return S_OK;
  }
  bool downloaded = false;
  if (http::is_http_url(link_)) {
    std::string name = temp_folder() + "/qbxradioXXXXXX";
    const int fd = ::mkstemp(name.data());  // 0600
    if (fd < 0) return E_FAIL;
    ::close(fd);
    playlist_path_ = name;
    temporary_file_ = true;
    // The download removes the file when it fails.
    if (http::download(link_, radiosource::kAgent, name)) {
      downloaded = true;
      std::error_code ec;
      // An empty download leaves playlist_data_ false: no entries, yet S_OK.
      playlist_data_ = std::filesystem::file_size(name, ec) > 0;
    } else {
      // The download already removed its file, so the path is cleared and reset_locked will not
      // unlink it.
      playlist_path_.clear();
      temporary_file_ = false;
    }
  }
  if (!downloaded) {
    // Not a download: the link is a local playlist file, read as a station file is, so a
    // FIFO there fails at once.
    const auto text = base::read_regular_file_head(link_, kPlaylistMaxBytes);
    if (!text) return E_FAIL;
    playlist_path_ = link_;
    playlist_data_ = true;
    // A failed parse leaves count_ at 0 from reset_locked, and still returns S_OK.
    if (playlist_.LoadPlaylistText(link_, *text) == 0) {
      count_ = playlist_.GetEntryCount();
      index_ = 0;
    }
    return S_OK;
  }
  if (playlist_data_ && playlist_.LoadPlaylist(link_, playlist_path_) == 0) {
    count_ = playlist_.GetEntryCount();
    index_ = 0;
  }
  return S_OK;
}

HRESULT CQbxRadioPlayer::GetEntryCount(LONG* count) {
  if (!count) return E_POINTER;
  std::lock_guard lock(lock_);
  *count = count_;
  return S_OK;
}

HRESULT CQbxRadioPlayer::GetEntryTitle(LONG index, BSTR* title) {
  std::lock_guard lock(lock_);
  // The index is checked before the pointer, so a bad index with a null pointer gives
  // E_INVALIDARG.
  if (index < 0 || index >= count_) return E_INVALIDARG;
  if (!title) return E_POINTER;
  *title = kind_ == kRadioPlaylist ? com::bstr_from_utf8(playlist_.GetEntryTitle(int(index))) : com::bstr_from_utf8("");
  return *title ? S_OK : E_OUTOFMEMORY;
}

HRESULT CQbxRadioPlayer::GetEntryLink(LONG index, BSTR* link) {
  std::lock_guard lock(lock_);
  if (index < 0 || index >= count_) return E_INVALIDARG;
  if (!link) return E_POINTER;
  *link = kind_ == kRadioPlaylist ? com::bstr_from_utf8(playlist_.GetEntryLink(int(index))) : com::bstr_from_utf8("");
  return *link ? S_OK : E_OUTOFMEMORY;
}

HRESULT CQbxRadioPlayer::GetCurrentLink(BSTR* link) {
  if (!link) return E_POINTER;
  std::lock_guard lock(lock_);
  if (!has_link_) return E_FAIL;
  *link = com::bstr_from_utf8(link_);
  return *link ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qbx::transcoder
