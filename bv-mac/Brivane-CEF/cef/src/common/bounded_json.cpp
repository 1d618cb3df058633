/*
 * Parses JSON through jsoncpp under size, depth and syntax limits, and writes it compactly. The
 * byte count is checked before any parsing and the root kind after it; out is swapped only on
 * success, so a failed call leaves it untouched.
 */
#include "src/common/bounded_json.h"

#include <memory>

namespace bv_cef {

bool ParseBoundedJson(const char* data, size_t size, Json::Value& out, std::string* reason) {
  if (size > kMaxMessageBytes) {
    if (reason) *reason = "message too large";
    return false;
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = false;
  // Refuses scalar roots in the parser; an array root still passes here and is caught by isObject
  // below.
  builder["strictRoot"] = true;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["failIfExtra"] = true;
  // Repeated keys are accepted and the last one wins: {"a":1,"a":2} gives 2.
  builder["rejectDupKeys"] = false;
  builder["stackLimit"] = kMaxJsonDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  Json::Value value;
  bool ok = false;
  try {
    ok = reader->parse(data, data + size, &value, &errors);
  } catch (const std::exception&) {
    // jsoncpp throws when the nesting limit is passed.
    ok = false;
  }
  if (!ok) {
    if (reason) *reason = "malformed JSON";
    return false;
  }
  if (!value.isObject()) {
    if (reason) *reason = "not a JSON object";
    return false;
  }
  out.swap(value);
  return true;
}

std::string WriteJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace bv_cef
