/*
 * Wraps jsoncpp for the rest of the program: two text styles out, and one parse step shared by
 * both readers, which turns an exception from jsoncpp into false.
 */
#include "json/JsonText.h"

#include <exception>

#include <json/reader.h>
#include <json/writer.h>

namespace brivane {

namespace {

// After false, out may hold what was read before the error, so callers must not use it.
// collectComments only decides whether comments are kept; they are accepted either way.
bool parse(const std::string& text, Json::Value& out, bool collectComments) {
  try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::Reader reader;
#pragma GCC diagnostic pop
    return reader.parse(text, out, collectComments);
  } catch (const std::exception&) {
    return false;  // Nesting beyond the reader's stack limit.
  }
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string jsonToString(const Json::Value& value) {
  Json::FastWriter writer;
  return writer.write(value);
}

std::string jsonToStyledString(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}
#pragma GCC diagnostic pop

bool jsonFromString(const std::string& text, Json::Value& out) { return parse(text, out, false); }

bool jsonFromStringWithComments(const std::string& text, Json::Value& out) {
  return parse(text, out, true);
}

}  // namespace brivane
