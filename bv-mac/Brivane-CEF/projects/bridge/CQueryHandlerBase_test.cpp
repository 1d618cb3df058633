#include "bridge/CQueryHandlerBase.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bridge/QueryLogRedactor.h"
#include "json/JsonText.h"
#include "json/TransferJson.h"

namespace brivane {
namespace {

using testing_support::ScopedAppLog;

class RecordingCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  void Success(const CefString& response) override {
    ++answers;
    success = true;
    text = response.ToString();
  }
  void Failure(int error_code, const CefString& error_message) override {
    ++answers;
    success = false;
    code = error_code;
    text = error_message.ToString();
  }

  int answers = 0;
  bool success = false;
  int code = 0;
  std::string text;

  IMPLEMENT_REFCOUNTING(RecordingCallback);
};

// A bridge with one method of each kind the base must dispatch.
class TestBridge : public CQueryHandlerBase {
 public:
  TestBridge() {
    registerMethod("echo", &TestBridge::echo);
    registerMethod("emptyObject", &TestBridge::emptyObject);
    registerMethod("nothing", &TestBridge::nothing);
    registerMethod("throwStd", &TestBridge::throwStd);
    registerMethod("throwOther", &TestBridge::throwOther);
    registerMethod("group", &TestBridge::group);
    registerMethod("broken", static_cast<Json::Value (TestBridge::*)(const Json::Value&)>(nullptr));
  }

  std::vector<Json::Value> received;

 private:
  Json::Value echo(const Json::Value& params) {
    received.push_back(params);
    return params;
  }
  Json::Value emptyObject(const Json::Value&) { return Json::Value(Json::objectValue); }
  Json::Value nothing(const Json::Value&) { return Json::Value(); }
  Json::Value throwStd(const Json::Value&) { throw std::runtime_error("disk on fire"); }
  Json::Value throwOther(const Json::Value&) { throw 42; }
  Json::Value group(const Json::Value& params) { return getGroupIdParam(params); }
};

struct Answer {
  bool handled;
  int answers;
  bool success;
  int code;
  std::string text;
};

Answer query(CQueryHandlerBase& bridge, const std::string& request) {
  CefRefPtr<RecordingCallback> callback(new RecordingCallback());
  const bool handled = bridge.OnQuery(nullptr, nullptr, 1, CefString(request), false, callback);
  return {handled, callback->answers, callback->success, callback->code, callback->text};
}

TEST(CQueryHandlerBaseTest, FailuresReachThePageWithTheirTexts) {
  ScopedAppLog log;
  TestBridge bridge;
  const struct {
    const char* request;
    const char* failure;
    const char* logLine;
  } cases[] = {
      {"not json", "Failed to parse JSON", "Failed to parse JSON!"},
      {"{\"method\": \"echo\"", "Failed to parse JSON", "Failed to parse JSON!"},
      {"{\"parameters\": {}}", "Key 'method' not found in input json!",
       "Key 'method' not found in input json"},
      {"{\"method\": null}", "Key 'method' not found in input json!", nullptr},
      {"{\"method\": 5}", "Key 'method' not found in input json!", nullptr},
      {"{\"method\": {\"name\": \"echo\"}}", "Key 'method' not found in input json!", nullptr},
      {"[\"echo\"]", "Key 'method' not found in input json!", nullptr},
      {"\"echo\"", "Key 'method' not found in input json!", nullptr},
      {"{\"method\": \"throwStd\"}", "Exception caught when executing query handler: disk on fire",
       "Exception when executing query: disk on fire"},
      {"{\"method\": \"throwOther\"}", "Exception caught when executing query handler",
       "Unknown exception caught when executing query handler"},
      {"{\"method\": \"group\", \"parameters\": {\"groupId\": \"12abc\"}}",
       "Exception caught when executing query handler: groupId is not a whole decimal number "
       "from 0 to 2147483647",
       nullptr},
  };
  for (const auto& c : cases) {
    const Answer answer = query(bridge, c.request);
    EXPECT_TRUE(answer.handled) << c.request;
    EXPECT_EQ(answer.answers, 1) << c.request;
    EXPECT_FALSE(answer.success) << c.request;
    EXPECT_EQ(answer.code, -1) << c.request;
    EXPECT_EQ(answer.text, c.failure) << c.request;
    if (c.logLine != nullptr) {
      EXPECT_GE(log.count(std::string("[Error] ") + c.logLine), 1) << c.request;
    }
  }
}

TEST(CQueryHandlerBaseTest, MethodsThatCannotRunAreLeftToTheRouter) {
  ScopedAppLog log;
  TestBridge bridge;
  const struct {
    const char* request;
    const char* logLine;
  } cases[] = {
      {"{\"method\": \"unknown\"}", "[Error] Handler for method unknown is not registered!"},
      {"{\"method\": \"broken\"}", "[Error] Handler for method broken is NULL!"},
  };
  for (const auto& c : cases) {
    const Answer answer = query(bridge, c.request);
    EXPECT_FALSE(answer.handled) << c.request;
    EXPECT_EQ(answer.answers, 0) << c.request;
    EXPECT_EQ(log.count(c.logLine), 1) << c.request;
  }
  // Without a callback nothing is done at all.
  EXPECT_FALSE(bridge.OnQuery(nullptr, nullptr, 1, "{\"method\": \"echo\"}", false, nullptr));
  EXPECT_TRUE(bridge.received.empty());
}

TEST(CQueryHandlerBaseTest, RepliesAreCompactJsonEndingInALineFeed) {
  ScopedAppLog log;
  TestBridge bridge;
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {"{\"method\": \"nothing\"}", "null\n"},
      {"{\"method\": \"emptyObject\"}", "{}\n"},
      {"{\"method\": \"echo\", \"parameters\": {\"b\": [1, 2], \"a\": \"x\"}}",
       "{\"a\":\"x\",\"b\":[1,2]}\n"},
      {"{\"method\": \"echo\"}", "null\n"},
      {"{\"method\": \"group\", \"parameters\": {\"groupId\": \"12\"}}", "12\n"},
  };
  for (const auto& c : cases) {
    const Answer answer = query(bridge, c.request);
    EXPECT_TRUE(answer.handled) << c.request;
    EXPECT_EQ(answer.answers, 1) << c.request;
    EXPECT_TRUE(answer.success) << c.request;
    EXPECT_EQ(answer.text, c.reply) << c.request;
  }
  ASSERT_EQ(bridge.received.size(), 2u);
  EXPECT_TRUE(bridge.received[1].isNull());  // No "parameters": null.
}

TEST(CQueryHandlerBaseTest, SupportedMethodsListsTheTableInNameOrder) {
  ScopedAppLog log;
  TestBridge bridge;
  const Answer answer = query(bridge, "{\"method\": \"supportedMethods\", \"parameters\": 7}");
  ASSERT_TRUE(answer.success);
  EXPECT_EQ(answer.text,
            "[\"broken\",\"echo\",\"emptyObject\",\"group\",\"nothing\",\"supportedMethods\","
            "\"throwOther\",\"throwStd\"]\n");
  CQueryHandlerBase plain;
  EXPECT_EQ(query(plain, "{\"method\": \"supportedMethods\"}").text, "[\"supportedMethods\"]\n");
  EXPECT_TRUE(plain.getInterface(kDragHandlerInterface).empty());
  EXPECT_TRUE(plain.getInterface(kAppLifecycleEventsInterface).empty());
}

TEST(CQueryHandlerBaseTest, TheLoggedRequestShowsNoSecret) {
  ScopedAppLog log;
  TestBridge bridge;
  const struct {
    const char* request;
    const char* secret;
    const char* kept;  // Still in the line, so the line is useful.
  } cases[] = {
      {"{\"method\":\"createGroup\",\"parameters\":{\"bucketId\":\"bkt-1\",\"token\":\"TOP-SECRET\","
       "\"tokenExpires\":99}}",
       "TOP-SECRET", "bkt-1"},
      {"{\"method\":\"echo\",\"parameters\":{\"a\":{\"b\":[{\"Token\":\"NESTED-SECRET\"}]},\"n\":1}}",
       "NESTED-SECRET", "\"n\":1"},
      {"{\"method\":\"echo\",\"parameters\":{\"token\":123456789}}", "123456789", "\"token\""},
      {"{\"method\":\"echo\",\"parameters\":{\"proxy\":{\"password\":\"PW-SECRET\"}}}", "PW-SECRET",
       "proxy"},
      {"{\"method\":\"queueFiles\",\"parameters\":{\"groupId\":\"3\",\"files\":[{\"id\":\"f-1\","
       "\"fileURL\":\"file:///home/u/a.txt\",\"uploadDetails\":{\"url\":"
       "\"https://store.example/b/k?X-Signature=SIG-SECRET&X-Credential=CRED-SECRET\"}}]}}",
       "SIG-SECRET", "X-Signature="},
      {"{\"method\":\"queueFiles\",\"parameters\":{\"files\":[{\"uploadDetails\":{\"url\":"
       "\"https://store.example/b/k?X-Signature=SIG-SECRET&X-Credential=CRED-SECRET\"}}]}}",
       "CRED-SECRET", "X-Credential="},
      {"{\"method\":\"queueFiles\",\"parameters\":{\"files\":[{\"uploadDetails\":{\"headers\":"
       "{\"x-amz-security-token\":\"HDR-SECRET\",\"Content-Type\":\"HDR-SECRET-2\"}}}]}}",
       "HDR-SECRET", "x-amz-security-token"},
      {"{\"method\":\"queueFiles\",\"parameters\":{\"files\":[{\"id\":\"f-2\",\"fileURL\":"
       "\"file:///home/u/b.txt\"}]}}",
       "\x01never", "file:///home/u/b.txt"},
      {"{\"method\":\"openURL\",\"parameters\":{\"url\":\"https://user:USERINFO-SECRET@host.example/x\"}}",
       "USERINFO-SECRET", "host.example/x"},
      {"{\"method\":\"copyToClipboard\",\"parameters\":{\"value\":\"CLIPBOARD-SECRET\"}}",
       "CLIPBOARD-SECRET", "copyToClipboard"},
      {"{\"method\":\"search\",\"parameters\":{\"query\":\"CONTACT-SECRET\"}}", "CONTACT-SECRET",
       "\"query\""},
      {"{\"method\":\"echo\",\"parameters\":{\"note\":\"{\\\"token\\\":\\\"INNER-SECRET\\\"}\"}}",
       "INNER-SECRET", "note"},
      {R"({"method":"echo","parameters":)"
       R"({"note":"{\"inner\":\"{\\\"token\\\":\\\"DEEP-SECRET\\\"}\"}"}})",
       "DEEP-SECRET", "inner"},
      {R"({"method":"echo","parameters":)"
       R"({"list":["[{\"a\":\"[{\\\"password\\\":\\\"ARRAY-SECRET\\\"}]\"}]"]}})",
       "ARRAY-SECRET", "list"},
      {"{\"method\":\"echo\",\"parameters\":{\"link\":\"https://h.example/d?token=LINK-SECRET\"}}",
       "LINK-SECRET", "token="},
  };
  for (const auto& c : cases) query(bridge, c.request);
  const std::string text = log.text();
  for (const auto& c : cases) {
    EXPECT_EQ(text.find(c.secret), std::string::npos) << c.secret;
    EXPECT_NE(text.find(c.kept), std::string::npos) << c.kept;
  }
  EXPECT_EQ(log.count("Received query: "), static_cast<int>(sizeof(cases) / sizeof(cases[0])));
}

TEST(CQueryHandlerBaseTest, JsonInStringsNestedBeyondTheBoundIsMaskedWhole) {
  ScopedAppLog log;
  TestBridge bridge;
  Json::Value inner(Json::objectValue);
  inner["token"] = "BOTTOM-SECRET";
  for (int i = 0; i < 6; ++i) {  // Still short of the length cap.
    Json::Value outer(Json::objectValue);
    outer["s"] = jsonToString(inner);
    inner = outer;
  }
  Json::Value request(Json::objectValue);
  request["method"] = "echo";
  request["parameters"] = inner;
  EXPECT_TRUE(query(bridge, jsonToString(request)).success);
  EXPECT_EQ(log.count("Received query: "), 1);
  EXPECT_EQ(log.text().find("BOTTOM-SECRET"), std::string::npos);
}

TEST(CQueryHandlerBaseTest, TheLoggedRequestIsCappedAndBrokenTextIsNotShown) {
  ScopedAppLog log;
  TestBridge bridge;
  const std::string big(100000, 'z');
  EXPECT_TRUE(query(bridge, "{\"method\":\"echo\",\"parameters\":{\"blob\":\"" + big + "\"}}").success);
  query(bridge, "{\"method\":\"copyToClipboard\",\"parameters\":{\"value\":\"BROKEN-SECRET\"");
  int received = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("Received query: ") == std::string::npos) continue;
    ++received;
    EXPECT_LT(line.size(), kMaxLoggedRequestBytes + 200);
  }
  EXPECT_EQ(received, 2);
  EXPECT_EQ(log.count("bytes in all]"), 1);
  EXPECT_EQ(log.text().find("BROKEN-SECRET"), std::string::npos);
  EXPECT_EQ(log.count("Received query: (not JSON, "), 1);
}

}  // namespace
}  // namespace brivane
