#ifndef BRIVANE_JSON_JSON_TEXT_H_
#define BRIVANE_JSON_JSON_TEXT_H_

#include <string>

#include <json/value.h>

namespace brivane {

// jsoncpp's compact text, ending with one line feed ("null\n" for null).
// Bridge replies and page calls use it.
std::string jsonToString(const Json::Value& value);

// jsoncpp's styled text (indented, members in key order), ending with one
// line feed. The settings file uses it.
std::string jsonToStyledString(const Json::Value& value);

// Parses text with jsoncpp's reader, comments dropped. False when text is
// not JSON or nests too deep; never throws.
bool jsonFromString(const std::string& text, Json::Value& out);

// The same, keeping comments (bridge requests).
bool jsonFromStringWithComments(const std::string& text, Json::Value& out);

}  // namespace brivane

#endif  // BRIVANE_JSON_JSON_TEXT_H_
