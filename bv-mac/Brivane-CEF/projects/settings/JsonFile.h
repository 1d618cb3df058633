#ifndef BRIVANE_SETTINGS_JSON_FILE_H_
#define BRIVANE_SETTINGS_JSON_FILE_H_

#include <string>

#include <json/value.h>

namespace brivane {

// The largest JSON file read.
const std::string::size_type kMaxJsonFileBytes = 10485760;

// Parses the whole file into out. False when the file is missing, larger
// than kMaxJsonFileBytes, not readable or not JSON; never throws.
bool readJsonFile(const std::string& path, Json::Value& out);

// Replaces the file with the styled text of value through a temporary file
// and a rename, so a failed write (a full disk, a crash) leaves the old
// file whole. False when the new text could not be put in place.
bool writeJsonFile(const std::string& path, const Json::Value& value);

}  // namespace brivane

#endif  // BRIVANE_SETTINGS_JSON_FILE_H_
