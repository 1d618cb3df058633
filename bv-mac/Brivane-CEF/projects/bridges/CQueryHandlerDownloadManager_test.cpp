/*
 * Drives the download bridge through real queries with scripted dialogs, temporary folders and no
 * download manager. A "createGroup" that gets its folder therefore ends with -1, while one that is
 * refused or has no folder ends with null, and the tests use this to tell how far a request came.
 * They look at the folders on disk, the log lines and the dialogs shown. The bridge is registered
 * as in the application, because closing it under an open chooser means clearing that registry.
 */
#include "bridges/CQueryHandlerDownloadManager.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bridge/CQueryHandlersRegistry.h"
#include "bridge/QueryHandlerNames.h"
#include "bridges/BridgeTestSupport.h"
#include "bv-test-support/TempDir.h"
#include "platform/FileUrl.h"

namespace brivane {
namespace {

using bridges_test::Answer;
using bridges_test::FakePlatform;
using bridges_test::object;
using bridges_test::query;
using bv_test_support::TempDir;
using testing_support::ScopedAppLog;
using testing_support::ScopedEnv;

std::string url(const std::string& path) {
  std::string out;
  pathToFileUrl(path, out);
  return out;
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names include "." and "..", as readdir returns them; a folder that cannot be opened gives an
// empty set.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

// Parameters that pass the bucket check, with extra's members laid over them, so each test names
// only what it varies. The token is a marker that must not show up in the log.
Json::Value bucket(const Json::Value& extra = Json::Value(Json::objectValue)) {
  Json::Value params = object({{"bucketId", "b1"}, {"bucketType", "t"}, {"token", "T0PSECRET"}, {"tokenExpires", 9}});
  for (const std::string& name : extra.getMemberNames()) params[name] = extra[name];
  return params;
}

// The bridge without a manager: the folder is chosen and made, and then
// the call into the manager fails the query.
class DownloadBridgeFolders : public ::testing::Test {
 protected:
  DownloadBridgeFolders() {
    ::mkdir(chosen.c_str(), 0700);
    // The lambda reads homeFolder at each call, not once at construction. It captures the fixture,
    // which outlives the bridge because the destructor clears the registry first.
    bridge = new CQueryHandlerDownloadManager(platform, [this] { return homeFolder; });
    CQueryHandlersRegistry::getInstance()->registerHandler(kDownloadManagerBridgeName, bridge);
  }
  ~DownloadBridgeFolders() override { CQueryHandlersRegistry::getInstance()->clear(); }

  // The download path of the "Creating download group" line, or "".
  std::string loggedPath() {
    const std::string marker = ", download path: ";
    std::string found;
    for (const std::string& line : log.lines()) {
      const auto at = line.find(marker);
      if (at != std::string::npos) found = line.substr(at + marker.size());
    }
    return found;
  }

  // The order of these members matters: configHome, homeFolder and chosen are initialized from the
  // temporary folders declared above them. Destruction runs in reverse, so the environment is
  // restored before its folder goes.
  ScopedAppLog log;
  TempDir home{"bvhome"};
  TempDir config{"bvconfig"};
  ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  std::string homeFolder = home.path();
  std::string chosen = home.file("chosen");
  FakePlatform platform;
  CQueryHandlerDownloadManager* bridge = nullptr;  // owned by the registry
};

TEST_F(DownloadBridgeFolders, SupportedMethodsAndLifecycleInterface) {
  EXPECT_EQ(
      "[\"cancelGroup\",\"createGroup\",\"dequeueFiles\",\"fetchGroupsState\",\"getConfiguration\",\"pauseGroup\","
      "\"queueFiles\",\"resumeGroup\",\"setConfiguration\",\"supportedMethods\"]\n",
      query(*bridge, "supportedMethods").text);
  EXPECT_FALSE(bridge->getInterface(kAppLifecycleEventsInterface).empty());
  // No manager is set, so both calls must get by with a log line.
  bridge->onAppStartup();
  bridge->onAppShutdown();
  EXPECT_EQ(1, log.count("[Information] Starting up download manager"));
  EXPECT_EQ(1, log.count("[Information] Shutting down download manager"));
}

// Each case sends one summary through the chooser and expects exactly one folder name. Slashes
// become spaces, so "../../escape" turns into the single name ".. .. escape"; names made only of
// dots, or empty, become "_"; and 400 letters are cut to 255.
TEST_F(DownloadBridgeFolders, EverySummaryStaysStrictlyInsideTheChosenFolder) {
  struct Case {
    Json::Value summary;  // null: absent
    std::string name;     // the group folder's name
  } cases[] = {
      {"Holiday", "Holiday"},
      {"..", "_"},
      {".", "_"},
      {"", "_"},
      {Json::Value(), "_"},
      {"a/b", "a b"},
      {"../../escape", ".. .. escape"},
      {std::string(400, 'n'), std::string(255, 'n')},
  };
  const std::set<std::string> homeBefore = entries(home.path());
  for (const Case& c : cases) {
    platform.script.answer({url(chosen)});
    // A fresh log for each case keeps the expected count at 1, although four cases log the same
    // "_" path.
    ScopedAppLog caseLog;
    Json::Value extra(Json::objectValue);
    if (!c.summary.isNull()) extra["summary"] = c.summary;
    const Answer answer = query(*bridge, "createGroup", bucket(extra));
    EXPECT_EQ(-1, answer.code);  // no manager here
    EXPECT_TRUE(isDir(chosen + "/" + c.name)) << c.name;
    EXPECT_EQ(1, caseLog.count(", download path: " + chosen + "/" + c.name)) << c.name;
    EXPECT_EQ(0, caseLog.count("T0PSECRET"));
  }
  EXPECT_EQ(homeBefore, entries(home.path()));  // nothing beside the chosen folder
  // Eight cases leave five names: "Holiday", "_", "a b", ".. .. escape" and the long one.
  EXPECT_EQ(5u + 2, entries(chosen).size());    // "_" served four cases; "." and ".."
}

TEST_F(DownloadBridgeFolders, AutomaticFolderIsTheDesktopDownloadFolderElseTheChooser) {
  // No download folder at all: the chooser.
  platform.script.answer({url(chosen)});
  // The flag is set, but the temporary home has no download folder yet, so the scripted chooser
  // answer is used and the failure is logged.
  query(*bridge, "createGroup", bucket(object({{"autoDownload", true}, {"summary", "s1"}})));
  EXPECT_EQ(chosen + "/s1", loggedPath());
  EXPECT_EQ(1, log.count(
                   "[Error] QueryHandlerDownloadManager: auto download flag is set, but failed to generate auto "
                   "download dir!"));

  // ~/Downloads exists: its "Brivane" folder, made with the group's.
  ::mkdir(home.file("Downloads").c_str(), 0700);
  query(*bridge, "createGroup", bucket(object({{"autoDownload", true}, {"summary", "s2"}})));
  // No chooser answer is scripted for this group or the next, as neither should ask.
  EXPECT_EQ(home.file("Downloads") + "/Brivane/s2", loggedPath());
  EXPECT_TRUE(isDir(home.file("Downloads") + "/Brivane/s2"));

  // The desktop's own download folder comes first.
  ::mkdir(home.file("Incoming").c_str(), 0700);
  bv_test_support::writeFile(config.file("user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  query(*bridge, "createGroup", bucket(object({{"autoDownload", true}, {"summary", "s3"}})));
  EXPECT_EQ(home.file("Incoming") + "/Brivane/s3", loggedPath());

  // Only a JSON true asks for it.
  platform.script.answer({url(chosen)});
  query(*bridge, "createGroup", bucket(object({{"autoDownload", "true"}, {"summary", "s4"}})));
  EXPECT_EQ(chosen + "/s4", loggedPath());
  // Four groups but two choosers, for s1 and s4; s2 and s3 went to automatic folders.
  EXPECT_EQ(2u, platform.script.chooserTitles.size());
  EXPECT_EQ("Choose a folder", platform.script.chooserTitles[0]);
}

TEST_F(DownloadBridgeFolders, UnwritableChoiceAlertsAndAsksAgainAndCancelRepliesNull) {
  platform.script.unwritable.insert(chosen + "/");  // a folder's URL ends in a slash
  platform.script.answer({url(chosen)});
  // Answers the second chooser, which opens after the alert. Without a cancel or a writable pick
  // the bridge would keep asking.
  platform.script.cancel();
  const Answer answer = query(*bridge, "createGroup", bucket(object({{"summary", "s"}})));
  EXPECT_EQ("null\n", answer.text);
  ASSERT_EQ(1u, platform.script.alerts.size());
  EXPECT_EQ("Brivane does not have permissions to write to folder " + chosen + "/. Please select another folder.",
            platform.script.alerts[0]);
  EXPECT_EQ(2u, platform.script.chooserTitles.size());
  EXPECT_EQ(1, log.count("[Error] QueryHandlerDownloadManager: user has not selected a directory for download!"));
  EXPECT_EQ(1, log.count("[Error] Failed to obtain download path for bucket with id b1"));
  EXPECT_FALSE(isDir(chosen + "/s"));

  platform.script.noDialogs = true;
  EXPECT_EQ("null\n", query(*bridge, "createGroup", bucket()).text);
}

TEST_F(DownloadBridgeFolders, RefusedGroupsShowNoChooserAndBadGroupIdsFail) {
  // No parameters, no token, no bucket id, and an empty token. Each is refused with null, so the
  // four log lines below match the four sets.
  for (const Json::Value& params : {Json::Value(), object({{"bucketId", "b1"}}), object({{"token", "T0PSECRET"}}),
                                    object({{"bucketId", "b1"}, {"token", ""}})}) {
    EXPECT_EQ("null\n", query(*bridge, "createGroup", params).text) << params.toStyledString();
  }
  EXPECT_TRUE(platform.script.chooserTitles.empty());
  EXPECT_EQ(4, log.count("[Error] QueryHandlerDownloadManager: refused to create a download group: "));
  for (const char* method : {"queueFiles", "dequeueFiles", "pauseGroup", "resumeGroup", "cancelGroup"}) {
    // Letters, a trailing space and a missing id: "2 " must not be read as 2.
    for (const Json::Value& params : {object({{"groupId", "abc"}}), object({{"groupId", "2 "}}), object({})}) {
      const Answer answer = query(*bridge, method, params);
      EXPECT_FALSE(answer.success) << method;
      EXPECT_EQ(-1, answer.code) << method;
    }
  }
}

TEST_F(DownloadBridgeFolders, ClosedUnderTheChooserTheQueryEndsWithoutAFolder) {
  platform.script.answer({url(chosen)});
  // Clears the registry while the chooser is open, so only the reference held by OnQuery keeps the
  // bridge alive until the answer. The fixture's bridge pointer must not be used after this query.
  platform.script.duringShow = [] { CQueryHandlersRegistry::getInstance()->clear(); };
  const Answer answer = query(*bridge, "createGroup", bucket(object({{"summary", "late"}})));
  // Exactly one answer: closing the bridge must neither lose the reply nor send it twice.
  EXPECT_EQ(1, answer.answers);
  EXPECT_EQ("null\n", answer.text);
  EXPECT_FALSE(isDir(chosen + "/late"));
  EXPECT_EQ(0, log.count("user has not selected"));
}

TEST_F(DownloadBridgeFolders, OneChooserAtATime) {
  platform.script.answer({url(chosen)});
  Answer inner;
  bool once = false;
  platform.script.duringShow = [&] {
    // Stops the hook from nesting without end if the inner request did open a chooser of its own.
    if (once) return;
    once = true;
    inner = query(*bridge, "createGroup", bucket(object({{"summary", "inner"}})));
  };
  query(*bridge, "createGroup", bucket(object({{"summary", "outer"}})));
  EXPECT_EQ("null\n", inner.text);
  // Only the outer request showed a dialog, and it still gets its folder after the inner one was
  // turned away.
  EXPECT_EQ(1u, platform.script.chooserTitles.size());
  EXPECT_TRUE(isDir(chosen + "/outer"));
  EXPECT_FALSE(isDir(chosen + "/inner"));
}

}  // namespace
}  // namespace brivane
