/*
 * Checks the two answers a scope gives: whether it may open a dialog, and whether its bridge has
 * left the registry since the scope began.
 */
#include "bridges/ModalDialogScope.h"

#include <gtest/gtest.h>

#include "bridge/CQueryHandlerBase.h"
#include "bridge/CQueryHandlersRegistry.h"

namespace brivane {
namespace {

class PlainBridge : public CQueryHandlerBase {};

TEST(ModalDialogScope, OneScopePerBridgeAtATime) {
  // Lives on the stack and is never registered, so m_wasRegistered stays false.
  PlainBridge bridge;
  bool open = false;
  {
    ModalDialogScope outer(&bridge, &open);
    EXPECT_TRUE(outer.entered());
    EXPECT_TRUE(open);
    ModalDialogScope inner(&bridge, &open);
    EXPECT_FALSE(inner.entered());
  }
  EXPECT_FALSE(open) << "the inner scope must not clear the outer one's flag";
  ModalDialogScope again(&bridge, &open);
  EXPECT_TRUE(again.entered());
  EXPECT_FALSE(again.bridgeGone()) << "an unregistered bridge never counts as gone";
}

TEST(ModalDialogScope, ClearedOrReplacedRegistrationMeansGone) {
  auto* registered = new PlainBridge();
  CQueryHandlersRegistry::getInstance()->registerHandler("test_IPC", registered);
  // This reference keeps the first bridge alive after it is replaced, so its address cannot be
  // reused by the new bridge and be found again.
  Poco::SharedPtr<IQueryHandler> keep = findRegisteredBridge(registered);
  ASSERT_FALSE(keep.isNull());
  bool open = false;
  {
    ModalDialogScope scope(registered, &open);
    EXPECT_FALSE(scope.bridgeGone());
    CQueryHandlersRegistry::getInstance()->registerHandler("test_IPC", new PlainBridge());  // replaced
    EXPECT_TRUE(scope.bridgeGone());
  }
  EXPECT_FALSE(open);
  EXPECT_TRUE(findRegisteredBridge(nullptr).isNull());
  // The registry is shared by the process, so the replacement must not stay for other tests.
  CQueryHandlersRegistry::getInstance()->clear();
}

}  // namespace
}  // namespace brivane
