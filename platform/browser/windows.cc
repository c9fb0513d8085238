/*
 * Keeps a process-wide list of host windows behind one mutex, so that find_window can look them up
 * by class and title from any thread.
 */
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/browser/browser.h"

namespace qbx::browser {
namespace {

std::mutex g_mutex;
std::vector<IHostWindow*> g_windows;  // not owned: each window unregisters before it goes

}  // namespace

void register_window(IHostWindow* window) {
  if (!window) return;
  std::lock_guard lock(g_mutex);
  // Registering the same window twice keeps one entry.
  if (std::find(g_windows.begin(), g_windows.end(), window) == g_windows.end()) g_windows.push_back(window);
}

void unregister_window(IHostWindow* window) {
  std::lock_guard lock(g_mutex);
  std::erase(g_windows, window);
}

IHostWindow* find_window(const char* class_name, const char* title) {
  if (!class_name || !title) return nullptr;
  std::lock_guard lock(g_mutex);
  for (auto* w : g_windows) {
    if (std::strcmp(w->ClassName(), class_name) == 0 && std::strcmp(w->Title(), title) == 0) {
      // The reference is added while the lock is held, so the window cannot be unregistered in
      // between.
      w->AddRef();
      return w;
    }
  }
  return nullptr;
}

}  // namespace qbx::browser
