#pragma once
// What the UI engine sees of the host's web browser: the view, the page's document and
// the host window. COM-style interfaces of our own; the UI host implements them on its
// web engine, and tests use the scripted fake.
#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/dispatch.h"

namespace qbx::browser {

// Our own interface ids.
inline constexpr IID IID_IViewChangeSink = com::guid("{5B1C2E80-6A3F-4E0B-9C61-7F2D40A10001}");
inline constexpr IID IID_IBrowserView = com::guid("{5B1C2E80-6A3F-4E0B-9C61-7F2D40A10002}");
inline constexpr IID IID_IHTMLDocument2 = com::guid("{5B1C2E80-6A3F-4E0B-9C61-7F2D40A10003}");
inline constexpr IID IID_IHostWindow = com::guid("{5B1C2E80-6A3F-4E0B-9C61-7F2D40A10004}");

// Told after each repaint of the view, on the host's user-interface thread.
struct IViewChangeSink : IUnknown {
  virtual void STDMETHODCALLTYPE OnViewChange() = 0;
};

struct IBrowserView : IUnknown {
  // Draws the view into a surface of 24-bit pixels (bytes B, G, R), rows of stride bytes,
  // top row first. A draw of its own calls no sink.
  virtual HRESULT STDMETHODCALLTYPE Draw(std::uint8_t* surface, std::int32_t width, std::int32_t height,
                                         std::int32_t stride) = 0;
  // One sink at a time; null removes it. The view holds a reference.
  virtual HRESULT STDMETHODCALLTYPE SetViewChangeSink(IViewChangeSink* sink) = 0;
};

// The loaded page. Texts are returned as new BSTRs that the caller frees.
struct IHTMLDocument2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_URL(BSTR* url) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_title(BSTR* title) = 0;
  // S_FALSE and a null BSTR when no element has the focus.
  virtual HRESULT STDMETHODCALLTYPE get_activeElementId(BSTR* id) = 0;
  // The body's client size: S_OK, or S_FALSE and 0 x 0 when the page has no body. It
  // never waits for the page, so the capture may ask inside the browser's callbacks.
  virtual HRESULT STDMETHODCALLTYPE GetBodyClientSize(std::int32_t* width, std::int32_t* height) = 0;
  // The page's script object: GetIDsOfNames names a page function, Invoke runs it with
  // string arguments and returns its result before it returns.
  virtual HRESULT STDMETHODCALLTYPE get_Script(IDispatch** script) = 0;
};

// The host's main window. Messages reach its user-interface thread; Send and
// SendCopyData wait until that thread has handled them.
struct IHostWindow : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE PostMessage(std::uint32_t message, std::uintptr_t wparam,
                                                std::intptr_t lparam) = 0;
  virtual std::intptr_t STDMETHODCALLTYPE SendMessage(std::uint32_t message, std::uintptr_t wparam,
                                                      std::intptr_t lparam) = 0;
  // WM_COPYDATA: kind is the record's dwData; data is read before the call returns.
  virtual std::intptr_t STDMETHODCALLTYPE SendCopyData(std::uintptr_t kind, const void* data,
                                                       std::uint32_t size) = 0;
  // The window's user-data slot (GWL_USERDATA).
  virtual std::intptr_t STDMETHODCALLTYPE GetUserData() = 0;
  virtual void STDMETHODCALLTYPE SetUserData(std::intptr_t value) = 0;
  // Class and title, UTF-8, valid while the window lives.
  virtual const char* STDMETHODCALLTYPE ClassName() = 0;
  virtual const char* STDMETHODCALLTYPE Title() = 0;
};

// Window messages that travel between the engine and the host.
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_COPYDATA = 0x004A;
constexpr std::uint32_t WM_HOST_EVENT = 1124;

// The windows of this process that find_window can see. A window registers itself
// while it lives.
void register_window(IHostWindow* window);
void unregister_window(IHostWindow* window);
// The first registered window of that class and title, with a reference the caller
// releases; null when there is none.
IHostWindow* find_window(const char* class_name, const char* title);

}  // namespace qbx::browser
