#include "bv-transfers/CBvTransfersGlobalConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include "CVersionInfo.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bvt-core/string_convert.h"
#include "config/CProxyConfigurationRetriever.h"
#include "config/CUserAgentGenerator.h"
#include "porting/PortingLib.h"

namespace bv_transfers {
namespace {

std::wstring wide(const std::string& s) {
  std::wstring w;
  string_convert::StringToWstring(s, w);
  return w;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The log's first line is a test here, so the environment leaves opening
// it to the library.
const ::testing::Environment* const kLibraryEnvironment = ::testing::AddGlobalTestEnvironment(
    new bv_test_support::LibraryTestEnvironment(bv_test_support::kTestInactivityMs, "", false));

// A temp folder per test, removed afterwards. The files folder (and so the
// log) stays the program's one, also for tests that change it.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_config = CBvTransfersGlobalConfig::getInstance();
    ASSERT_NE(m_config, nullptr);
    m_config->setAppFilesPath(wide(bv_test_support::LibraryTestEnvironment::dir()));
  }
  void TearDown() override { m_config->setAppFilesPath(wide(bv_test_support::LibraryTestEnvironment::dir())); }

  bv_test_support::TempDir m_dir{"bv_config_test"};
  const std::string m_root = m_dir.path();
  CBvTransfersGlobalConfig* m_config = nullptr;
};

// The version texts the library reports are the platform's own.
TEST_F(ConfigTest, VersionInfoHoldsThePlatformTexts) {
  std::string self, os, shortOs, platformSelf, platformOs, platformShort;
  CVersionInfo::getInstance()->getSelfVersion(self);
  CVersionInfo::getInstance()->getOsVersion(os);
  CVersionInfo::getInstance()->getOsVersionShort(shortOs);
  version::getSelfVersion(platformSelf);
  version::getOsVersion(platformOs);
  version::getOsVersionShort(platformShort);
  ASSERT_FALSE(platformSelf.empty());
  EXPECT_EQ(platformSelf, self);
  EXPECT_EQ(platformOs, os);
  EXPECT_EQ(platformShort, shortOs);
}

TEST_F(ConfigTest, SettersTable) {
  enum Field { kPath, kUrl, kAgent };
  const struct {
    Field field;
    std::string value;
    std::string expected;
  } steps[] = {
      {kUrl, "https://one.test/api", "https://one.test/api"},
      {kUrl, "", "https://one.test/api"},  // Empty keeps the previous value.
      {kUrl, "https://two.test", "https://two.test"},
      {kAgent, "agent/1.0 (Linux 6.1.0)", "agent/1.0 (Linux 6.1.0)"},
      {kAgent, "", "agent/1.0 (Linux 6.1.0)"},
      {kPath, m_root + "/some/where", m_root + "/some/where"},
      {kPath, "", ""},  // Empty empties the path.
      {kPath, m_root + "/\xC3\xA9t\xC3\xA9", m_root + "/\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& s : steps) {
    switch (s.field) {
      case kPath: {
        // Observed where it is used: the folder the library's files go to.
        m_config->setAppFilesPath(wide(s.value));
        std::string got = "before";
        getAppFilesPathHelper(got);
        EXPECT_EQ(got, s.expected.empty() ? "before" : s.expected) << "path after \"" << s.value << "\"";
        break;
      }
      case kUrl:
        m_config->setRestEndPointUrl(s.value);
        if (s.value.empty()) {
          EXPECT_EQ(m_config->getRestEndPointUrl(), s.expected);
        }
        break;
      case kAgent:
        m_config->setUserAgent(s.value);
        if (s.value.empty()) {
          EXPECT_EQ(m_config->getUserAgent(), s.expected);
        }
        break;
    }
  }
}

TEST_F(ConfigTest, OsVersionStringCapacities) {
  std::string text;
  CVersionInfo::getInstance()->getOsVersionShort(text);
  ASSERT_FALSE(text.empty());
  const int len = static_cast<int>(text.size());
  const struct {
    int capacity;
    bool copied;
  } cases[] = {{-1, false}, {0, false}, {len - 1, false}, {len, false},
               {len + 1, true}, {512, true}};
  for (const auto& c : cases) {
    char buffer[600];
    std::memset(buffer, '#', sizeof buffer);
    int size = c.capacity;
    EXPECT_EQ(m_config->getOsVersionString(buffer, size), c.copied) << c.capacity;
    EXPECT_EQ(size, len) << c.capacity;
    if (c.copied) {
      EXPECT_STREQ(buffer, text.c_str());
      EXPECT_EQ(buffer[len + 1], '#');  // Nothing past the NUL.
    } else {
      EXPECT_EQ(buffer[0], '#') << "nothing copied with capacity " << c.capacity;
    }
  }
}

TEST_F(ConfigTest, UserAgentIsEngineAndLongOsVersion) {
  std::string self;
  std::string os;
  CVersionInfo::getInstance()->getSelfVersion(self);
  CVersionInfo::getInstance()->getOsVersion(os);
  ASSERT_FALSE(self.empty());
  ASSERT_FALSE(os.empty());
  std::string agent;
  CUserAgentGenerator::generate(agent);
  EXPECT_EQ(agent, "bv-transfers " + self + " - " + os);
}

TEST_F(ConfigTest, AppFilesPathHelperTable) {
  const std::string nested = m_root + "/a/b/c";
  const struct {
    std::string configured;
    std::string before;
    std::string after;
  } cases[] = {
      {nested, "", nested},
      {nested, "old", nested},  // Existing folder: still returned.
      {"", "", ""},
      {"", "kept", "kept"},
      // A folder that cannot be made is returned all the same.
      {m_root + "/file/below", "", m_root + "/file/below"},
  };
  { std::ofstream(m_root + "/file") << "x"; }
  for (const auto& c : cases) {
    m_config->setAppFilesPath(wide(c.configured));
    std::string path = c.before;
    getAppFilesPathHelper(path);
    EXPECT_EQ(path, c.after) << c.configured;
  }
  EXPECT_TRUE(isDirectory(nested));
  EXPECT_FALSE(isDirectory(m_root + "/file/below"));
}

TEST(ProxyUserInfoTest, SplitTable) {
  const struct {
    const char* entry;
    const char* uri;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://alice:pw@proxy.test:3128", "http://proxy.test:3128", "alice", "pw"},
      {"http://alice:p:w:x@proxy.test:3128", "http://proxy.test:3128", "alice", "p:w:x"},
      {"http://alice@proxy.test:3128", "http://proxy.test:3128", "alice", "<unchanged>"},
      {"http://:pw@proxy.test", "http://proxy.test", "", "pw"},
      {"http://alice:@proxy.test", "http://proxy.test", "alice", ""},
      {"http://proxy.test:8080", "http://proxy.test:8080", "<unchanged>", "<unchanged>"},
  };
  for (const auto& c : cases) {
    ProxyConfig out;
    out.userName = "<unchanged>";
    out.password = "<unchanged>";
    CProxyConfigurationRetriever::fillFromProxyUrl(c.entry, out);
    EXPECT_EQ(out.uri.toString(), c.uri) << c.entry;
    EXPECT_TRUE(out.uri.getUserInfo().empty()) << c.entry;
    EXPECT_EQ(out.userName, c.user) << c.entry;
    EXPECT_EQ(out.password, c.password) << c.entry;
  }
}

TEST(ProxyUserInfoTest, LoggedFormHasNoUserInfo) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"http://u:secret@proxy.test:3128", "http://proxy.test:3128"},
               {"http://u:a@b@proxy.test/x?y", "http://proxy.test/x?y"},
               {"http://proxy.test:3128", "http://proxy.test:3128"},
               {"http://bob:se/cret@proxy.test:3128", "http://proxy.test:3128"},
               {"http://bob:se?cret@proxy.test:3128", "http://proxy.test:3128"},
               {"http://bob:se#cret@proxy.test:3128", "http://proxy.test:3128"},
               {"http://@proxy.test", "http://proxy.test"},
               {"direct://", "direct://"},
               {"@http://proxy.test", "@http://proxy.test"},
               // An '@' in the path cannot be told from one in a password.
               {"http://proxy.test/a@b", "http://b"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CProxyConfigurationRetriever::withoutUserInfo(c.in), c.out);
  }
}

using ScopedProxyEnv = bv_test_support::ScopedProxyEnvironment;

class ProxyLookupTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    m_savedEndPoint = m_config->getRestEndPointUrl();
  }
  void TearDown() override {
    m_config->setRestEndPointUrl(m_savedEndPoint);
    ConfigTest::TearDown();
  }
  // What the log gained since the test started.
  std::string readLog() { return m_log.text(); }
  const bv_test_support::LogSince m_log;
  std::string m_savedEndPoint;
};

TEST(ProxyConfigOrderTest, SetBeforeAnyLookUp) {
  // Set while the library loads, before any thread can look a proxy up.
  EXPECT_STREQ(std::getenv("PX_CONFIG_ORDER"), "config_envvar");
}

TEST_F(ProxyLookupTest, EnvironmentTable) {
  const struct {
    std::map<std::string, std::string> env;
    const char* endPoint;
    bool found;
    const char* uri;
    const char* user;
    const char* password;
  } cases[] = {
      {{{"https_proxy", "http://bob:pa:ss@proxy.test:3128"}},
       "https://rest.test/api", true, "http://proxy.test:3128", "bob", "pa:ss"},
      {{{"http_proxy", "http://plain.test:8080"}, {"https_proxy", "http://other.test:1"}},
       "http://rest.test/api", true, "http://plain.test:8080", "", ""},
      {{{"https_proxy", "http://proxy.test:3128"}, {"no_proxy", "rest.test"}},
       "https://rest.test/api", false, "", "", ""},
      {{}, "https://rest.test/api", false, "", "", ""},
  };
  for (const auto& c : cases) {
    ScopedProxyEnv env(c.env);
    m_config->setRestEndPointUrl(c.endPoint);
    ProxyConfig out;
    EXPECT_EQ(m_config->getProxyConfig(out), c.found) << c.endPoint;
    EXPECT_EQ(out.uri.toString(), c.uri) << c.endPoint;
    EXPECT_EQ(out.userName, c.user);
    EXPECT_EQ(out.password, c.password);
  }
  EXPECT_STREQ(std::getenv("PX_CONFIG_ORDER"), "config_envvar");
  const std::string log = readLog();
  EXPECT_NE(log.find("Libproxy returned the following proxy url: http://proxy.test:3128\n"),
            std::string::npos);
  EXPECT_NE(log.find("libproxy returned string identifying direct connection (w/o a proxy)"),
            std::string::npos);
  EXPECT_EQ(log.find("pa:ss"), std::string::npos);
  EXPECT_EQ(log.find("bob"), std::string::npos);
}

TEST_F(ProxyLookupTest, PasswordWithUrlDelimitersStaysOutOfTheLog) {
  // In a fresh process, so that the log is opened in this test's folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(30);
        m_config->setRestEndPointUrl("https://rest.test/api");
        for (const char* proxy : {"http://bob:se/cret@proxy.test:3128",
                                  "http://bob:se?cret@proxy.test:3128",
                                  "http://bob:se#cret@proxy.test:3128"}) {
          ScopedProxyEnv env(std::map<std::string, std::string>{{"https_proxy", proxy}});
          ProxyConfig out;
          try {
            m_config->getProxyConfig(out);
          } catch (const Poco::SyntaxException&) {
            // Not a valid URL once parsed; only the log line matters here.
          }
        }
        const std::string log = readLog();
        // The child skips TearDown and the environment's own.
        Poco::File(m_root).remove(true);
        Poco::File(bv_test_support::LibraryTestEnvironment::dir()).remove(true);
        const bool clean = log.find("cret") == std::string::npos;
        const bool logged =
            log.find("Libproxy returned the following proxy url: http://proxy.test:3128\n") !=
            std::string::npos;
        if (!clean) std::fprintf(stderr, "password logged\n");
        if (!logged) std::fprintf(stderr, "line missing\n");
        std::_Exit(clean && logged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProxyLookupTest, MalformedEndPointThrows) {
  ScopedProxyEnv env(std::map<std::string, std::string>{});
  m_config->setRestEndPointUrl("https://rest.test:notaport/api");
  ProxyConfig out;
  EXPECT_THROW(m_config->getProxyConfig(out), Poco::SyntaxException);
}

TEST_F(ProxyLookupTest, FirstLineEverLoggedFromTheLookUpDoesNotHang) {
  // The child runs this test alone in a fresh process, so the look-up's
  // line creates the log, which reads the configuration.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(30);
        ScopedProxyEnv env(std::map<std::string, std::string>{{"https_proxy", "http://proxy.test:3128"}});
        m_config->setRestEndPointUrl("https://rest.test/api");
        ProxyConfig out;
        const bool found = m_config->getProxyConfig(out);
        // The child skips TearDown and the environment's own.
        Poco::File(m_root).remove(true);
        Poco::File(bv_test_support::LibraryTestEnvironment::dir()).remove(true);
        std::_Exit(found && out.uri.getHost() == "proxy.test" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bv_transfers
