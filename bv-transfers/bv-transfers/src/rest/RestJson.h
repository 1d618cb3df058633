#ifndef BV_TRANSFERS_REST_REST_JSON_H_
#define BV_TRANSFERS_REST_REST_JSON_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

namespace bv_transfers {
namespace rest_json {

// An answer member of another JSON type than the one read. The REST calls
// catch it and fail with DT_FAILURE.
class WrongTypeException : public std::runtime_error {
 public:
  explicit WrongTypeException(const std::string& what) : std::runtime_error(what) {}
};

// jsoncpp's compact text; ends with one line feed ("null\n" for null).
std::string toCompactJson(const Json::Value& value);
// Parses text (comments allowed); false when it is not JSON.
bool parse(const std::string& text, Json::Value& out);

// Member key of object; null when object is null or lacks it. Throws when
// object is neither null nor an object.
const Json::Value& member(const Json::Value& object, const char* key);
// True when key is present and not null.
bool has(const Json::Value& object, const char* key);
// Null: empty. A string: itself. Anything else throws.
std::string text(const Json::Value& value);
// Null: 0. A non-negative integer: its value. Anything else throws.
uint64_t unsigned64(const Json::Value& value);
int32_t signed32(const Json::Value& value);
// Every member of an object (names ascending) with its scalar value as
// text; null gives none. Arrays, objects as values, or a non-object throw.
std::vector<std::pair<std::string, std::string>> headerPairs(const Json::Value& object);

// text percent-encoded for a path segment or a query value: letters,
// digits and "-._~" stay as they are, everything else is escaped.
std::string encodeComponent(const std::string& text);

}  // namespace rest_json
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_REST_JSON_H_
