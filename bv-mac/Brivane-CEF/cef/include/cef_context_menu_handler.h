/*
 * Gives a client the chance to edit a context menu through the model passed in; the default body
 * does nothing, so the model is left as it came.
 */
#ifndef BV_CEF_INCLUDE_CEF_CONTEXT_MENU_HANDLER_H_
#define BV_CEF_INCLUDE_CEF_CONTEXT_MENU_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_menu_model.h"

class CefContextMenuHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefContextMenuParams> /*params*/, CefRefPtr<CefMenuModel> /*model*/) {}
};

#endif  // BV_CEF_INCLUDE_CEF_CONTEXT_MENU_HANDLER_H_
