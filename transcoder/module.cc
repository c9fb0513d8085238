// libQbxTranscoder.so: the one class, and the keys that make it known by name.
#include <string>

#include "platform/com/guid.h"
#include "platform/sys/registry.h"
#include "transcoder/transcoder.h"

namespace qbx::transcoder {
namespace {

constexpr GUID kAppId = qbx::com::guid("{64BB8CAB-DFE8-4A64-8D67-9D5B88C8B649}");
constexpr const char* kProgId = "QbxTranscoder.Transcoder.1";
constexpr const char* kProgIdAny = "QbxTranscoder.Transcoder";
constexpr const char* kClassName = "Transcoder Class";

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// Creates the key and sets each (name, text) pair; a null name is the default value.
bool write_key(const std::string& path, std::initializer_list<std::pair<const char*, std::string>> values) {
  Key k;
  if (RegCreateKey(HKEY_CLASSES_ROOT, path.c_str(), &k.h) != ERROR_SUCCESS) return false;
  for (const auto& [name, text] : values)
    if (RegSetValueEx(k.h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1)) !=
        ERROR_SUCCESS)
      return false;
  return true;
}

bool remove_key(const std::string& path) {
  LONG r = RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
  if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) {
    RegDeleteKey(HKEY_CLASSES_ROOT, path.c_str());
    return true;
  }
  return false;
}

}  // namespace

HRESULT register_transcoder(bool registering, const CFactoryTemplate&, const char*) {
  const std::string clsid = qbx::com::guid_to_string(CLSID_Transcoder);
  const std::string app = qbx::com::guid_to_string(kAppId);
  const std::string lib = qbx::com::guid_to_string(LIBID_QbxTranscoderLib);
  const std::string iid = qbx::com::guid_to_string(IID_ITranscoder);
  const std::string cls_key = "CLSID\\" + clsid;
  if (!registering) {
    bool ok = true;
    for (const std::string& k : {std::string(kProgId), std::string(kProgIdAny), "AppID\\" + app,
                                 std::string("AppID\\QbxTranscoder.DLL"), "TypeLib\\" + lib, "Interface\\" + iid})
      ok = remove_key(k) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
  }
  bool ok = write_key(kProgId, {{nullptr, kClassName}}) && write_key(std::string(kProgId) + "\\CLSID", {{nullptr, clsid}}) &&
            write_key(kProgIdAny, {{nullptr, kClassName}}) &&
            write_key(std::string(kProgIdAny) + "\\CLSID", {{nullptr, clsid}}) &&
            write_key(std::string(kProgIdAny) + "\\CurVer", {{nullptr, kProgId}}) &&
            write_key(cls_key, {{"AppID", app}}) && write_key(cls_key + "\\ProgID", {{nullptr, kProgId}}) &&
            write_key(cls_key + "\\VersionIndependentProgID", {{nullptr, kProgIdAny}}) &&
            write_key(cls_key + "\\Programmable", {}) &&
            write_key("AppID\\" + app, {{nullptr, "QbxTranscoder"}}) &&
            write_key("AppID\\QbxTranscoder.DLL", {{"AppID", app}});
  // The module holds no type library, so no TypeLib key names it and no interface key
  // sends callers to the automation marshaler, which would need one; late-bound clients
  // reach the methods through IDispatch by name.
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace qbx::transcoder

CFactoryTemplate g_Templates[] = {
    {u"Transcoder Class", &CLSID_Transcoder, qbx::transcoder::CTranscoder::CreateInstance, nullptr, nullptr,
     "Apartment", qbx::transcoder::register_transcoder},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
