#include "bv-transfers/CSingleton.h"

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bv_transfers
