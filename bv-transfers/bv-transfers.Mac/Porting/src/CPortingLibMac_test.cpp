#include "CPortingLibMac.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "CCryptoInitializerStub.h"
#include "CProxyConfigurationMac.h"
#include "porting/PortingLib.h"

namespace bv_transfers {
namespace {

TEST(FileUrlToFilePathTest, Cases) {
  struct {
    std::wstring url;
    std::wstring path;
  } cases[] = {
      {L"file:///Users/a/My%20File.txt", L"/Users/a/My File.txt"},
      {L"file:///tmp/a%23b", L"/tmp/a#b"},
      {L"file:///tmp/a%3Fb%25c", L"/tmp/a?b%c"},
      {L"file:///tmp/%E2%82%AC", L"/tmp/\u20ac"},
      {L"file:///tmp/\u00e9t\u00e9", L"/tmp/\u00e9t\u00e9"},
      {L"/tmp/plain path", L"/tmp/plain path"},  // no scheme: a path
      {L"file:///tmp/%zz", L""},                 // broken escape
      {L"file:///tmp/%2", L""},                  // truncated escape
  };
  for (auto& c : cases) {
    std::wstring path = L"stale";
    FileUrlToFilePath(c.url, path);
    EXPECT_EQ(path, c.path);
  }
}

// The illegal characters and the own version are checked where they are
// used: in file names and in the user agent.
TEST(PlatformTextsTest, OsVersions) {
  std::string os, shortOs;
  version::getOsVersion(os);
  version::getOsVersionShort(shortOs);
  unsigned major = 0, minor = 0, patch = 0;
  char tail = 0;
  EXPECT_EQ(std::sscanf(os.c_str(), "Linux %u.%u.%u%c", &major, &minor, &patch,
                        &tail),
            3)
      << os;
  EXPECT_EQ(os.find_first_not_of("Linux 0123456789."), std::string::npos)
      << os;
  EXPECT_EQ(shortOs, os);
}

// porting_uninit at the end of a scope, also when an ASSERT leaves early:
// the next test expects no instance.
struct PortingUninitAtEnd {
  ~PortingUninitAtEnd() { porting_uninit(); }
};

TEST(PortingLibTest, InitAndUninitManageTheSingleton) {
  EXPECT_EQ(CPortingLibMac::getInstance(), nullptr);
  const PortingUninitAtEnd uninitAtEnd;
  EXPECT_TRUE(porting_init());
  CPortingLibMac* first = CPortingLibMac::getInstance();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->getReachabilityCheckerRegistry(), nullptr);
  struct Fake : IReachabilityChecker {
    void initiateAsyncCheck() override {}
  } fakeChecker;
  IReachabilityChecker* fake = &fakeChecker;
  first->getReachabilityCheckerRegistry()->registerReachabilityChecker(fake);

  CPortingLibMac::initialize();  // a new instance with an empty registry
  CPortingLibMac* second = CPortingLibMac::getInstance();
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->getReachabilityCheckerRegistry()->isRegsiterred(fake));

  porting_uninit();
  EXPECT_EQ(CPortingLibMac::getInstance(), nullptr);
  porting_uninit();  // twice is harmless
}

TEST(StubsTest, CryptoAndProxy) {
  ICryptoInitializer* crypto = ICryptoInitializer::create();
  ASSERT_NE(dynamic_cast<CCryptoInitializerStub*>(crypto), nullptr);
  crypto->init();
  crypto->uninit();
  delete crypto;  // through the interface

  porting::IProxyConfiguration* proxy = porting::IProxyConfiguration::create();
  ASSERT_NE(proxy, nullptr);
  EXPECT_FALSE(proxy->isProxyConfigured());
  std::string s = "http://old";
  proxy->getProxyString(s);
  EXPECT_EQ(s, "");
  delete proxy;
}

}  // namespace
}  // namespace bv_transfers
