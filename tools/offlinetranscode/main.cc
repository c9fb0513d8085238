// ZelOfflineTranscode: turns media files and radio stations into files the box plays.
#include "tools/offlinetranscode/flowcrate_app.h"

int main(int argc, char** argv) {
  CFlowcrateApp app;
  return app.InitInstance(argc, argv);
}
