#pragma once
// The UI engine as the host loads it: dlopen from the program folder, every export
// looked up by name.
#include <memory>
#include <string>

#include "platform/base/result.h"
#include "uiengine/page/exports.h"

namespace qbx::host {

struct EngineLibrary {
  void* handle = nullptr;
  decltype(&DLLInitialize) Initialize = nullptr;
  decltype(&DLLRelease) Release = nullptr;
  decltype(&DLLSendCommand) SendCommand = nullptr;
  decltype(&DLLDocumentComplete) DocumentComplete = nullptr;
  decltype(&DLLSendJavascriptEvent) SendJavascriptEvent = nullptr;
  decltype(&DLLStartPlayListFile) StartPlayListFile = nullptr;
  decltype(&DLLPlayList_Init) PlayList_Init = nullptr;
  decltype(&DLLPlayList_Add) PlayList_Add = nullptr;
  decltype(&DLLConfigurationInitialize) ConfigurationInitialize = nullptr;
  decltype(&DLLConfigurationSave) ConfigurationSave = nullptr;
  decltype(&GetLocalPathFromShareInfo) LocalPathFromShareInfo = nullptr;
  decltype(&DLLCallJavascript) CallJavascript = nullptr;
  decltype(&DLLPrepareDirectoryInfo) PrepareDirectoryInfo = nullptr;
  decltype(&DLLXMLFavoritesAdd) XMLFavoritesAdd = nullptr;
  decltype(&DLLXMLFavoritesRemove) XMLFavoritesRemove = nullptr;
  decltype(&DLLXMLSaveStateInfo) XMLSaveStateInfo = nullptr;
  decltype(&DLLXMLSort) XMLSort = nullptr;
  decltype(&DLLPrepareWorkFolder) PrepareWorkFolder = nullptr;
  decltype(&DLLPlayList_Folder) PlayList_Folder = nullptr;
  decltype(&DLLXMLFileAdd) XMLFileAdd = nullptr;
  decltype(&DLLXMLFileRemove) XMLFileRemove = nullptr;
  decltype(&DLLXMLHandle) XMLHandle = nullptr;

  ~EngineLibrary();
};

// Loads the library at path; fails when it or any export is missing.
Result<std::unique_ptr<EngineLibrary>> LoadEngine(const std::string& path);

}  // namespace qbx::host
