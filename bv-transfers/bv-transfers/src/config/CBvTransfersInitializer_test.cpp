#include "bv-transfers/CBvTransfersInitializer.h"

#include <dlfcn.h>

#include <atomic>

#include <gtest/gtest.h>

#include "porting/PortingLib.h"

// The platform's set-up, taken over in this program so that a test can make
// it fail: this definition comes first in the process, and calls the
// porting library's own one unless a failure is asked for.
namespace {
std::atomic<bool> g_portingInitFails{false};
std::atomic<int> g_portingInitCalls{0};
}  // namespace

namespace bv_transfers {
bool porting_init() {
  ++g_portingInitCalls;
  if (g_portingInitFails) return false;
  using Init = bool (*)();
  static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "_ZN12bv_transfers12porting_initEv"));
  return real != nullptr && real();
}
}  // namespace bv_transfers

namespace bv_transfers {
namespace {

// A platform that cannot be set up fails the library's set-up; once it
// can, the next call succeeds.
TEST(CBvTransfersInitializerTest, FailedPlatformSetUpIsReported) {
  const int calls = g_portingInitCalls;
  g_portingInitFails = true;
  const bool failed = !CBvTransfersInitializer::initialize();
  g_portingInitFails = false;
  EXPECT_TRUE(failed);
  EXPECT_EQ(calls + 1, g_portingInitCalls) << "the library's set-up went through the platform's";
  EXPECT_TRUE(CBvTransfersInitializer::initialize());
  CBvTransfersInitializer::unitialize();
}

}  // namespace
}  // namespace bv_transfers
