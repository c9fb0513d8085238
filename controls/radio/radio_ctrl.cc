/*
 * Serves the control's dispatch interface: Invoke maps each DISPID to a member method. AddStation
 * downloads a playlist into a PlaylistFile, checks its entries through the transcoder, saves the
 * checked result, then either hands the file to the dialog or writes station files itself. The
 * count and name methods list the shared radio folder afresh on each call. The OLE, view,
 * persistence and page methods keep a client site, draw a placeholder ellipse and persist only a
 * version number, and the property page shows a single line of text.
 */
#include "controls/radio/radio_ctrl.h"

#include "platform/ui/dialog_template.h"

#include <cairo.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "controls/radio/add_station_thread.h"
#include "controls/radio/download.h"
#include "controls/radio/ini_file.h"
#include "controls/radio/playlist_file.h"
#include "controls/radio/station_files.h"
#include "platform/base/debug_log.h"
#include "platform/com/memory.h"
#include "platform/com/runtime.h"
#include "platform/control/dispatch_args.h"
#include "platform/control/property_bag.h"
#include "platform/sys/folders.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_thread.h"
#include "itranscoder.h"

namespace {

// The only value written to and read from the property bag.
constexpr DWORD kPropertyVersion = qbx::control::make_version(1, 0);
// Read through IniFile, so a "[Playlist]" header also matches.
constexpr const char* kSection = "playlist";
// More entries than a 1 MiB playlist can hold are not looked for.
constexpr long kMaxEntries = 65536;
// Each check may download from the station for seconds: a playlist is checked up to as
// many entries as the dialog's grid can tick, and for a bounded time in all.
constexpr long kMaxCheckedEntries = 99;
// Measured on steady_clock, so changes to the system clock neither stretch nor cut the checking
// time.
constexpr auto kCheckTimeLimit = std::chrono::seconds(60);

// The numbers Invoke switches on; GetIDsOfNames resolves only the names listed in kNames.
enum : DISPID {
  kDispCount = 2,
  kDispDelete = 3,
  kDispRetrieve = 4,
  kDispAddStation = 5,
  kDispCountFolders = 6,
  kDispCountNames = 7,
  kDispGetFolderName = 13,
  kDispGetStationName = 14,
  kDispValidateLink = 15,
  kDispPeek = 16,
};

// Retrieve is reachable by its DISPID only.
constexpr qbx::com::DispatchName kNames[] = {
    {u"Count", kDispCount},
    {u"Delete", kDispDelete},
    {u"AddStation", kDispAddStation},
    {u"CountFolders", kDispCountFolders},
    {u"CountNames", kDispCountNames},
    {u"GetFolderName", kDispGetFolderName},
    {u"GetStationName", kDispGetStationName},
    {u"ValidateLink", kDispValidateLink},
    {u"Peek", kDispPeek},
};

// The box runs through run_on_ui_thread; answer starts as IDNO, so every answer other than Yes
// counts as no.
bool ask_replace() {
  int answer = IDNO;
  qbx::ui::run_on_ui_thread([&] {
    answer = MessageBox(nullptr, radio::code_text(radio::kReplaceQuestion), "QbxRadio_MFC", MB_YESNO | MB_ICONEXCLAMATION);
  });
  return answer == IDYES;
}

// entry_key("File", 3) gives "File3", the numbered key form used in the playlist section.
std::string entry_key(const char* what, long n) { return what + std::to_string(n); }

}  // namespace

CQbxRadio_MFCCtrl::CQbxRadio_MFCCtrl(LPUNKNOWN outer) : CUnknown("QbxRadio_MFCCtrl", outer) {
  // Count starts as the number of files in the shared folder; a later put of Count replaces it
  // without touching the folder.
  m_count = radio::count_all_files(radio::shared_radio_folder());
}

CQbxRadio_MFCCtrl::~CQbxRadio_MFCCtrl() {
  // Drops the reference that SetClientSite took.
  if (m_site) m_site->Release();
}

CUnknown* CQbxRadio_MFCCtrl::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  // Allocation failure is reported through *phr rather than an exception; on success *phr is left
  // as the caller set it.
  auto* obj = new (std::nothrow) CQbxRadio_MFCCtrl(outer);
  if (!obj && phr) *phr = E_OUTOFMEMORY;
  return obj;
}

HRESULT CQbxRadio_MFCCtrl::NonDelegatingQueryInterface(REFIID riid, void** object) {
  // The dispatch interface and plain IDispatch give the same pointer, and an IPersist request is
  // served by the IPersistPropertyBag base.
  if (riid == IID_IDispatch || riid == DIID__DQbxRadio_MFC) return GetInterface(static_cast<IDispatch*>(this), object);
  if (riid == IID_IOleObject) return GetInterface(static_cast<IOleObject*>(this), object);
  if (riid == IID_IViewObject) return GetInterface(static_cast<IViewObject*>(this), object);
  if (riid == IID_IPersistPropertyBag || riid == IID_IPersist)
    return GetInterface(static_cast<IPersistPropertyBag*>(this), object);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CQbxRadio_MFCCtrl::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CQbxRadio_MFCCtrl::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT CQbxRadio_MFCCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return qbx::com::dispatch_ids_of_names(kNames, std::size(kNames), names, count, ids);
}

HRESULT CQbxRadio_MFCCtrl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO*, UINT*) {
  using namespace qbx::control;
  if (id == kDispCount) {
    // Count is the only property: a put reads a VT_I4 value and marks the control modified, and
    // only Save with clear_dirty resets that flag.
    if (flags & DISPATCH_PROPERTYPUT) {
      VARIANT v;
      const HRESULT hr = dispatch_put_value(params, VT_I4, &v);
      if (FAILED(hr)) return hr;
      m_count = v.lVal;
      m_modified = true;
      return S_OK;
    }
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    result_long(result, m_count);
    return S_OK;
  }
  // Every other DISPID is a method, so reaching one with a property get or put fails with
  // DISP_E_MEMBERNOTFOUND.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  std::string a;
  std::string b;
  std::string c;
  LONG n = 0;
  HRESULT hr = S_OK;
  switch (id) {
    case kDispDelete:
      if (FAILED(hr = dispatch_arg_text(params, 0, &a))) return hr;
      result_long(result, 0);
      return S_OK;
    case kDispRetrieve:
      if (FAILED(hr = dispatch_arg_long(params, 0, &n)) || FAILED(hr = dispatch_arg_text(params, 1, &a))) return hr;
      result_long(result, 0);
      return S_OK;
    case kDispAddStation:
      // Arguments are read as Name, Folder, HTMLRef, Dialog in positions 0 to 3; the chain stops
      // at the first conversion that fails and returns its HRESULT.
      if (FAILED(hr = dispatch_arg_text(params, 0, &a)) || FAILED(hr = dispatch_arg_text(params, 1, &b)) ||
          FAILED(hr = dispatch_arg_text(params, 2, &c)) || FAILED(hr = dispatch_arg_long(params, 3, &n)))
        return hr;
      result_long(result, AddStation(a, b, c, static_cast<short>(n)));
      return S_OK;
    case kDispCountFolders:
    case kDispCountNames:
      if (FAILED(hr = dispatch_arg_text(params, 0, &a))) return hr;
      // Each pair of cases shares its argument parsing and picks the method by id.
      result_long(result, id == kDispCountFolders ? CountFolders(a) : CountNames(a));
      return S_OK;
    case kDispGetFolderName:
    case kDispGetStationName:
      if (FAILED(hr = dispatch_arg_text(params, 0, &a)) || FAILED(hr = dispatch_arg_long(params, 1, &n))) return hr;
      result_text(result, id == kDispGetFolderName ? GetFolderName(a, static_cast<short>(n))
                                                   : GetStationName(a, static_cast<short>(n)));
      return S_OK;
    case kDispValidateLink:
      if (FAILED(hr = dispatch_arg_text(params, 0, &a))) return hr;
      result_short(result, ValidateLink(a));
      return S_OK;
    case kDispPeek:
      if (FAILED(hr = dispatch_arg_text(params, 0, &a))) return hr;
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

long CQbxRadio_MFCCtrl::AddStation(const std::string& Name, const std::string& Folder, const std::string& HTMLRef,
                                   short Dialog) {
  qbx::base::debug_output("07:15");
  qbx::base::debug_output(Name);
  qbx::base::debug_output(Folder);
  qbx::base::debug_output(HTMLRef);
  // The page always gets 0: what went wrong is the dialog's to tell, whatever Dialog asks.
  auto fail = [](int code) {
    radio::CAddStationThread::ShowError(code);
    return radio::kOk;
  };
  // Held by shared_ptr because ShowList takes a share of the same file and may keep it after this
  // call returns.
  auto playlist = std::make_shared<radio::PlaylistFile>();
  if (!playlist->ok()) {
    return fail(radio::kUnknownError);
  }
  // A link that gives no playlist leaves nothing to add: the person is told, as for an
  // entry whose link is refused.
  if (!radio::download_playlist(HTMLRef, playlist->path())) {
    // Truncates whatever part of the download reached the file before returning.
    playlist->clear();
    return fail(radio::kNoValidLink);
  }
  radio::IniFile ini = radio::IniFile::load(playlist->path());
  // A missing or non-numeric count reads as 0, and a negative one stays negative; both end at the
  // count <= 0 return without any dialog.
  const long count = std::min(ini.get_int(kSection, "numberofentries"), kMaxEntries);
  if (count <= 0) {
    qbx::base::debug_output("PlsList Zero Content");
    return radio::kOk;
  }
  const auto check_end = std::chrono::steady_clock::now() + kCheckTimeLimit;
  long checked = 0;
  // Three bounds: the listed count, kMaxCheckedEntries and the deadline. With 250 listed, at most
  // 99 are checked; the clock is read only before each entry, so one slow check can run past the
  // deadline.
  while (checked < count && checked < kMaxCheckedEntries && std::chrono::steady_clock::now() < check_end) {
    // Entries are numbered from 1, as in File1 and Title1.
    const long n = ++checked;
    // Read whole, so that a link longer than kMaxIniValue reaches the length test in CheckEntry
    // instead of being cut to another address.
    const std::string link = ini.get_whole(kSection, entry_key("File", n));
    std::string name;
    const int code = CheckEntry(ini.get(kSection, entry_key("Title", n)), link, &name);
    if (code != radio::kOk) {
      // The first entry that fails ends the whole call: nothing is saved and no list is offered.
      return fail(code);
    }
    // Writes back the cleaned title and the link; set replaces the existing keys in place, so
    // entry order is kept.
    ini.set(kSection, entry_key("Title", n), name);
    ini.set(kSection, entry_key("File", n), link);
  }
  // Only what was checked is offered; the dialog says how much was left out.
  if (checked < count) {
    qbx::base::debug_output("PlsList cut to " + std::to_string(checked) + " of " + std::to_string(count));
    // Lowers numberofentries so that readers of the saved file stop at the last checked entry: 250
    // listed and 99 checked writes "99", and the later entries stay in the file unreferenced.
    ini.set(kSection, "numberofentries", std::to_string(checked));
  }
  // Overwrites the downloaded file at the same path, so the dialog or WriteStationFiles both read
  // the checked version.
  if (!ini.save(playlist->path())) {
    return fail(radio::kUnknownError);
  }
  if (Dialog != 0) {
    // The note is built only when entries were left out; otherwise the dialog gets an empty
    // string.
    radio::CAddStationThread::ShowList(playlist, Folder, checked < count ? radio::left_out_note(checked, count) : "");
    return radio::kOk;
  }
  // Without the dialog nobody is told how the station files went.
  WriteStationFiles(playlist->path(), Folder);
  return radio::kOk;
}

int CQbxRadio_MFCCtrl::CheckEntry(const std::string& title, const std::string& link, std::string* name) {
  // A link that does not fit is no link: cutting it would name another stream.
  if (link.size() > radio::kMaxLink) return radio::kNoValidLink;
  *name = radio::clean_title(title.empty() ? radio::name_from_link(link) : title);
  int code = radio::kOk;
  // A bad name or empty link is recorded, but the transcoder is still consulted; if it cannot be
  // created, kNoValidLink replaces kInvalidName.
  if (name->empty()) code = radio::kInvalidName;
  else if (link.empty()) code = radio::kNoValidLink;
  ITranscoder* transcoder = nullptr;
  if (FAILED(CoCreateInstance(CLSID_Transcoder, nullptr, CLSCTX_ALL, IID_ITranscoder,
                              reinterpret_cast<void**>(&transcoder))) ||
      !transcoder)
    return radio::kNoValidLink;
  qbx::com::Bstr bstr(link);
  unsigned char abilities = 0;
  // Only the call's failure counts; the abilities it fills in are not looked at.
  if (FAILED(transcoder->CanTranscodeRadio(bstr.get(), &abilities))) code = radio::kNoValidLink;
  // Reached on every path after creation, so the transcoder is always released.
  transcoder->Release();
  return code;
}

// Every entry is attempted; how each went stays here.
void CQbxRadio_MFCCtrl::WriteStationFiles(const std::string& playlist, const std::string& category) {
  const radio::IniFile ini = radio::IniFile::load(playlist);
  // The same cap as in AddStation; values come through get, so each one is cut to kMaxIniValue
  // bytes.
  const long count = std::min(ini.get_int(kSection, "numberofentries"), kMaxEntries);
  const std::string shared = radio::shared_radio_folder();
  for (long n = 1; n <= count; ++n) {
    const std::string title = ini.get(kSection, entry_key("Title", n));
    const std::string link = ini.get(kSection, entry_key("File", n));
    qbx::base::debug_output(title);
    qbx::base::debug_output(link);
    // ask_replace is handed over for write_station_file to call as needed; what each write returns
    // is not checked.
    radio::write_station_file(shared, title, category, link, ask_replace);
  }
}

long CQbxRadio_MFCCtrl::CountFolders(const std::string& parent) {
  std::string folder;
  // listing_folder resolves parent under the shared folder; if it fails, the count is 0.
  if (!radio::listing_folder(radio::shared_radio_folder(), parent, &folder)) return 0;
  return static_cast<long>(radio::list_folders(folder).size());
}

long CQbxRadio_MFCCtrl::CountNames(const std::string& parent) {
  std::string folder;
  if (!radio::listing_folder(radio::shared_radio_folder(), parent, &folder)) return 0;
  return static_cast<long>(radio::list_files(folder).size());
}

std::string CQbxRadio_MFCCtrl::GetFolderName(const std::string& parent, short index) {
  std::string folder;
  // A negative index or an unresolved folder gives an empty string, as does an index past the end,
  // so a caller cannot tell those cases from an empty name.
  if (index < 0 || !radio::listing_folder(radio::shared_radio_folder(), parent, &folder)) return {};
  // Listed afresh on each call, so an index matches the earlier count only while the folder stays
  // unchanged between the calls.
  const auto names = radio::list_folders(folder);
  return static_cast<std::size_t>(index) < names.size() ? names[static_cast<std::size_t>(index)] : std::string();
}

std::string CQbxRadio_MFCCtrl::GetStationName(const std::string& parent, short index) {
  std::string folder;
  if (index < 0 || !radio::listing_folder(radio::shared_radio_folder(), parent, &folder)) return {};
  const auto names = radio::list_files(folder);
  return static_cast<std::size_t>(index) < names.size() ? names[static_cast<std::size_t>(index)] : std::string();
}

short CQbxRadio_MFCCtrl::ValidateLink(const std::string& link) {
  // Matches anywhere in the link, not only at its end, and only in all-lower or all-upper case:
  // "a.mp3?x" passes, "a.Pls" fails; 0 means accepted.
  for (const char* ext : {".pls", ".PLS", ".asx", ".ASX", ".mp3", ".MP3", ".wma", ".WMA"})
    if (link.find(ext) != std::string::npos) return 0;
  return radio::kNoValidLink;
}

HRESULT CQbxRadio_MFCCtrl::SetClientSite(IOleClientSite* site) {
  // AddRef comes before Release, so setting the same site again never drops its count to zero in
  // between.
  if (site) site->AddRef();
  if (m_site) m_site->Release();
  m_site = site;
  return S_OK;
}

HRESULT CQbxRadio_MFCCtrl::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = m_site;
  if (m_site) m_site->AddRef();
  return S_OK;
}

HRESULT CQbxRadio_MFCCtrl::GetMiscStatus(DWORD aspect, DWORD* status) {
  if (!status) return E_POINTER;
  *status = aspect == DVASPECT_CONTENT ? OLEMISC_CONTROL_STATUS : 0;
  return S_OK;
}

// A white rectangle with an ellipse inscribed, outlined in black.
HRESULT CQbxRadio_MFCCtrl::Draw(DWORD, cairo_t* cr, const RECTL* b) {
  if (!cr || !b) return E_POINTER;
  const double w = b->right - b->left;
  const double h = b->bottom - b->top;
  // Empty or inverted bounds draw nothing and still succeed.
  if (w <= 0 || h <= 0) return S_OK;
  qbx::control::fill_bounds(cr, *b, qbx::gdi::rgb(255, 255, 255));
  cairo_save(cr);
  cairo_translate(cr, b->left + w / 2, b->top + h / 2);
  // Scales the unit circle into an ellipse with radii (w-1)/2 and (h-1)/2: bounds 101 by 51 give
  // radii 50 and 25.
  cairo_scale(cr, (w - 1) / 2, (h - 1) / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * 3.14159265358979);
  // The path survives cairo_restore in device space, so the 1-unit stroke below is not scaled
  // along with the ellipse.
  cairo_restore(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  return S_OK;
}

HRESULT CQbxRadio_MFCCtrl::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_QbxRadio_MFCCtrl;
  return S_OK;
}

HRESULT CQbxRadio_MFCCtrl::InitNew() { return S_OK; }

HRESULT CQbxRadio_MFCCtrl::Load(IPropertyBag* bag, IErrorLog*) {
  DWORD version = 0;
  // Only the version is read, and the value it returns is discarded.
  return qbx::control::load_version(bag, kPropertyVersion, &version);
}

HRESULT CQbxRadio_MFCCtrl::Save(IPropertyBag* bag, BOOL clear_dirty, BOOL) {
  const HRESULT hr = qbx::control::save_version(bag, kPropertyVersion);
  // The dirty flag is cleared only when saving succeeded and the caller asked for it.
  if (SUCCEEDED(hr) && clear_dirty) m_modified = false;
  return hr;
}

HRESULT CQbxRadio_MFCCtrl::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // One page, in an array from CoTaskMemAlloc that the caller frees.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_QbxRadio_MFCPropPage;
  pages->cElems = 1;
  return S_OK;
}

CUnknown* CQbxRadio_MFCPropPage::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* obj = new (std::nothrow) CQbxRadio_MFCPropPage(outer);
  if (!obj && phr) *phr = E_OUTOFMEMORY;
  return obj;
}

CQbxRadio_MFCPropPage::~CQbxRadio_MFCPropPage() {
  if (m_site) m_site->Release();
}

HRESULT CQbxRadio_MFCPropPage::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), object);
  if (riid == IID_IPageDialog) return GetInterface(static_cast<IPageDialog*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CQbxRadio_MFCPropPage::SetPageSite(IPropertyPageSite* site) {
  if (site) site->AddRef();
  if (m_site) m_site->Release();
  m_site = site;
  return S_OK;
}

HRESULT CQbxRadio_MFCPropPage::Activate(HWND, LPCRECT, BOOL) {
  // A second Activate without a Deactivate between them is refused; while active, GetDialog hands
  // out the address of m_dialog.
  if (m_active) return E_UNEXPECTED;
  m_dialog = HWND__{};
  m_active = true;
  return S_OK;
}

HRESULT CQbxRadio_MFCPropPage::Deactivate() {
  if (!m_active) return E_UNEXPECTED;
  m_active = false;
  return S_OK;
}

HRESULT CQbxRadio_MFCPropPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  const std::u16string title = u"General";
  const std::u16string help = u"QbxRadio_MFC.HLP";
  auto copy = [](const std::u16string& s) {
    // Copies include the terminator, in CoTaskMemAlloc memory that the caller frees.
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(OLECHAR)));
    if (p) std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(OLECHAR));
    return p;
  };
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = copy(title);
  info->pszHelpFile = copy(help);
  info->pszDocString = nullptr;
  info->dwHelpContext = 0;
  // Integer division: 250 * 6 / 4 = 375 and 62 * 13 / 8 = 100 (806 / 8 is 100.75).
  info->size = SIZE{250 * 6 / 4, 62 * 13 / 8};  // dialog 200 in pixels at base units 6 x 13
  // If either copy failed, both are freed (CoTaskMemFree ignores null) and the fields are nulled
  // before E_OUTOFMEMORY.
  if (!info->pszTitle || !info->pszHelpFile) {
    CoTaskMemFree(info->pszTitle);
    CoTaskMemFree(info->pszHelpFile);
    info->pszTitle = info->pszHelpFile = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CQbxRadio_MFCPropPage::SetObjects(ULONG count, IUnknown** objects) {
  // Only the count is kept; the objects are not held or referenced.
  if (count && !objects) return E_POINTER;
  m_objects = count;
  return S_OK;
}

const qbx::ui::DialogTemplate* CQbxRadio_MFCPropPage::GetTemplate() {
  using qbx::ui::Control;
  // Built once: one static text with id -1 at 14,28, sized 222 by 8, in a 250 by 62 dialog.
  static const qbx::ui::DialogTemplate t{
      200, "General", 250, 62, {{-1, Control::Text, "QbxRadio_MFC Control has no properties to set.", 14, 28, 222, 8}}, {}};
  return &t;
}
