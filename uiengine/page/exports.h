#pragma once
// The library's exported functions, as the UI host calls them. Strings arrive as BSTR*
// (a null pointer or a null BSTR is an empty text) and are read, never freed. Every
// export returns 1 for success and 0 for failure unless its operation says otherwise,
// and none lets an exception reach the host.
#include <cstdint>

#include "platform/browser/browser.h"

extern "C" {
int DLLInitialize(IUnknown* view, std::int32_t opaque, qbx::browser::IHostWindow* window, BSTR* work_folder,
                  BSTR* pipe_text);
int DLLRelease();
int DLLSendCommand(int command, BSTR* text);
int DLLDocumentComplete(IUnknown* document);
int DLLSendJavascriptEvent(int key);
int DLLStartPlayListFile(BSTR* path);
int DLLPlayList_Init();
int DLLPlayList_Add(BSTR* path);
int DLLConfigurationInitialize();
int DLLConfigurationSave(BSTR* text);
// server may be null for this computer; *out receives a new BSTR (or null).
int GetLocalPathFromShareInfo(BSTR server, BSTR share, BSTR* out);
// record: the 2,080-byte page-script call record.
int DLLCallJavascript(const void* record);
int DLLPrepareDirectoryInfo(int kind, BSTR* folder);
int DLLXMLFavoritesAdd(int kind, BSTR* folder);
int DLLXMLFavoritesRemove(int kind, BSTR* folder);
int DLLXMLSaveStateInfo(BSTR* folder);
int DLLXMLSort(int request);
int DLLPrepareWorkFolder(BSTR* work_folder);
int DLLPlayList_Folder(BSTR* folder);
int DLLXMLFileAdd(int mode, BSTR* first, BSTR* second);
int DLLXMLFileRemove(int mode, BSTR* first, BSTR* second);
int DLLXMLHandle(BSTR* command);
}
