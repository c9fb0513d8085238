/*
 * Runs the search dialog modally inside a QApplication, then stops any running search and returns
 * 0.
 */
#include "tools/search/qbx_search_app.h"

#include <QApplication>

#include "tools/search/qbx_search_dlg.h"

int CQbxSearchApp::InitInstance(int argc, char** argv) {
  QApplication app(argc, argv);
  CQbxSearchDlg dlg;
  dlg.DoModal();
  dlg.Search().StopSearch();
  return 0;
}
