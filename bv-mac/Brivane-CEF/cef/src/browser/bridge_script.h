#ifndef BV_CEF_SRC_BROWSER_BRIDGE_SCRIPT_H_
#define BV_CEF_SRC_BROWSER_BRIDGE_SCRIPT_H_

#include <json/json.h>

#include <string>

namespace bv_cef {

// The binding through which page scripts reach this side.
extern const char kBridgeBinding[];

// The script every new document of a browser runs before its own: the
// bridge functions ([{"q","c"}] from the render process) and the drop
// listener. Names that are not plain identifiers are left out.
std::string MakeBridgeScript(const Json::Value& bridges);

}  // namespace bv_cef

#endif  // BV_CEF_SRC_BROWSER_BRIDGE_SCRIPT_H_
