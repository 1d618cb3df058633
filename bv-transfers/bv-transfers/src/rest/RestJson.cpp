/*
 * Reads jsoncpp values strictly: a value of the wrong type raises WrongTypeException, while a
 * missing or null one reads as empty or 0. A caller parses text, picks values with member and
 * converts them with text, unsigned64 or signed32, which check the type first because jsoncpp
 * itself would turn a number into a string. encodeComponent is separate and escapes text for URLs.
 */
#include "rest/RestJson.h"

#include <json/reader.h>
#include <json/writer.h>
#include <Poco/URI.h>

namespace bv_transfers {
namespace rest_json {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string toCompactJson(const Json::Value& value) {
  Json::FastWriter writer;
  return writer.write(value);
}

bool parse(const std::string& text, Json::Value& out) {
  Json::Reader reader;
  return reader.parse(text, out, true);
}
#pragma GCC diagnostic pop

const Json::Value& member(const Json::Value& object, const char* key) {
  // Static, so the reference returned for a missing key stays valid after the call.
  static const Json::Value kNull;
  if (object.isNull()) return kNull;
  if (!object.isObject()) throw WrongTypeException(std::string("not an object where \"") + key + "\" is read");
  const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : kNull;
}

bool has(const Json::Value& object, const char* key) { return !member(object, key).isNull(); }

std::string text(const Json::Value& value) {
  if (value.isNull()) return std::string();
  if (!value.isString()) throw WrongTypeException("not a text");
  return value.asString();
}

uint64_t unsigned64(const Json::Value& value) {
  if (value.isNull()) return 0;
  // A whole-numbered real such as 5.0 passes; -1 and 1.5 throw.
  if (!value.isIntegral() || !value.isUInt64()) throw WrongTypeException("not an unsigned integer");
  return value.asUInt64();
}

int32_t signed32(const Json::Value& value) {
  if (value.isNull()) return 0;
  if (!value.isIntegral() || !value.isInt()) throw WrongTypeException("not a 32-bit integer");
  return value.asInt();
}

std::vector<std::pair<std::string, std::string>> headerPairs(const Json::Value& object) {
  std::vector<std::pair<std::string, std::string>> out;
  if (object.isNull()) return out;
  if (!object.isObject()) throw WrongTypeException("headers are not an object");
  for (const std::string& name : object.getMemberNames()) {  // Ascending.
    const Json::Value& v = object[name];
    if (v.isArray() || v.isObject()) throw WrongTypeException("header value is not a scalar");
    // Numbers and booleans become text here, so true gives "true".
    out.emplace_back(name, v.isNull() ? std::string() : v.asString());
  }
  return out;
}

std::string encodeComponent(const std::string& text) {
  std::string out;
  // The percent sign is escaped too, so "a/5%" gives "a%2F5%25" and encoding twice changes the
  // text again.
  Poco::URI::encode(text, "/?#[]@!$&'()*+,;=:%", out);
  return out;
}

}  // namespace rest_json
}  // namespace bv_transfers
