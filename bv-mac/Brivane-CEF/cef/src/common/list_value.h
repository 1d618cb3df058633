#ifndef BV_CEF_SRC_COMMON_LIST_VALUE_H_
#define BV_CEF_SRC_COMMON_LIST_VALUE_H_

#include <json/json.h>

#include "include/cef_values.h"

namespace bv_cef {

// Lists travel between processes as JSON arrays: int and double stay apart
// (jsoncpp's int and real kinds), strings are UTF-8. Values of other JSON
// kinds (objects) read back as null.
Json::Value ListToJson(CefRefPtr<CefListValue> list);
CefRefPtr<CefListValue> ListFromJson(const Json::Value& array, int depth = 0);

}  // namespace bv_cef

#endif  // BV_CEF_SRC_COMMON_LIST_VALUE_H_
