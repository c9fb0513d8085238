/*
 * Opens the engine shared library and resolves each export into EngineLibrary's function pointers.
 * It fails as a whole if the library or any single symbol is missing.
 */
#include "outside/production/host/engine_library.h"

#include <dlfcn.h>

namespace qbx::host {

// The engine, released already, stays loaded until the process ends: its own objects
// end with it at exit.
EngineLibrary::~EngineLibrary() = default;

Result<std::unique_ptr<EngineLibrary>> LoadEngine(const std::string& path) {
  auto engine = std::make_unique<EngineLibrary>();
  // RTLD_NOW resolves every undefined symbol at load time, so a broken library fails here rather
  // than on its first call. RTLD_LOCAL keeps its symbols out of later lookups by other libraries.
  engine->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!engine->handle) {
    // dlerror can return null; the message then falls back to naming the path.
    const char* why = ::dlerror();
    return Error{0, why ? why : "cannot load " + path};
  }
  bool complete = true;
  // bind casts the address to the slot's own pointer type and remembers any null. Every lookup
  // still runs, and the failure is reported once at the end.
  auto bind = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(engine->handle, name));
    complete = complete && slot;
  };
  bind(engine->Initialize, "DLLInitialize");
  bind(engine->Release, "DLLRelease");
  bind(engine->SendCommand, "DLLSendCommand");
  bind(engine->DocumentComplete, "DLLDocumentComplete");
  bind(engine->SendJavascriptEvent, "DLLSendJavascriptEvent");
  bind(engine->StartPlayListFile, "DLLStartPlayListFile");
  bind(engine->PlayList_Init, "DLLPlayList_Init");
  bind(engine->PlayList_Add, "DLLPlayList_Add");
  bind(engine->ConfigurationInitialize, "DLLConfigurationInitialize");
  bind(engine->ConfigurationSave, "DLLConfigurationSave");
  // This export alone has no DLL prefix in its symbol name.
  bind(engine->LocalPathFromShareInfo, "GetLocalPathFromShareInfo");
  bind(engine->CallJavascript, "DLLCallJavascript");
  bind(engine->PrepareDirectoryInfo, "DLLPrepareDirectoryInfo");
  bind(engine->XMLFavoritesAdd, "DLLXMLFavoritesAdd");
  bind(engine->XMLFavoritesRemove, "DLLXMLFavoritesRemove");
  bind(engine->XMLSaveStateInfo, "DLLXMLSaveStateInfo");
  bind(engine->XMLSort, "DLLXMLSort");
  bind(engine->PrepareWorkFolder, "DLLPrepareWorkFolder");
  bind(engine->PlayList_Folder, "DLLPlayList_Folder");
  bind(engine->XMLFileAdd, "DLLXMLFileAdd");
  bind(engine->XMLFileRemove, "DLLXMLFileRemove");
  bind(engine->XMLHandle, "DLLXMLHandle");
  if (!complete) return Error{0, path + " lacks an export"};
  return engine;
}

}  // namespace qbx::host
