/*
 * Runs the real registration and checks which class sits under which name, what order the log
 * shows, which interfaces each bridge offers and what a second registration does. The fixture
 * empties the process-wide registry around each test and captures the log from before the first
 * registration. Lookups go through handler(), except where a test needs the map or the shared
 * pointer itself.
 */
#include "bridge/QueryHandlerRegistration.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bridge/CQueryHandlersRegistry.h"
#include "bridge/IAppLifecycleEventsHandler.h"
#include "bridge/IDragHandler.h"
#include "bridge/QueryHandlerNames.h"
#include "bridges/CQueryHandlerAddressBookManager.h"
#include "bridges/CQueryHandlerDownloadManager.h"
#include "bridges/CQueryHandlerEventNotification.h"
#include "bridges/CQueryHandlerFileHandleChooser.h"
#include "bridges/CQueryHandlerNativeApp.h"
#include "bridges/CQueryHandlerUploadManager.h"

namespace brivane {
namespace {

class QueryHandlerRegistration : public ::testing::Test {
 protected:
  void SetUp() override { CQueryHandlersRegistry::getInstance()->clear(); }
  void TearDown() override { CQueryHandlersRegistry::getInstance()->clear(); }

  // find() keeps a lookup from adding an entry. The result is null both for a missing name and for
  // an entry registered without an instance, and the pointer is valid only while the registry or
  // another owner holds the bridge.
  IQueryHandler* handler(const char* name) {
    auto& handlers = CQueryHandlersRegistry::getInstance()->getHandlers();
    const auto entry = handlers.find(name);
    return entry == handlers.end() ? nullptr : entry->second.get();
  }

  testing_support::ScopedAppLog log;
};

TEST_F(QueryHandlerRegistration, RegistersTheSixBridgesInOrderUnderTheirNames) {
  registerQueryHandlers(true);
  EXPECT_EQ(6u, CQueryHandlersRegistry::getInstance()->getHandlers().size());
  EXPECT_NE(nullptr, dynamic_cast<CQueryHandlerNativeApp*>(handler(kNativeAppBridgeName)));
  EXPECT_NE(nullptr, dynamic_cast<CQueryHandlerUploadManager*>(handler(kUploadManagerBridgeName)));
  EXPECT_NE(nullptr, dynamic_cast<CQueryHandlerDownloadManager*>(handler(kDownloadManagerBridgeName)));
  EXPECT_NE(nullptr, dynamic_cast<CQueryHandlerFileHandleChooser*>(handler(kFileHandleChooserBridgeName)));
  EXPECT_NE(nullptr, dynamic_cast<CQueryHandlerEventNotification*>(handler(kEventNotificationBridgeName)));
  EXPECT_NE(nullptr, dynamic_cast<CQueryHandlerAddressBookManager*>(handler(kAddressBookBridgeName)));

  std::vector<std::string> order;
  // The map is sorted, so only the log tells the order of the calls; what follows the marker in a
  // line is taken as the name, such as nativeAppBridge_IPC.
  for (const std::string& line : log.lines()) {
    const std::string marker = "Registering query handler for name ";
    const auto at = line.find(marker);
    if (at != std::string::npos) order.push_back(line.substr(at + marker.size()));
  }
  const std::vector<std::string> expected(std::begin(kQueryHandlerNames), std::end(kQueryHandlerNames));
  EXPECT_EQ(expected, order);

  // Only the two transfer bridges hear of the page's start and the close;
  // only the chooser takes drags.
  for (const char* name : kQueryHandlerNames) {
    const bool lifecycle =
        std::string(name) == kUploadManagerBridgeName || std::string(name) == kDownloadManagerBridgeName;
    const Poco::Any answer = handler(name)->getInterface(kAppLifecycleEventsInterface);
    EXPECT_EQ(lifecycle, !answer.empty()) << name;
    if (lifecycle) {
      // AnyCast by value throws unless the answer holds exactly this pointer type, so a bridge
      // that put its own class's pointer there would fail here.
      EXPECT_NE(nullptr, Poco::AnyCast<IAppLifecycleEventsHandler*>(answer)) << name;
    }
    const bool drags = std::string(name) == kFileHandleChooserBridgeName;
    EXPECT_EQ(drags, !handler(name)->getInterface(kDragHandlerInterface).empty()) << name;
  }
}

TEST_F(QueryHandlerRegistration, WithoutInstancesOnlyTheNamesAndAgainReplacesEveryBridge) {
  registerQueryHandlers(false);
  // Stays bound to the registry's own map, so the later registrations show through it.
  auto& handlers = CQueryHandlersRegistry::getInstance()->getHandlers();
  ASSERT_EQ(6u, handlers.size());
  for (const auto& entry : handlers) EXPECT_TRUE(entry.second.isNull()) << entry.first;

  registerQueryHandlers(true);
  // Holding the first bridge also keeps its address from being reused, which would make the
  // pointer comparison below meaningless.
  const Poco::SharedPtr<IQueryHandler> first = handlers[kUploadManagerBridgeName];
  registerQueryHandlers(true);
  EXPECT_EQ(6u, handlers.size());
  EXPECT_NE(first.get(), handlers[kUploadManagerBridgeName].get());
  EXPECT_EQ(1, first.referenceCount());  // released by the registry
}

}  // namespace
}  // namespace brivane
