/*
 * Runs the notification bridge against a scripted platform and checks two sides of each query: the
 * reply text and the notification the platform recorded. Both tests send handleEvent, whose texts
 * sit in a "properties" object inside the parameters.
 */
#include "bridges/CQueryHandlerEventNotification.h"

#include <gtest/gtest.h>

#include "BridgeTestSupport.h"

namespace brivane {
namespace {

using bridges_test::Answer;
using bridges_test::FakePlatform;
using bridges_test::object;
using bridges_test::query;

TEST(EventNotificationBridge, HandleEventShowsTheRecordsTexts) {
  FakePlatform platform;
  CQueryHandlerEventNotification bridge(platform);
  // Absent texts arrive as empty ones, and a notification is still shown: null parameters, or
  // parameters without "properties", give one with three empty texts.
  struct Case {
    Json::Value params;
    std::string title, message, url;
  } cases[] = {
      {object({{"properties", object({{"title", "Done"}, {"message", "2 files"}, {"url", "https://e.com/t"}})}}),
       "Done", "2 files", "https://e.com/t"},
      {object({{"properties", object({{"title", "Only a title"}})}}), "Only a title", "", ""},
      {Json::Value(), "", "", ""},
      {object({{"other", 1}}), "", "", ""},
  };
  for (const Case& c : cases) {
    platform.script.notifications.clear();
    EXPECT_EQ("null\n", query(bridge, "handleEvent", c.params).text);
    ASSERT_EQ(1u, platform.script.notifications.size());
    EXPECT_EQ(c.title, platform.script.notifications[0].title);
    EXPECT_EQ(c.message, platform.script.notifications[0].message);
    EXPECT_EQ(c.url, platform.script.notifications[0].url);
  }
}

TEST(EventNotificationBridge, NoNotifierRepliesNullAndPropertiesOfTheWrongTypeFail) {
  FakePlatform platform;
  CQueryHandlerEventNotification bridge(platform);
  // A string where the object belongs fails the query with code -1 instead of showing empty texts.
  Answer wrong = query(bridge, "handleEvent", object({{"properties", "text"}}));
  EXPECT_FALSE(wrong.success);
  EXPECT_EQ(-1, wrong.code);
  platform.script.noNotifier = true;
  EXPECT_EQ("null\n", query(bridge, "handleEvent", object({{"properties", object({{"title", "x"}})}})).text);
  // Covers both queries above: neither the failed one nor the one without a notifier recorded a
  // notification.
  EXPECT_TRUE(platform.script.notifications.empty());
  EXPECT_EQ("[\"handleEvent\",\"supportedMethods\"]\n", query(bridge, "supportedMethods").text);
}

}  // namespace
}  // namespace brivane
