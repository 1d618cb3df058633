#include "bv-transfers/CSingleton.h"

#include <dlfcn.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "config/CCurlInitializer.h"

extern "C" void* bvSingletonProbeCurlInitializer();

namespace bv_transfers {
namespace {

std::string moduleOf(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return info.dli_fname;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CSingletonTest, TestProgramAndASecondLibraryShareTheLibrarysInstance) {
  CCurlInitializer* here = CSingleton<CCurlInitializer>::getInstance();
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(bvSingletonProbeCurlInitializer(), here);
  EXPECT_EQ(CSingleton<CCurlInitializer>::getInstance(), here);

  // Neither the test program nor the probe carries its own copy: the code
  // that creates the instance lives in libbv-transfers.
  auto getInstance = &CSingleton<CCurlInitializer>::getInstance;
  EXPECT_TRUE(endsWith(moduleOf(reinterpret_cast<const void*>(getInstance)),
                       "libbv-transfers.so"))
      << moduleOf(reinterpret_cast<const void*>(getInstance));
}

TEST(CSingletonTest, RacingFirstCallsMakeOneInstance) {
  // ctest runs this in a fresh process, so these are the first calls.
  const int kThreads = 8;
  std::atomic<bool> go(false);
  std::vector<void*> singletons(kThreads);
  std::vector<void*> configs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      singletons[t] = CSingleton<CCurlInitializer>::getInstance();
      configs[t] = CBvTransfersGlobalConfig::getInstance();
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(singletons[t], nullptr);
    EXPECT_EQ(singletons[t], singletons[0]);
    EXPECT_NE(configs[t], nullptr);
    EXPECT_EQ(configs[t], configs[0]);
  }
}

}  // namespace
}  // namespace bv_transfers
