// QbxSearch: finds media folders and keeps the favourites the boxes show.
#include "tools/search/qbx_search_app.h"

int main(int argc, char** argv) {
  CQbxSearchApp app;
  return app.InitInstance(argc, argv);
}
