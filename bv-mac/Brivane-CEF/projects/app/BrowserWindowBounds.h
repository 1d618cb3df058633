#ifndef BRIVANE_APP_BROWSER_WINDOW_BOUNDS_H_
#define BRIVANE_APP_BROWSER_WINDOW_BOUNDS_H_

#include <memory>

#include "include/cef_browser.h"
#include "platform/IWindowBounds.h"

namespace brivane {

// The browser window's bounds as the window-event catcher and the window
// object see them. The browser layer answers bounds asynchronously and
// reports no moves, so the bounds are asked for every kPollMs and the
// answer is kept; a change is told to the observers as a move and/or a
// resize. UI thread only.
class BrowserWindowBounds : public WindowBoundsSource {
 public:
  static constexpr int kPollMs = 1000;

  explicit BrowserWindowBounds(CefRefPtr<CefBrowserHost> host);
  ~BrowserWindowBounds() override;

  bool getBounds(Rect* out) const override;
  void setPosition(int x, int y) override;

  // The window is closing: no more asking, getBounds is false from now on.
  void detach();

  // One answer of the browser (public for the poll's callback).
  void onAnswer(bool success, const CefRect& bounds);

 private:
  void poll();

  CefRefPtr<CefBrowserHost> m_host;  // null once detached
  Rect m_rect;
  bool m_known = false;
  bool m_pendingMove = false;  // setPosition before the first answer
  int m_pendingX = 0;
  int m_pendingY = 0;
  // Posted polls and callbacks hold it weakly.
  std::shared_ptr<BrowserWindowBounds*> m_self;
};

}  // namespace brivane

#endif  // BRIVANE_APP_BROWSER_WINDOW_BOUNDS_H_
