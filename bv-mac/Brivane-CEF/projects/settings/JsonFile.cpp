/*
 * Joins the platform's file calls to the JSON text functions and turns standard exceptions from
 * either into false, so callers have one kind of failure to handle.
 */
#include "settings/JsonFile.h"

#include <exception>

#include "json/JsonText.h"
#include "settings/SettingsPlatform.h"

namespace brivane {

bool readJsonFile(const std::string& path, Json::Value& out) {
  try {
    std::string text;
    if (!settings_platform::readFileLimited(path, kMaxJsonFileBytes, text)) return false;
    return jsonFromString(text, out);
  } catch (const std::exception&) {
    return false;
  }
}

bool writeJsonFile(const std::string& path, const Json::Value& value) {
  try {
    // The text is complete before replaceFile starts, so an exception while formatting leaves the
    // file untouched.
    return settings_platform::replaceFile(path, jsonToStyledString(value));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace brivane
