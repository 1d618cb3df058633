/*
 * Runs a table of URLs through the rule, then checks bridge permission and the joining of base and
 * path. Each row builds its own rule from its application URL and the same two local pages, so
 * rows do not affect one another. An expected verdict says what the answer is, not which check
 * gave it: a refusal can come from parsing or from comparing.
 */
#include "app/NavigationRule.h"

#include <gtest/gtest.h>

namespace brivane {
namespace {

// These paths are only compared, never opened, so the files need not exist.
const char kLoading[] = "file:///opt/brivane/Resources/loading.html";
const char kError[] = "file:///opt/brivane/Resources/error.html";

struct Case {
  const char* appUrl;
  const char* url;
  NavigationRule::Verdict verdict;
};

class NavigationRuleTest : public ::testing::TestWithParam<Case> {};

TEST_P(NavigationRuleTest, JudgesParsedUrls) {
  const Case& c = GetParam();
  NavigationRule rule(c.appUrl, {kLoading, kError});
  // Prints both URLs, since googletest names the rows by number alone.
  EXPECT_EQ(c.verdict, rule.judge(c.url)) << c.appUrl << " -> " << c.url;
}

using V = NavigationRule::Verdict;
// Without a slash at the end, so "/app" itself is covered. With "/app/" as the prefix, "/app"
// would be judged kSameSite.
const char kApp[] = "https://app.example.com/app";

// One row rests on single decoding: "/app%252Fx" decodes once to "/app%2Fx", where "%" and not a
// slash follows "/app", so it is kSameSite. The file application URL is refused even for itself,
// as only http and https count and it is not among the local pages.
INSTANTIATE_TEST_SUITE_P(
    Matrix, NavigationRuleTest,
    ::testing::Values(
        // The application and pages below it.
        Case{kApp, "https://app.example.com/app", V::kAppPage},
        Case{kApp, "https://app.example.com/app/", V::kAppPage},
        Case{kApp, "https://app.example.com/app/message/new?x=1#top", V::kAppPage},
        Case{kApp, "HTTPS://APP.Example.COM:443/app/x", V::kAppPage},
        // Same site, outside the application path: allowed with a warning.
        Case{kApp, "https://app.example.com/apps", V::kSameSite},
        Case{kApp, "https://app.example.com/", V::kSameSite},
        Case{kApp, "https://app.example.com/app/../admin", V::kSameSite},
        // Look-alikes that a text prefix let through.
        Case{kApp, "https://app.example.com.evil.example/app", V::kRefused},
        Case{kApp, "https://app.example.com@evil.example/app", V::kRefused},
        Case{kApp, "https://user@app.example.com/app", V::kRefused},
        Case{kApp, "http://app.example.com/app", V::kRefused},
        Case{kApp, "https://app.example.com:8443/app", V::kRefused},
        Case{kApp, "https://evil.example/app", V::kRefused},
        Case{kApp, "", V::kRefused},
        Case{kApp, "not a url at all", V::kRefused},
        Case{kApp, "https://app.example.com:99999999/app", V::kRefused},
        Case{kApp, "javascript:alert(1)", V::kRefused},
        Case{kApp, "data:text/html,hi", V::kRefused},
        // Encoded slashes and dot segments are not decoded into the path.
        Case{kApp, "https://app.example.com/app%2Fx", V::kRefused},
        Case{kApp, "https://app.example.com/app%2fx", V::kRefused},
        Case{kApp, "https://app.example.com/app/%2e%2e/admin", V::kRefused},
        Case{kApp, "https://app.example.com/app/%2E./admin", V::kRefused},
        Case{kApp, "https://app.example.com/app/.%2e", V::kRefused},
        Case{kApp, "https://app.example.com/app%252Fx", V::kSameSite},
        Case{kApp, "https://app.example.com/app/a%2ebin?next=%2F..%2e#%2f", V::kAppPage},
        Case{kApp, "https://app.example.com/app?to=%2Fadmin", V::kAppPage},
        // Local pages: only the two shipped ones.
        Case{kApp, kLoading, V::kLocalPage},
        Case{kApp, "file:///opt/brivane/Resources/error.html#database", V::kLocalPage},
        Case{kApp, "file:///opt/brivane/Resources/other.html", V::kRefused},
        Case{kApp, "file:///etc/passwd", V::kRefused},
        Case{kApp, "file://evil.example/opt/brivane/Resources/error.html", V::kRefused},
        Case{kApp, "file:///opt/brivane/Resources/x/../error.html", V::kLocalPage},
        // An empty or broken application URL allows the local pages only.
        Case{"", "https://app.example.com/app", V::kRefused},
        Case{"", "file:///etc/passwd", V::kRefused},
        Case{"", kError, V::kLocalPage},
        Case{"garbage", "https://app.example.com/app", V::kRefused},
        Case{"file:///opt/brivane/app", "file:///opt/brivane/app", V::kRefused},
        // A base URL that ends in a slash covers every path of its site.
        Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/anything", V::kAppPage},
        Case{"http://127.0.0.1:8080/", "http://localhost:8080/anything", V::kRefused}));

TEST(NavigationRule, OnlyAppAndLocalPagesMayUseBridges) {
  NavigationRule rule(kApp, {kLoading, kError});
  EXPECT_TRUE(rule.mayUseBridges("https://app.example.com/app/x"));
  EXPECT_TRUE(rule.mayUseBridges(kLoading));
  // This URL is kSameSite and not kRefused, yet it gets no bridges.
  EXPECT_FALSE(rule.mayUseBridges("https://app.example.com/other"));
  EXPECT_FALSE(rule.mayUseBridges("https://evil.example/app"));
}

TEST(NavigationRule, JoinsBaseAndPathWithOneSlash) {
  EXPECT_EQ("https://h/app", joinAppUrl("https://h/", "/app"));
  EXPECT_EQ("https://h/app", joinAppUrl("https://h", "/app"));
  // The path has no leading slash, so nothing is dropped and the base's own slash separates the
  // two.
  EXPECT_EQ("https://h/base/app", joinAppUrl("https://h/base/", "app"));
  // An empty base must not yield a bare "/app"; the empty result makes a rule that accepts the
  // local pages only.
  EXPECT_EQ("", joinAppUrl("", "/app"));
}

}  // namespace
}  // namespace brivane
