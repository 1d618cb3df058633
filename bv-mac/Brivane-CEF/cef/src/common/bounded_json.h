#ifndef BV_CEF_SRC_COMMON_BOUNDED_JSON_H_
#define BV_CEF_SRC_COMMON_BOUNDED_JSON_H_

#include <json/json.h>

#include <cstddef>
#include <string>

namespace bv_cef {

// Limits for JSON read from the browser's pipe and the render sockets.
// Roomy: the browser's events carry page URLs, which a page may make long.
const size_t kMaxMessageBytes = 32 * 1024 * 1024;
const int kMaxJsonDepth = 64;

// Parses one JSON object of at most kMaxMessageBytes and kMaxJsonDepth
// levels. False (with a short reason, never the text itself) for anything
// else: a broken peer.
bool ParseBoundedJson(const char* data, size_t size, Json::Value& out, std::string* reason);

// Compact one-line text of value.
std::string WriteJson(const Json::Value& value);

}  // namespace bv_cef

#endif  // BV_CEF_SRC_COMMON_BOUNDED_JSON_H_
