#ifndef BV_CEF_INCLUDE_CEF_RENDER_HANDLER_H_
#define BV_CEF_INCLUDE_CEF_RENDER_HANDLER_H_

#include <vector>

#include "include/cef_base.h"
#include "include/cef_browser.h"

// Off-screen rendering. Browsers here always have windows of their own,
// so none of these is called.
class CefRenderHandler : public virtual CefBaseRefCounted {
 public:
  typedef std::vector<CefRect> RectList;
  enum PaintElementType { PET_VIEW = 0, PET_POPUP };

  virtual bool GetViewRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& /*rect*/) { return false; }
  virtual void OnPopupSize(CefRefPtr<CefBrowser> /*browser*/, const CefRect& /*rect*/) {}
  virtual void OnPaint(CefRefPtr<CefBrowser> /*browser*/, PaintElementType /*type*/, const RectList& /*dirtyRects*/,
                       const void* /*buffer*/, int /*width*/, int /*height*/) {}
};

#endif  // BV_CEF_INCLUDE_CEF_RENDER_HANDLER_H_
