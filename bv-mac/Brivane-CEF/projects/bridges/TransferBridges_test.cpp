// The upload and download bridges and their message handlers with the
// library's real managers, against the service emulator on 127.0.0.1: a
// file goes up through one bridge and comes back through the other, and
// every event reaches the page as its page call, on the UI thread.

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bridge/CQueryHandlersRegistry.h"
#include "bridges/BridgeTestSupport.h"
#include "bridges/CQueryHandlerDownloadManager.h"
#include "bridges/CQueryHandlerUploadManager.h"
#include "bridges/messages/CMessageHandlerDownloadManager.h"
#include "bridges/messages/CMessageHandlerRegistry.h"
#include "bridges/messages/CMessageHandlerUploadManager.h"
#include "bridges/messages/MessageHandlerTestSupport.h"
#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "groups/GroupTestSupport.h"
#include "platform/FileUrl.h"
#include "porting/PowerDriver.h"

BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace brivane {
namespace {

using bridges_test::Answer;
using bridges_test::FakeBrowser;
using bridges_test::FakeFrame;
using bridges_test::FakePlatform;
using bridges_test::object;
using bridges_test::query;
using bv_test_support::LibraryTestEnvironment;
using bv_test_support::TempDir;
using messages::CMessageHandlerDownloadManager;
using messages::CMessageHandlerUploadManager;
using messages_test::ScopedUiLoop;
using testing_support::ScopedAppLog;
using testing_support::ScopedEnv;

// For comparing folder paths that may or may not end in a slash; "/" itself stays.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string url(const std::string& path) {
  std::string out;
  pathToFileUrl(path, out);
  return out;
}

// One page call as the page receives it.
struct PageCall {
  // The text before the first parenthesis.
  std::string function;
  // The call's one argument, parsed from its JSON text.
  Json::Value argument;
};

// Splits a script of the form name(argument); into its parts. For f({}); the parenthesis is at 1
// and the size is 6, so the argument is the 6 - 1 - 3 = 2 characters "{}". False when the script
// has another form or the argument is not JSON.
bool parsePageCall(const std::string& script, PageCall& call) {
  const auto open = script.find('(');
  // The three characters are the opening parenthesis and the closing ");", so the length computed
  // below cannot fall under zero.
  if (open == std::string::npos || script.size() < open + 3) return false;
  if (script.compare(script.size() - 2, 2, ");") != 0) return false;
  call.function = script.substr(0, open);
  return jsonFromString(script.substr(open + 1, script.size() - open - 3), call.argument);
}

class TransferBridges : public ::testing::Test {
 protected:
  // The end point is set before the managers are made. The bridges and the event handlers then get
  // the same context, so that what a bridge starts is reported through the handlers to the one
  // fake frame.
  void SetUp() override {
    bv_transfers::group_test::clearTables();
    emu.start();
    bv_transfers::CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(emu.baseUrl());
    ::mkdir(chosen.c_str(), 0700);
    uploads = new bv_transfers::CUploadManager();
    downloads = new bv_transfers::CDownloadManager();
    // The scripts run in this browser are collected in frame->scripts, where calls() reads them.
    context.browser = new FakeBrowser(frame);
    context.uploadManager = uploads;
    context.downloadManager = downloads;
    upload.reset(new CQueryHandlerUploadManager());
    download.reset(new CQueryHandlerDownloadManager(platform, [this] { return home.path(); }));
    upload->setContext(context);
    download->setContext(context);
    uploadEvents = new CMessageHandlerUploadManager();
    downloadEvents = new CMessageHandlerDownloadManager(platform);
    uploadEvents->setContext(context);
    downloadEvents->setContext(context);
  }
  // Shuts the bridges down and detaches the event handlers before the queue is drained, so that
  // the tasks still waiting run while the bridges exist and no new ones follow. The objects are
  // released only then.
  void TearDown() override {
    upload->onAppShutdown();
    download->onAppShutdown();
    uploadEvents->detach();
    downloadEvents->detach();
    ui.drain();
    upload.reset();
    download.reset();
    // The context refers to the browser and both managers too, so it is emptied before the
    // managers' own pointers are cleared.
    context = HandlerContext();
    uploads = nullptr;
    downloads = nullptr;
    uploadEvents = nullptr;
    downloadEvents = nullptr;
  }

  // A new bucket at the service; its token in token.
  std::string addBucket(std::string& token) {
    const std::string id = emu.addBucket({"", "", "INITIALIZED", 0, {}});
    token = emu.bucket(id)->token;
    return id;
  }
  // A file announced to the service for a single-part upload: its entry
  // for "queueFiles".
  Json::Value announce(const std::string& bucketId, const std::string& token, const std::string& path,
                       uint64_t size) {
    // The announced name is "hello.bin" whatever path is given; the path is used only for the
    // entry's "fileURL".
    Json::Value req;
    req["token"] = token;
    req["files"][0]["name"] = "hello.bin";
    req["files"][0]["size"] = Json::UInt64(size);
    const auto answer = emu.model().addFiles(emu.model().issueAuthToken(3600 * 1000), bucketId, req);
    EXPECT_EQ(200, answer.status);
    // Only the "put" part of the answer is used: one URL with its headers for the whole file.
    const Json::Value& put = answer.body["files"][0]["uploadDetails"]["put"];
    Json::Value entry;
    entry["id"] = answer.body["files"][0]["file"]["id"];
    entry["fileURL"] = url(path);
    entry["uploadDetails"]["url"] = put["url"];
    entry["uploadDetails"]["headers"] = put["headers"];
    return entry;
  }
  // Goes through the scripts recorded so far and returns the calls of one function in the order
  // they came. A script that does not parse fails the test, even when it calls another function.
  std::vector<PageCall> calls(const std::string& function) {
    std::vector<PageCall> out;
    for (const std::string& script : frame->scripts) {
      PageCall call;
      EXPECT_TRUE(parsePageCall(script, call)) << script;
      if (call.function == function) out.push_back(call);
    }
    return out;
  }
  bool sawGroup(const std::string& function, const std::string& id, const std::string& type) {
    for (const PageCall& call : calls(function)) {
      if (call.argument["id"] == id && call.argument["type"] == type) return true;
    }
    return false;
  }
  // The page sees group ids as strings, while the managers take them as int32_t.
  int32_t groupId(const Answer& answer) { return std::stoi(answer.reply["id"].asString()); }

  ScopedAppLog log;
  ScopedUiLoop ui;
  TempDir home{"bvhome"};
  TempDir config{"bvconfig"};
  TempDir local{"bvlocal"};
  // Takes the path of config when it is made, so it must be declared after it; chosen depends on
  // home in the same way.
  ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  std::string chosen = home.file("chosen");
  bv_emulator::ServiceEmulator emu;
  FakePlatform platform;
  // Shared between the test and the fake browser, so the test can still read the scripts after the
  // context is gone.
  CefRefPtr<FakeFrame> frame{new FakeFrame()};
  HandlerContext context;
  Poco::SharedPtr<bv_transfers::CUploadManager> uploads;
  Poco::SharedPtr<bv_transfers::CDownloadManager> downloads;
  std::unique_ptr<CQueryHandlerUploadManager> upload;
  std::unique_ptr<CQueryHandlerDownloadManager> download;
  CefRefPtr<CMessageHandlerUploadManager> uploadEvents;
  CefRefPtr<CMessageHandlerDownloadManager> downloadEvents;
};

TEST_F(TransferBridges, AFileGoesUpAndComesBackWithEveryEventInOrderAndTheFolderOpensOnce) {
  std::string token;
  const std::string bucketId = addBucket(token);
  const std::string bytes = "the quick brown fox jumps over the lazy dog\n";
  const std::string source = local.file("hello.bin");
  bv_test_support::writeFile(source, bytes);
  const Json::Value entry = announce(bucketId, token, source, bytes.size());
  const std::string fileId = entry["id"].asString();
  const std::string putUrl = entry["uploadDetails"]["url"].asString();

  const Answer created = query(*upload, "createGroup",
                               object({{"bucketId", bucketId}, {"bucketType", "UPLOAD"}, {"token", token},
                                       {"tokenExpires", 0}}));
  ASSERT_TRUE(created.reply["id"].isString()) << created.text;
  // The id stands both at the top of the reply and inside "state", and the two must agree.
  EXPECT_EQ(created.reply["id"], created.reply["state"]["id"]);
  EXPECT_FALSE(created.reply["state"]["marked"].asBool());
  const std::string upId = created.reply["id"].asString();
  Json::Value files(Json::arrayValue);
  files.append(entry);
  files.append(object({{"fileURL", url(source)}}));  // no id: left out
  EXPECT_EQ("{}\n", query(*upload, "queueFiles", object({{"groupId", upId}, {"files", files}})).text);
  EXPECT_EQ(1, log.count("QueryHandlerUploadManager: Adding 1 files to the group with id " + upId));
  // The log counts from 0, so "file 1" is the second entry, the one without an id. Leaving it out
  // does not make the query fail.
  EXPECT_EQ(1, log.count("QueryHandlerUploadManager: left out file 1 of the list for the group with id " + upId));
  EXPECT_EQ("{}\n", query(*upload, "markQueue", object({{"groupId", upId}})).text);
  upload->onAppStartup();
  // Runs the UI tasks while it waits; the events reach the frame only through them.
  ASSERT_TRUE(ui.runUntil([&] { return sawGroup("_uploadManager_groupStateChanged", upId, "COMPLETED"); }, 60000));

  // The upload's events: group states with "marked" inside "state", and the
  // file's own; no line feed before the closing parenthesis.
  const std::vector<PageCall> upGroups = calls("_uploadManager_groupStateChanged");
  ASSERT_FALSE(upGroups.empty());
  // The page must hear of the group before it is finished, so the first event cannot already be
  // the last state.
  EXPECT_NE("COMPLETED", upGroups.front().argument["type"].asString());
  for (const PageCall& call : upGroups) {
    EXPECT_EQ(call.argument["id"], call.argument["state"]["id"]);
    EXPECT_EQ(bucketId, call.argument["bucketId"].asString());
    EXPECT_TRUE(call.argument["state"].isMember("marked"));
  }
  bool fileCompleted = false;
  for (const PageCall& call : calls("_uploadManager_fileStateChanged")) {
    EXPECT_EQ(fileId, call.argument["fileId"].asString());
    if (call.argument["type"] == "COMPLETED") fileCompleted = true;
  }
  EXPECT_TRUE(fileCompleted);
  // Looks at all scripts, including those of the file events.
  for (const std::string& script : frame->scripts) EXPECT_EQ(std::string::npos, script.find('\n')) << script;

  // Back down into a folder the user picks.
  platform.script.answer({url(chosen)});
  const Answer group = query(*download, "createGroup",
                             object({{"bucketId", bucketId}, {"bucketType", "DOWNLOAD"}, {"token", token},
                                     {"tokenExpires", 0}, {"summary", ".."}}));
  ASSERT_TRUE(group.reply["id"].isString()) << group.text;
  const std::string downId = group.reply["id"].asString();
  Json::Value wanted(Json::arrayValue);
  // The id of the uploaded file, with its size as a number. The next entry gives the size as the
  // string "44", which is not taken for a number.
  wanted.append(object({{"id", fileId}, {"path", "hello.bin"}, {"size", Json::UInt64(bytes.size())}}));
  wanted.append(object({{"id", fileId}, {"path", "bad.bin"}, {"size", "44"}}));  // no readable size: left out
  EXPECT_EQ("{}\n", query(*download, "queueFiles", object({{"groupId", downId}, {"files", wanted}})).text);
  // One of the two entries was accepted, though the reply to the page is the same "{}".
  EXPECT_EQ(1, log.count("QueryHandlerDownloadManager: Adding 1 files to the group with id " + downId));
  download->onAppStartup();
  ASSERT_TRUE(
      ui.runUntil([&] { return sawGroup("_downloadManager_groupStateChanged", downId, "COMPLETED"); }, 60000));
  // Lets the tasks still queued finish before the opened folders are counted.
  ui.drain();
  // The summary ".." would name the parent of the chosen folder. It becomes "_" instead, so the
  // file stays inside.
  const std::string folder = chosen + "/_";
  EXPECT_EQ(bytes, bv_test_support::readFile(folder + "/hello.bin"));
  ASSERT_EQ(1u, platform.script.openedFolders.size());
  EXPECT_EQ(folder, withoutTrailingSlash(platform.script.openedFolders[0]));

  // A second app-ready and a wake publish every group again: the folder
  // stays opened once. A second group, still waiting for files, shows
  // when each publication has reached the page.
  platform.script.answer({url(chosen)});
  // createGroup asks for a folder again, so a second answer was put in place first.
  const Answer other = query(*download, "createGroup",
                             object({{"bucketId", bucketId}, {"token", token}, {"summary", "other"}}));
  ASSERT_TRUE(other.reply["id"].isString()) << other.text;
  const std::string otherId = other.reply["id"].asString();
  // Counts the events of the second group so far; each comparison adds 1 when the id matches.
  auto published = [&] {
    size_t n = 0;
    for (const PageCall& call : calls("_downloadManager_groupStateChanged")) n += call.argument["id"] == otherId;
    return n;
  };
  const size_t before = published();
  download->onAppStartup();
  upload->onAppStartup();
  // Draining is enough here to see the new publication, while the one after the wake is waited for
  // below.
  ui.drain();
  EXPECT_GT(published(), before);
  const size_t beforeWake = published();
  // A sleep message followed by a power-on message, as the system would send them around a sleep.
  bv_transfers::power_driver::postMessage(bv_transfers::power_driver::kMessageSystemWillSleep);
  bv_transfers::power_driver::postMessage(bv_transfers::power_driver::kMessageSystemHasPoweredOn);
  ASSERT_TRUE(ui.runUntil([&] { return published() > beforeWake; }, 60000));
  ui.drain();
  // Still the one opening from the first download, after two more publications of its completed
  // group.
  EXPECT_EQ(1u, platform.script.openedFolders.size());
  std::vector<std::string> listed;
  for (const Json::Value& state : query(*download, "fetchGroupsState").reply) listed.push_back(state["id"].asString());
  // The group without files must be listed as well.
  EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), otherId));

  // Secrets stay out of the application's log.
  const std::string text = log.text();
  EXPECT_EQ(std::string::npos, text.find(token));
  // Only the part of the upload URL from "signature=" on is looked for, since the rest of it is no
  // secret.
  EXPECT_EQ(std::string::npos, text.find(putUrl.substr(putUrl.find("signature="))));
  EXPECT_EQ(std::string::npos, text.find("application/octet-stream"));
}

// Runs each group method twice, once with a group that exists and once with an id that does not,
// and checks both answers.
TEST_F(TransferBridges, GroupMethodsAnswerAndUnknownGroupsFail) {
  std::string token;
  const std::string bucketId = addBucket(token);
  const Answer up = query(*upload, "createGroup", object({{"bucketId", bucketId}, {"token", token}}));
  ASSERT_TRUE(up.reply["id"].isString()) << up.text;
  platform.script.answer({url(chosen)});
  const Answer down = query(*download, "createGroup", object({{"bucketId", bucketId}, {"token", token}}));
  ASSERT_TRUE(down.reply["id"].isString()) << down.text;
  const Json::Value upId = object({{"groupId", up.reply["id"]}});
  const Json::Value downId = object({{"groupId", down.reply["id"]}});
  // The largest int32_t: a readable id, so the query fails because the group is not found and not
  // because the number is bad.
  const Json::Value unknown = object({{"groupId", "2147483647"}});

  // The cases run in order on the same two groups, so each bridge's cancelGroup stands last. The
  // replies differ by bridge: pause, resume and cancel give "{}" for uploads and "null" for
  // downloads. The queue methods are called here without "files" and still succeed.
  struct Case {
    IQueryHandler* bridge;
    const char* method;
    const char* reply;
  } cases[] = {
      {upload.get(), "markQueue", "{}\n"},       {upload.get(), "unmarkQueue", "{}\n"},
      {upload.get(), "pauseGroup", "{}\n"},      {upload.get(), "resumeGroup", "{}\n"},
      {upload.get(), "queueFiles", "{}\n"},      {upload.get(), "dequeueFiles", "{}\n"},
      {download.get(), "pauseGroup", "null\n"},  {download.get(), "resumeGroup", "null\n"},
      {download.get(), "queueFiles", "{}\n"},    {download.get(), "dequeueFiles", "{}\n"},
      {upload.get(), "cancelGroup", "{}\n"},     {download.get(), "cancelGroup", "null\n"},
  };
  for (const Case& c : cases) {
    const bool isUpload = c.bridge == upload.get();
    EXPECT_EQ(c.reply, query(*c.bridge, c.method, isUpload ? upId : downId).text) << c.method;
    const Answer failed = query(*c.bridge, c.method, unknown);
    EXPECT_FALSE(failed.success) << c.method;
    EXPECT_EQ(-1, failed.code) << c.method;
    // The text of UnknownGroupError behind the prefix for a failed query; the code -1 goes with
    // it.
    EXPECT_EQ("Exception caught when executing query handler: no group with id 2147483647", failed.text);
  }
  EXPECT_EQ(1, log.count("QueryHandlerUploadManager: Marked group with id: " + up.reply["id"].asString()));
  // The line is written only for a group that was found, so the failed markQueue leaves none.
  EXPECT_EQ(0, log.count("Marked group with id: 2147483647"));
  EXPECT_EQ(0, log.count(token));
}

TEST_F(TransferBridges, ConfigurationThroughBothBridges) {
  const Answer first = query(*download, "getConfiguration");
  // Read before anything is set: the two members checked next are missing from the reply, not null
  // or zero.
  EXPECT_FALSE(first.reply["autoDownload"].asBool());
  EXPECT_FALSE(first.reply.isMember("autoDownloadPath"));
  EXPECT_FALSE(first.reply.isMember("serverTransferProgressInterval"));
  EXPECT_TRUE(first.reply.isMember("verifyUploads"));

  // The cases share one configuration and build on each other. The empty object changes nothing,
  // so the second case still reads the 700 set by the first. A minMultipartSize of 0 is answered
  // with 52428800 (50 * 1024 * 1024). In the last case "yes" is not a boolean, so autoDownload
  // keeps the true of the case before it.
  struct Case {
    IQueryHandler* bridge;
    Json::Value params;
    const char* key;
    Json::Value expected;
  } cases[] = {
      {upload.get(), object({{"serverTransferProgressInterval", 1500}, {"throttleBytesPerSecond", 700}}),
       "serverTransferProgressInterval", 1500},
      {upload.get(), object({}), "throttleBytesPerSecond", 700},
      {upload.get(), object({{"minMultipartSize", 0}}), "minMultipartSize", Json::UInt64(52428800)},
      {download.get(), object({{"preventSleep", false}}), "preventSleep", false},
      {download.get(), object({{"autoDownload", true}, {"autoDownloadPath", "/srv/in"}}), "autoDownloadPath",
       "/srv/in"},
      {download.get(), object({{"autoDownload", "yes"}, {"autoDownloadPath", 5}}), "autoDownload", true},
  };
  for (const Case& c : cases) {
    const Answer answer = query(*c.bridge, "setConfiguration", c.params);
    // Compared as text, because JsonCpp treats a signed and an unsigned value as different even
    // when the number is the same.
    EXPECT_EQ(jsonToString(c.expected), jsonToString(answer.reply[c.key])) << c.key << answer.text;
    // Asks again, so that the value is known to be stored and not merely repeated in the reply.
    EXPECT_EQ(jsonToString(c.expected), jsonToString(query(*c.bridge, "getConfiguration").reply[c.key])) << c.key;
  }
  // A string for this number makes the whole query fail, unlike the wrong types for autoDownload
  // and autoDownloadPath above, which are passed over.
  EXPECT_EQ(-1, query(*upload, "setConfiguration", object({{"maxTransferRetries", "many"}})).code);
}

// Library threads keep calling back while the browser closes: the handlers
// are detached (waiting for callbacks in flight) before they go, and tasks
// still queued hold what they need.
TEST_F(TransferBridges, CallbacksWhileTheBrowserClosesAreSafe) {
  std::string token;
  const std::string bucketId = addBucket(token);
  const Answer up = query(*upload, "createGroup", object({{"bucketId", bucketId}, {"token", token}}));
  ASSERT_TRUE(up.reply["id"].isString()) << up.text;
  const int32_t id = groupId(up);
  messages::CMessageHandlerRegistry* registry = messages::CMessageHandlerRegistry::getInstance();
  // Emptied first, so that only this fixture's two handlers are registered.
  registry->clear();
  registry->addHandler(uploadEvents);
  registry->addHandler(downloadEvents);
  upload->onAppStartup();
  download->onAppStartup();

  std::atomic<bool> stop(false);
  // A reference of its own for the thread, which therefore does not touch the fixture's pointer.
  Poco::SharedPtr<bv_transfers::CUploadManager> manager = uploads;
  // The lambda is mutable because a const Poco::SharedPtr gives access to a const object only, and
  // pausing and resuming change the manager.
  std::thread library([&stop, manager, id]() mutable {
    while (!stop.load()) {
      manager->pauseGroup(id);  // each change is told on this thread
      manager->resumeGroup(id);
    }
  });
  std::thread power([&stop] {
    // At most 20 rounds, fewer when stop is set, so this thread ends by itself while the other one
    // runs until it is told to stop.
    for (int i = 0; i < 20 && !stop.load(); ++i) {  // start-up publications from pool threads
      bv_transfers::power_driver::postMessage(bv_transfers::power_driver::kMessageSystemWillSleep);
      bv_transfers::power_driver::postMessage(bv_transfers::power_driver::kMessageSystemHasPoweredOn);
    }
  });
  // Waits until events are really flowing, so that the close below happens in the middle of them.
  ASSERT_TRUE(ui.runUntil([&] { return frame->scripts.size() > 20; }, 60000));
  // The close sequence: the registries go while events are still coming.
  CQueryHandlersRegistry::getInstance()->clear();
  registry->clear();
  // Gives up the test's own references as well; from here on the handlers live only as long as
  // something else still holds them.
  uploadEvents = nullptr;
  downloadEvents = nullptr;
  const size_t atClose = frame->scripts.size();
  // Runs the queued tasks while both threads are still calling the library, which is the case this
  // test is about.
  ui.drain();
  // The threads are stopped and joined before the last count, so a script added after it could
  // only come from a task left in the queue.
  stop.store(true);
  library.join();
  power.join();
  ui.drain();
  // Tasks queued before the handlers went may still have added scripts, so the count is taken
  // after the drain and not compared for equality with atClose.
  const size_t after = frame->scripts.size();
  ui.drain();
  EXPECT_EQ(after, frame->scripts.size());  // nothing more after the detach
  EXPECT_GE(after, atClose);
  // TearDown calls detach() on both handlers without checking for null, so it needs objects here.
  uploadEvents = new CMessageHandlerUploadManager();  // for TearDown
  downloadEvents = new CMessageHandlerDownloadManager(platform);
}

}  // namespace
}  // namespace brivane
