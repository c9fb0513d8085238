/*
 * Finds another program's window on an X display by its exact title and asks it to close.
 * close_x_window polls through wait_until, and each attempt is a depth-first search from the root
 * window by find_titled, which tests each window with titled before its children. Once a window is
 * found, it is sent the WM_PROTOCOLS client message that a close button causes, and the display
 * connection is closed on every return.
 */
#include "testkit/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

#include "testkit/wait.h"

namespace qbx::testkit {
namespace {

// Matches only when the WM_NAME bytes equal title exactly and the window is viewable, that is
// mapped with all its ancestors mapped.
bool titled(Display* d, Window w, const std::string& title) {
  XTextProperty name{};
  if (!XGetWMName(d, w, &name) || !name.value) return false;
  const bool same = std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title;
  XFree(name.value);
  if (!same) return false;
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The first window of that title below w (w itself included), or 0.
Window find_titled(Display* d, Window w, const std::string& title, int depth = 0) {
  if (titled(d, w, title)) return w;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // The title is tested before the depth check, so windows five levels below the root can still
  // match, but their children are never queried.
  if (depth > 4 || !XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find_titled(d, children[i], title, depth + 1);
  if (children) XFree(children);
  return found;
}

}  // namespace

bool close_x_window(const std::string& display, const std::string& title, std::chrono::milliseconds limit) {
  std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(display.c_str()), XCloseDisplay);
  if (!d) return false;
  Window w = 0;
  if (!wait_until([&] { return (w = find_titled(d.get(), DefaultRootWindow(d.get()), title)) != 0; }, limit))
    return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d.get(), w, False, NoEventMask, &e);
  // The flush sends the event before the display closes; true means it was sent, not that the
  // window closed.
  XFlush(d.get());
  return true;
}

}  // namespace qbx::testkit
