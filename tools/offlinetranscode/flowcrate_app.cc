/*
 * Starts COM, creates the transcoder object and runs the main dialog modally on it. Teardown runs
 * in reverse order once the dialog is gone.
 */
#include "tools/offlinetranscode/flowcrate_app.h"

#include <cstdio>

#include <QApplication>

#include "platform/base/debug_log.h"
#include "platform/com/runtime.h"
#include "tools/offlinetranscode/flowcrate_dlg.h"

// Example: the arguments "My" and "Videos" give "My Videos"; with no arguments the result is
// empty.
std::string command_line_folder(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int CFlowcrateApp::InitInstance(int argc, char** argv) {
  const std::string folder = command_line_folder(argc, argv);
  // COM is uninitialised on both exit paths.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ITranscoder* transcoder = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_Transcoder, nullptr,
                                      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                      IID_ITranscoder, reinterpret_cast<void**>(&transcoder));
  if (hr != S_OK || !transcoder) {
    char line[96];
    std::snprintf(line, sizeof(line), "ZelOfflineTranscode: cannot create the Transcoder Class (0x%08x)\r\n",
                  static_cast<unsigned>(hr));
    qbx::base::debug_output(line);
    CoUninitialize();
    return 1;
  }
  {
    // This scope destroys the dialog, whose destructor ends any running transcode, and the
    // application before the callback is cleared and the object released.
    QApplication app(argc, argv);
    CFlowcrateDlg dlg(transcoder, folder);
    dlg.DoModal();
  }
  // No chunk may reach the dialog once it is gone.
  transcoder->SetCallback(0, nullptr);
  transcoder->Release();
  CoUninitialize();
  return 0;
}
