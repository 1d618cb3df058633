/*
 * Backs CefListValue with a jsoncpp array and converts lists to and from JSON. Getters check the
 * stored type first and give a zero value on a mismatch, while setters grow the array as needed.
 * ListFromJson reduces each incoming value to a kind a list can hold; ListToJson copies the array
 * out directly for this class and goes through the interface for other implementations.
 */
#include "src/common/list_value.h"

#include <climits>
#include <vector>

#include "src/common/bounded_json.h"

namespace bv_cef {
namespace {

class ListValueImpl : public CefListValue {
 public:
  ListValueImpl() : values_(Json::arrayValue) {}
  // Stores the value unfiltered, so callers must pass an array.
  explicit ListValueImpl(const Json::Value& values) : values_(values) {}

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return false; }
  // Json::Value copies deeply, so the new list shares no elements with this one.
  CefRefPtr<CefListValue> Copy() override { return new ListValueImpl(values_); }
  bool SetSize(size_t size) override {
    values_.resize(static_cast<Json::ArrayIndex>(size));
    return true;
  }
  size_t GetSize() override { return values_.size(); }
  bool Clear() override {
    values_ = Json::Value(Json::arrayValue);
    return true;
  }
  bool Remove(size_t index) override {
    // Compared at full width before the cast, so a huge index cannot wrap round to a valid one.
    if (index >= values_.size()) return false;
    Json::Value removed;
    return values_.removeIndex(static_cast<Json::ArrayIndex>(index), &removed);
  }
  CefValueType GetType(size_t index) override {
    // Must come before the indexing: operator[] on a non-const Json::Value creates a missing
    // element, so a mere read would grow the list.
    if (index >= values_.size()) return VTYPE_INVALID;
    const Json::Value& v = values_[static_cast<Json::ArrayIndex>(index)];
    switch (v.type()) {
      case Json::nullValue:
        return VTYPE_NULL;
      case Json::booleanValue:
        return VTYPE_BOOL;
      case Json::intValue:
      case Json::uintValue:
        return VTYPE_INT;
      case Json::realValue:
        return VTYPE_DOUBLE;
      case Json::stringValue:
        return VTYPE_STRING;
      case Json::arrayValue:
        return VTYPE_LIST;
      default:
        return VTYPE_INVALID;
    }
  }
  bool GetBool(size_t index) override { return GetType(index) == VTYPE_BOOL && At(index).asBool(); }
  int GetInt(size_t index) override {
    if (GetType(index) != VTYPE_INT) return 0;
    const Json::Value& v = At(index);
    // An unsigned number above INT_MAX also reports VTYPE_INT, but asInt would throw on it; such a
    // value reads as 0.
    return v.isInt() ? v.asInt() : 0;
  }
  double GetDouble(size_t index) override {
    CefValueType t = GetType(index);
    // An int may be read as a double, but GetInt does not accept a double.
    return (t == VTYPE_DOUBLE || t == VTYPE_INT) ? At(index).asDouble() : 0.0;
  }
  CefString GetString(size_t index) override {
    return GetType(index) == VTYPE_STRING ? CefString(At(index).asString()) : CefString();
  }
  CefRefPtr<CefListValue> GetList(size_t index) override {
    if (GetType(index) != VTYPE_LIST) return nullptr;
    // The caller gets a copy; changes to it reach this list only through SetList.
    return new ListValueImpl(At(index));
  }
  bool SetNull(size_t index) override { return Set(index, Json::Value()); }
  bool SetBool(size_t index, bool value) override { return Set(index, Json::Value(value)); }
  bool SetInt(size_t index, int value) override { return Set(index, Json::Value(value)); }
  bool SetDouble(size_t index, double value) override { return Set(index, Json::Value(value)); }
  bool SetString(size_t index, const CefString& value) override { return Set(index, Json::Value(value.ToString())); }
  bool SetList(size_t index, CefRefPtr<CefListValue> value) override {
    if (!value) return false;
    return Set(index, ListToJson(value));
  }

  const Json::Value& values() const { return values_; }

 private:
  const Json::Value& At(size_t index) { return values_[static_cast<Json::ArrayIndex>(index)]; }
  bool Set(size_t index, const Json::Value& v) {
    // An index past the end grows the list, and the gap reads as null: setting index 5 on four
    // elements makes the size 6 with null at 4. UINT_MAX is refused because the size, index + 1,
    // would not fit.
    if (index >= UINT_MAX) return false;
    values_[static_cast<Json::ArrayIndex>(index)] = v;
    return true;
  }

  Json::Value values_;
  IMPLEMENT_REFCOUNTING(ListValueImpl);
};

}  // namespace

Json::Value ListToJson(CefRefPtr<CefListValue> list) {
  if (!list) return Json::Value(Json::arrayValue);
  // Copies the whole array at once, nested lists included, without going element by element.
  if (auto* impl = dynamic_cast<ListValueImpl*>(list.get())) return impl->values();
  Json::Value out(Json::arrayValue);
  for (size_t i = 0; i < list->GetSize(); ++i) {
    switch (list->GetType(i)) {
      case VTYPE_BOOL:
        out.append(list->GetBool(i));
        break;
      case VTYPE_INT:
        out.append(list->GetInt(i));
        break;
      case VTYPE_DOUBLE:
        out.append(list->GetDouble(i));
        break;
      case VTYPE_STRING:
        out.append(list->GetString(i).ToString());
        break;
      case VTYPE_LIST:
        out.append(ListToJson(list->GetList(i)));
        break;
      default:
        out.append(Json::Value());
        break;
    }
  }
  return out;
}

CefRefPtr<CefListValue> ListFromJson(const Json::Value& array, int depth) {
  Json::Value values(Json::arrayValue);
  // Bounds the recursion: a list nested at kMaxJsonDepth comes back empty instead of failing the
  // whole conversion. A value that is not an array also gives an empty list.
  if (array.isArray() && depth < kMaxJsonDepth) {
    for (const Json::Value& v : array) {
      if (v.isNull() || v.isBool() || v.isString() || v.isDouble() || v.isIntegral()) {
        // isInt judges the value, not the stored kind. So 2.0 passes and is appended unchanged,
        // still a double, while 1 << 40 does not fit and becomes 1099511627776.0. Above 2^53 the
        // double may lose low digits.
        if (v.isIntegral() && !v.isInt()) {
          values.append(v.asDouble());  // beyond int: keep the number as double
        } else {
          values.append(v);
        }
      } else if (v.isArray()) {
        // The round trip through a list applies the same reduction to the inner elements.
        values.append(ListToJson(ListFromJson(v, depth + 1)));
      } else {
        values.append(Json::Value());
      }
    }
  }
  return new ListValueImpl(values);
}

}  // namespace bv_cef

CefRefPtr<CefListValue> CefListValue::Create() { return bv_cef::ListFromJson(Json::Value(Json::arrayValue)); }
