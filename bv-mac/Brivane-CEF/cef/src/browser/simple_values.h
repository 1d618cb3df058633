/*
 * Declares factories that return request, file drag and menu objects as CEF interfaces, so callers
 * need not know the concrete classes.
 */
#ifndef BV_CEF_SRC_BROWSER_SIMPLE_VALUES_H_
#define BV_CEF_SRC_BROWSER_SIMPLE_VALUES_H_

#include <vector>

#include "include/cef_drag_data.h"
#include "include/cef_menu_model.h"
#include "include/cef_request.h"

namespace bv_cef {

// With read_only set, later SetURL and SetMethod calls change nothing.
CefRefPtr<CefRequest> MakeRequest(const CefString& url, const CefString& method, bool read_only);
CefRefPtr<CefDragData> MakeFileDragData(const std::vector<CefString>& paths);
CefRefPtr<CefMenuModel> MakeMenuModel();

}  // namespace bv_cef

#endif  // BV_CEF_SRC_BROWSER_SIMPLE_VALUES_H_
