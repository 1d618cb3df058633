/*
 * Tests that lists keep their types through JSON text, that wrong reads give zero values, that
 * message copies are independent, and that the bounded parser refuses bad input. The list tests
 * build values through the public interface, then compare what the JSON helpers return.
 */
#include "src/common/list_value.h"

#include <gtest/gtest.h>

#include <string>

#include "include/cef_process_message.h"
#include "src/common/bounded_json.h"

namespace {

TEST(ListValueTest, KeepsTypesAcrossJson) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, 42);
  // A whole number on purpose: it must come back as a double, which holds only if the text keeps a
  // mark such as the decimal point.
  list->SetDouble(1, 2.0);
  list->SetString(2, CefString("h\xC3\xA9"));
  list->SetBool(3, true);
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetInt(0, -1);
  list->SetList(5, inner);  // index 4 stays null

  std::string text = bv_cef::WriteJson(Json::Value(bv_cef::ListToJson(list)));
  Json::Value wrapper;
  // The parser refuses an array root, so the list is wrapped in an object. The wrapper adds six
  // bytes, five before the list and one after.
  ASSERT_TRUE(bv_cef::ParseBoundedJson(("{\"a\":" + text + "}").data(), text.size() + 6, wrapper, nullptr));
  CefRefPtr<CefListValue> back = bv_cef::ListFromJson(wrapper["a"]);

  ASSERT_EQ(6u, back->GetSize());
  EXPECT_EQ(VTYPE_INT, back->GetType(0));
  EXPECT_EQ(42, back->GetInt(0));
  EXPECT_EQ(VTYPE_DOUBLE, back->GetType(1));
  EXPECT_EQ(2.0, back->GetDouble(1));
  EXPECT_EQ("h\xC3\xA9", back->GetString(2).ToString());
  EXPECT_TRUE(back->GetBool(3));
  EXPECT_EQ(VTYPE_NULL, back->GetType(4));
  ASSERT_EQ(VTYPE_LIST, back->GetType(5));
  EXPECT_EQ(-1, back->GetList(5)->GetInt(0));
  // One past the end reads as invalid, unlike the null in the gap at index 4.
  EXPECT_EQ(VTYPE_INVALID, back->GetType(6));
}

TEST(ListValueTest, WrongTypeAndMissingIndexGiveZeroValues) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // Text that looks like a number is not converted, so GetInt gives 0 and not 7.
  list->SetString(0, "7");
  EXPECT_EQ(0, list->GetInt(0));
  EXPECT_FALSE(list->GetBool(0));
  EXPECT_TRUE(list->GetString(3).empty());
  EXPECT_FALSE(list->GetList(0));
  EXPECT_FALSE(list->Remove(9));
  EXPECT_TRUE(list->Remove(0));
  EXPECT_EQ(0u, list->GetSize());
}

TEST(ListValueTest, ForeignJsonKindsBecomeNullAndBigNumbersDouble) {
  Json::Value array(Json::arrayValue);
  array.append(Json::Value(Json::objectValue));
  // 2^40 is 1099511627776, beyond int but exact as a double, so the equality check below is sound.
  array.append(Json::Value(Json::Int64(1) << 40));
  CefRefPtr<CefListValue> list = bv_cef::ListFromJson(array);
  EXPECT_EQ(VTYPE_NULL, list->GetType(0));
  EXPECT_EQ(VTYPE_DOUBLE, list->GetType(1));
  EXPECT_EQ(1099511627776.0, list->GetDouble(1));
}

TEST(ListValueTest, ProcessMessageCopyIsDeep) {
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("name");
  m->GetArgumentList()->SetInt(0, 1);
  CefRefPtr<CefProcessMessage> copy = m->Copy();
  // Writing 2 into the copy must leave the original's 1 alone; a shared argument list would show
  // here.
  copy->GetArgumentList()->SetInt(0, 2);
  EXPECT_EQ(1, m->GetArgumentList()->GetInt(0));
  EXPECT_EQ("name", copy->GetName().ToString());
}

TEST(BoundedJsonTest, RefusesWhatABrokenPeerSends) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The array root parses but has the wrong kind. The deep rows nest 200 and 100 arrays against a
  // limit of 64, which makes jsoncpp throw; the parser must turn that into false.
  const Case cases[] = {
      {"object", "{\"id\":1}", true},
      {"not json", "{id:1}", false},
      {"array root", "[1]", false},
      {"trailing bytes", "{\"id\":1} x", false},
      {"too deep", std::string(200, '[') + std::string(200, ']'), false},
      {"deep in object", "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    Json::Value v;
    std::string reason;
    EXPECT_EQ(c.ok, bv_cef::ParseBoundedJson(c.text.data(), c.text.size(), v, &reason)) << c.name;
    if (!c.ok) {
      // The reason names the fault, never the peer's text.
      EXPECT_TRUE(reason == "malformed JSON" || reason == "not a JSON object") << c.name << ": " << reason;
    }
  }
  // One byte over the limit, so the size check refuses it before parsing. The null reason checks
  // that callers may leave it out.
  std::string big(bv_cef::kMaxMessageBytes + 1, ' ');
  Json::Value v;
  EXPECT_FALSE(bv_cef::ParseBoundedJson(big.data(), big.size(), v, nullptr));
}

}  // namespace
