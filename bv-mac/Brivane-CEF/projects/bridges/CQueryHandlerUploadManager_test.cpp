/*
 * These tests query an upload bridge that is never given a context, so it has no manager
 * throughout. They cover what the bridge decides by itself: its method list, its life cycle
 * interface, and how it fails or refuses requests.
 */
#include "bridges/CQueryHandlerUploadManager.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bridges/BridgeTestSupport.h"

namespace brivane {
namespace {

using bridges_test::Answer;
using bridges_test::object;
using bridges_test::query;
using testing_support::ScopedAppLog;

class UploadBridge : public ::testing::Test {
 protected:
  ScopedAppLog log;
  std::unique_ptr<CQueryHandlerUploadManager> bridge{new CQueryHandlerUploadManager()};
};

TEST_F(UploadBridge, SupportedMethodsAndLifecycleInterface) {
  EXPECT_EQ(
      "[\"cancelGroup\",\"createGroup\",\"dequeueFiles\",\"fetchGroupsState\",\"getConfiguration\",\"markQueue\","
      "\"pauseGroup\",\"queueFiles\",\"resumeGroup\",\"setConfiguration\",\"supportedMethods\",\"unmarkQueue\"]\n",
      query(*bridge, "supportedMethods").text);
  EXPECT_FALSE(bridge->getInterface(kAppLifecycleEventsInterface).empty());
  EXPECT_TRUE(bridge->getInterface(kDragHandlerInterface).empty());
}

// The group id "1" is well formed, so the methods that take one get past parsing and fail for lack
// of a manager. createGroup is not in the list because it answers such a request with nulls
// instead of failing. The life cycle calls must not throw, only log.
TEST_F(UploadBridge, WithoutAManagerEveryCallFailsAndTheLifecycleOnlyLogs) {
  for (const char* method : {"getConfiguration", "setConfiguration", "fetchGroupsState", "queueFiles", "markQueue",
                             "dequeueFiles", "unmarkQueue", "pauseGroup", "resumeGroup", "cancelGroup"}) {
    const Answer answer = query(*bridge, method, object({{"groupId", "1"}}));
    EXPECT_FALSE(answer.success) << method;
    EXPECT_EQ(-1, answer.code) << method;
    EXPECT_EQ("Exception caught when executing query handler: the upload manager is not set", answer.text) << method;
  }
  bridge->onAppStartup();
  bridge->onAppShutdown();
  EXPECT_EQ(1, log.count("[Information] Starting up Upload Manager"));
  EXPECT_EQ(1, log.count("[Information] Shutting down Upload Manager"));
}

// An empty bucket id and a token that is a number are refused like missing ones. Each of the five
// requests gives one error line and a successful reply of nulls, and the token's text must not
// show up in the log.
TEST_F(UploadBridge, GroupsWithoutBucketIdOrTokenAreRefusedBeforeTheManager) {
  for (const Json::Value& params :
       {Json::Value(), object({{"bucketId", "b1"}}), object({{"token", "T0PSECRET"}}),
        object({{"bucketId", ""}, {"token", "T0PSECRET"}}), object({{"bucketId", "b1"}, {"token", 5}})}) {
    const Answer answer = query(*bridge, "createGroup", params);
    EXPECT_EQ("{\"id\":null,\"state\":null}\n", answer.text) << params.toStyledString();
  }
  EXPECT_EQ(5, log.count("[Error] QueryHandlerUploadManager: refused to create an upload group: "));
  EXPECT_EQ(0, log.count("T0PSECRET"));
}

// Sends seven bad parameter sets to four methods. "1x" begins with a number and "-1" is a whole
// one, yet both must fail, as must a missing, empty or null id.
TEST_F(UploadBridge, MalformedGroupIdsFail) {
  for (const Json::Value& params : {Json::Value(), object({}), object({{"groupId", "x"}}),
                                    object({{"groupId", "1x"}}), object({{"groupId", "-1"}}),
                                    object({{"groupId", ""}}), object({{"groupId", Json::Value()}})}) {
    for (const char* method : {"queueFiles", "markQueue", "pauseGroup", "cancelGroup"}) {
      const Answer answer = query(*bridge, method, params);
      EXPECT_FALSE(answer.success) << method << params.toStyledString();
      EXPECT_EQ(-1, answer.code);
    }
  }
}

}  // namespace
}  // namespace brivane
