#ifndef BV_CEF_INCLUDE_CEF_DRAG_HANDLER_H_
#define BV_CEF_INCLUDE_CEF_DRAG_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_drag_data.h"

class CefDragHandler : public virtual CefBaseRefCounted {
 public:
  typedef cef_drag_operations_mask_t DragOperationsMask;

  // Files were dropped onto the browser's main frame (called when they
  // arrive, before the page's own script hears of them through a bridge);
  // return true to refuse them.
  virtual bool OnDragEnter(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDragData> /*dragData*/,
                           DragOperationsMask /*mask*/) {
    return false;
  }
};

#endif  // BV_CEF_INCLUDE_CEF_DRAG_HANDLER_H_
