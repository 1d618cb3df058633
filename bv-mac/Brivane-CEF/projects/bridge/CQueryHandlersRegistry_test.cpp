/*
 * Checks the registry's order, ownership and null entries by registering small fake bridges
 * through the same template that registers the real ones. The registry is one object per process,
 * so the fixture empties it before and after each test. CountedBridge's live count shows whether
 * the registry let go of its handlers, and the captured log shows what the registrator reported.
 */
#include "bridge/CQueryHandlersRegistry.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bridge/CQueryHandlerBase.h"
#include "bridge/CStaticHandlerRegistrator.h"
#include "bridge/QueryHandlerNames.h"

namespace brivane {
namespace {

// Counts its instances alive.
class CountedBridge : public CQueryHandlerBase {
 public:
  CountedBridge() { ++alive; }
  ~CountedBridge() override { --alive; }
  // Shared by the tests and not reset between them, so a bridge that one test leaks would upset
  // the counts of the next.
  static int alive;
};
int CountedBridge::alive = 0;

class ThrowingBridge : public CQueryHandlerBase {
 public:
  // Throws inside new, so the registrator goes to its catch before registerHandler is called.
  ThrowingBridge() { throw std::runtime_error("no address book"); }
};

class CQueryHandlersRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { CQueryHandlersRegistry::getInstance()->clear(); }
  void TearDown() override { CQueryHandlersRegistry::getInstance()->clear(); }
  testing_support::ScopedAppLog m_log;
};

TEST_F(CQueryHandlersRegistryTest, IsWalkedInByteWiseNameOrder) {
  for (const char* name : kQueryHandlerNames) CStaticHandlerRegistrator<CountedBridge>(name, true);
  std::vector<std::string> walked;
  for (const auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers()) {
    walked.push_back(entry.first);
    EXPECT_FALSE(entry.second.isNull());
  }
  // Registration began with nativeAppBridge_IPC, which comes fifth here: the map sorts by key and
  // forgets the order of insertion.
  const std::vector<std::string> expected = {
      "addressBookSearchManagerBridge_IPC", "downloadManagerBridge_IPC",
      "eventNotificationBridge_IPC",        "fileHandleChooserBridge_IPC",
      "nativeAppBridge_IPC",                "uploadManagerBridge_IPC"};
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(CountedBridge::alive, 6);
  EXPECT_EQ(m_log.count("[Information] Registering query handler for name nativeAppBridge_IPC"), 1);
  CQueryHandlersRegistry::getInstance()->clear();
  EXPECT_EQ(CountedBridge::alive, 0);
}

TEST_F(CQueryHandlersRegistryTest, RegisteringTwiceReleasesTheFirstHandler) {
  CQueryHandlersRegistry* registry = CQueryHandlersRegistry::getInstance();
  CountedBridge* first = new CountedBridge();
  registry->registerHandler(kUploadManagerBridgeName, first);
  // A second owner takes the first bridge's reference count to 2; replacing the entry drops it to
  // 1, and held.reset() to 0, which deletes the bridge.
  Poco::SharedPtr<IQueryHandler> held = registry->getHandlers()[kUploadManagerBridgeName];
  CountedBridge* second = new CountedBridge();
  registry->registerHandler(kUploadManagerBridgeName, second);
  EXPECT_EQ(registry->getHandlers().size(), 1u);
  EXPECT_EQ(registry->getHandlers()[kUploadManagerBridgeName].get(), second);
  EXPECT_EQ(CountedBridge::alive, 2);  // The first lives while someone holds it.
  held.reset();
  EXPECT_EQ(CountedBridge::alive, 1);
}

TEST_F(CQueryHandlersRegistryTest, NamesAloneRegisterNullHandlers) {
  // With false no CountedBridge is made, yet each name gets an entry, so the size is 6 while alive
  // stays 0.
  for (const char* name : kQueryHandlerNames) CStaticHandlerRegistrator<CountedBridge>(name, false);
  EXPECT_EQ(CQueryHandlersRegistry::getInstance()->getHandlers().size(), 6u);
  for (const auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers()) {
    EXPECT_TRUE(entry.second.isNull()) << entry.first;
  }
  EXPECT_EQ(CountedBridge::alive, 0);
}

TEST_F(CQueryHandlersRegistryTest, ABridgeThatThrowsIsLeftOutAndTheOthersGoOn) {
  CStaticHandlerRegistrator<CountedBridge>(kNativeAppBridgeName, true);
  CStaticHandlerRegistrator<ThrowingBridge>(kAddressBookBridgeName, true);
  CStaticHandlerRegistrator<CountedBridge>(kEventNotificationBridgeName, true);
  // count() can't add an entry, whereas operator[] would create a null one for the missing name
  // and spoil the check.
  const CQueryHandlersRegistry::Handlers& handlers =
      CQueryHandlersRegistry::getInstance()->getHandlers();
  EXPECT_EQ(handlers.size(), 2u);
  EXPECT_EQ(handlers.count(kAddressBookBridgeName), 0u);
  EXPECT_EQ(m_log.count("[Error] Query handler for name addressBookSearchManagerBridge_IPC is not "
                        "registered due to exception: no address book"),
            1);
}

}  // namespace
}  // namespace brivane
