/*
 * Checks which values in the information file reach the caller, which are replaced by a default
 * and which leave the output alone. The first test writes small files of its own and reads each
 * through a new object; the second uses the file that belongs to the built program. Both go
 * through get(), whose starting text makes an untouched output visible.
 */
#include "settings/CAppBundleInfoMac.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"
#include "settings/BuildSettings.h"
#include "settings/JsonFile.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;
using bv_test_support::writeFile;

using Getter = void (IAppBundleInfo::*)(std::string&);

// The getter's output, starting from "(untouched)".
std::string get(IAppBundleInfo& info, Getter getter) {
  // A marker instead of an empty string, so that "no value" and "an empty value" can be told
  // apart: an empty CrashReportURL gives "", a missing one keeps the marker.
  std::string out = "(untouched)";
  (info.*getter)(out);
  return out;
}

// The rows cover a filled string, an empty string, a missing key, a value of another type, a root
// that is an array, and text that is not JSON. An empty AppPath gives "/app", while a missing one
// gives nothing.
TEST(CAppBundleInfoMacTest, OnlyStringValuesCountAndEmptyOnesGetTheDefault) {
  TempDir dir("brivane-info");
  const std::string path = dir.file("Info.json");
  const struct {
    const char* info;
    Getter getter;
    std::string expected;
  } cases[] = {
      {"{\"CFBundleShortVersionString\": \"2.1.0\"}", &IAppBundleInfo::getVersion, "2.1.0"},
      {"{\"CFBundleShortVersionString\": \"\"}", &IAppBundleInfo::getVersion, ""},
      {"{\"CFBundleShortVersionString\": 2}", &IAppBundleInfo::getVersion, "(untouched)"},
      {"{}", &IAppBundleInfo::getVersion, "(untouched)"},
      {"{\"CFBundleName\": \"Brivane\"}", &IAppBundleInfo::getBundleName, "Brivane"},
      {"{\"AppBaseUrl\": \"http://127.0.0.1:8080/\"}", &IAppBundleInfo::getAppBaseUrl,
       "http://127.0.0.1:8080/"},
      {"{\"AppBaseUrl\": \"\"}", &IAppBundleInfo::getAppBaseUrl, kBuiltInAppBaseUrl},
      {"{\"AppBaseUrl\": null}", &IAppBundleInfo::getAppBaseUrl, "(untouched)"},
      {"{\"AppPath\": \"/web\"}", &IAppBundleInfo::getAppPath, "/web"},
      {"{\"AppPath\": \"\"}", &IAppBundleInfo::getAppPath, "/app"},
      {"{}", &IAppBundleInfo::getAppPath, "(untouched)"},
      {"{\"CompanyName\": \"\"}", &IAppBundleInfo::getCompanyName, kBuiltInCompanyName},
      {"{\"CompanyName\": [\"x\"]}", &IAppBundleInfo::getCompanyName, "(untouched)"},
      {"{\"UpdateFeedURL\": \"\"}", &IAppBundleInfo::getUpdateFeedUrl, kBuiltInUpdateFeedUrl},
      {"{\"CrashReportURL\": \"https://crash.example/r\"}", &IAppBundleInfo::getCrashReportUrl,
       "https://crash.example/r"},
      {"{\"CrashReportURL\": \"\"}", &IAppBundleInfo::getCrashReportUrl, ""},
      {"{}", &IAppBundleInfo::getCrashReportUrl, "(untouched)"},
      {"{}", &IAppBundleInfo::getAppName, "Brivane"},
      {"[\"AppPath\"]", &IAppBundleInfo::getAppPath, "(untouched)"},
      {"not json", &IAppBundleInfo::getAppName, "Brivane"},
  };
  for (const auto& c : cases) {
    writeFile(path, c.info);
    // Built anew for each row, after the file is written, because the file is read only in the
    // constructor.
    CAppBundleInfoMac info(path);
    EXPECT_EQ(get(info, c.getter), c.expected) << c.info;
  }
  // A missing file acts like "{}": even a getter with a default leaves its output alone.
  CAppBundleInfoMac missing(dir.file("none.json"));
  EXPECT_EQ(get(missing, &IAppBundleInfo::getAppBaseUrl), "(untouched)");
}

TEST(CAppBundleInfoMacTest, TheBuiltInformationFileCarriesTheBaseUrlSetting) {
  // The test programs live beside the app, so they find the same file.
  std::unique_ptr<IAppBundleInfo> info(createAppBundleInfo());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(get(*info, &IAppBundleInfo::getAppBaseUrl), kBuiltInAppBaseUrl);
  EXPECT_EQ(get(*info, &IAppBundleInfo::getAppPath), "/app");
  // Only the presence of a version string is checked, so a new version number does not break the
  // test.
  EXPECT_NE(get(*info, &IAppBundleInfo::getVersion), "(untouched)");
  Json::Value file;
  // Read directly because the getter would give the same address for an empty value in the file.
  // The folder text is joined to the name without a separator, so it must end in a slash.
  ASSERT_TRUE(readJsonFile(std::string(BRIVANE_TEST_RESOURCES_DIR) + kInfoFileName, file));
  EXPECT_EQ(file["AppBaseUrl"].asString(), kBuiltInAppBaseUrl);
}

}  // namespace
}  // namespace brivane
