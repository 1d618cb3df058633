// A fixture page in headless chromium, through the browser layer and one
// browser-side router per transfer bridge, uploads a file and downloads it
// back through the bridges, and receives the group and file events as
// calls of its own functions.

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "bridge/QueryHandlerNames.h"
#include "bridges/BridgeTestSupport.h"
#include "bridges/CQueryHandlerDownloadManager.h"
#include "bridges/CQueryHandlerUploadManager.h"
#include "bridges/messages/CMessageHandlerDownloadManager.h"
#include "bridges/messages/CMessageHandlerUploadManager.h"
#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "groups/GroupTestSupport.h"
#include "include/wrapper/cef_message_router.h"
#include "json/JsonText.h"
#include "platform/FileUrl.h"
#include "test/browser_fixture.h"

namespace brivane {
namespace {

using bridges_test::FakePlatform;
using messages::CMessageHandlerDownloadManager;
using messages::CMessageHandlerUploadManager;

// The recorder with one router per transfer bridge, wired as the client
// handler wires them.
class BridgeClient : public bv_cef_test::RecordingClient {
 public:
  // Makes a router whose page function has the given name, so that a call of window[name] in the
  // page reaches this one handler. The handler is not owned and must live until removeAll.
  void add(const char* name, CefMessageRouterBrowserSide::Handler* handler) {
    CefMessageRouterConfig config;
    config.js_query_function = name;
    CefRefPtr<CefMessageRouterBrowserSide> router = CefMessageRouterBrowserSide::Create(config);
    router->AddHandler(handler, false);
    routers.push_back({router, handler});
  }
  // Taking a handler out of its router also cancels its pending queries, which calls the handler,
  // so this must run while the bridges still exist.
  void removeAll() {
    for (auto& r : routers) r.first->RemoveHandler(r.second);
    routers.clear();
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    bool handled = false;
    // The router is called before "|| handled" is looked at, so each router sees the message even
    // when an earlier one has handled it.
    for (auto& r : routers) handled = r.first->OnProcessMessageReceived(browser, source, message) || handled;
    return handled;
  }
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool redirect) override {
    // True means that the navigation is stopped. The page then stays, and its pending queries with
    // it, so the routers are not told.
    if (RecordingClient::OnBeforeBrowse(browser, frame, request, redirect)) return true;
    for (auto& r : routers) r.first->OnBeforeBrowse(browser, frame);
    return false;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    RecordingClient::OnBeforeClose(browser);
    // Each router drops the queries this browser still has open.
    for (auto& r : routers) r.first->OnBeforeClose(browser);
  }

  // A router with the handler added to it; the same pointer is needed again to remove it.
  std::list<std::pair<CefRefPtr<CefMessageRouterBrowserSide>, CefMessageRouterBrowserSide::Handler*>> routers;
};

// The page's side of the test. record() makes functions that append each call to window.events, so
// that the order across all four event functions can be read from one list. ask() sends a query as
// JSON text and keeps the answer in window.out under the caller's key, with "ok" telling success
// from failure. It returns at once; the answer comes later.
const char kPage[] = R"(<html><body><script>
  window.events = [];
  function record(name) {
    return function(event) { window.events.push({call: name, event: event}); };
  }
  window._uploadManager_groupStateChanged = record('_uploadManager_groupStateChanged');
  window._uploadManager_fileStateChanged = record('_uploadManager_fileStateChanged');
  window._downloadManager_groupStateChanged = record('_downloadManager_groupStateChanged');
  window._downloadManager_fileStateChanged = record('_downloadManager_fileStateChanged');
  window.out = {};
  window.ask = function(key, bridge, method, parameters) {
    window[bridge]({request: JSON.stringify({method: method, parameters: parameters}),
      onSuccess: function(reply) { window.out[key] = {ok: true, reply: JSON.parse(reply)}; },
      onFailure: function(code, text) { window.out[key] = {ok: false, code: code, text: text}; }});
    return 1;
  };
</script></body></html>)";

class TransferBridgesPage : public bv_cef_test::BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be asked for here.
    // TearDown still runs then, which is why it checks its pointers.
    if (HasFatalFailure()) return;
    bv_transfers::group_test::clearTables();
    emu.start();
    // The emulator has to be running before its address is asked for, and the address is set
    // before the managers are made.
    bv_transfers::CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(emu.baseUrl());
    uploads = new bv_transfers::CUploadManager();
    downloads = new bv_transfers::CDownloadManager();
    upload.reset(new CQueryHandlerUploadManager());
    download.reset(new CQueryHandlerDownloadManager(platform, [this] { return home.path(); }));
    uploadEvents = new CMessageHandlerUploadManager();
    downloadEvents = new CMessageHandlerDownloadManager(platform);
    client = new BridgeClient();
    client->add(kUploadManagerBridgeName, upload.get());
    client->add(kDownloadManagerBridgeName, download.get());
    client_ = client;
  }
  // The order matters: the bridges and event handlers are stopped first, then the browser closes
  // with the routers still in place, then the routers let go of the bridges. Only after that may
  // the bridges be destroyed, as the routers hold plain pointers to them. The managers go last.
  void TearDown() override {
    if (upload) upload->onAppShutdown();
    if (download) download->onAppShutdown();
    if (uploadEvents) uploadEvents->detach();
    if (downloadEvents) downloadEvents->detach();
    BrowserTest::TearDown();  // runs what is queued, closes, shuts the browser layer down
    if (client) client->removeAll();
    client = nullptr;
    upload.reset();
    download.reset();
    uploadEvents = nullptr;
    downloadEvents = nullptr;
    uploads = nullptr;
    downloads = nullptr;
  }

  // Calls a bridge from the page and waits for the answer.
  Json::Value ask(CefRefPtr<CefBrowser> browser, const char* bridge, const std::string& method,
                  const Json::Value& parameters) {
    // A new key for each call ("q1", "q2"), so that an earlier answer is never taken for this one.
    // The letter in front makes it usable as window.out.q1.
    const std::string key = "q" + std::to_string(++asked);
    std::string params = jsonToString(parameters);
    // Drops the line feed that ends the JSON text, which is then put into the script as a
    // JavaScript value and not as a quoted string.
    params.pop_back();
    Eval(browser, "ask('" + key + "', '" + bridge + "', '" + method + "', " + params + ")");
    // The reply arrives after the script has returned, so the page is asked again and again until
    // the key exists.
    EXPECT_TRUE(WaitFor([&] { return Eval(browser, "window.out." + key + " !== undefined") == "true"; }));
    Json::Value answer;
    jsonFromString(Eval(browser, "window.out." + key), answer);
    return answer;
  }
  // Reads the whole list afresh. The page never empties it, so events of earlier steps are still
  // in it.
  Json::Value events(CefRefPtr<CefBrowser> browser) {
    Json::Value list;
    jsonFromString(Eval(browser, "window.events"), list);
    return list;
  }
  // Looks for the event anywhere in the list; the order is checked separately with indexOf.
  bool sawEvent(CefRefPtr<CefBrowser> browser, const std::string& call, const std::string& id,
                const std::string& type) {
    for (const Json::Value& e : events(browser)) {
      if (e["call"] == call && e["event"]["id"] == id && e["event"]["type"] == type) return true;
    }
    return false;
  }

  testing_support::ScopedAppLog log;
  bv_test_support::TempDir home{"bvhome"};
  // Declared before configHome, which takes its path on construction.
  bv_test_support::TempDir config{"bvconfig"};
  bv_test_support::TempDir local{"bvlocal"};
  testing_support::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
  bv_emulator::ServiceEmulator emu;
  FakePlatform platform;
  Poco::SharedPtr<bv_transfers::CUploadManager> uploads;
  Poco::SharedPtr<bv_transfers::CDownloadManager> downloads;
  // The bridges have this fixture as their only owner, while the managers, handlers and client are
  // reference counted.
  std::unique_ptr<CQueryHandlerUploadManager> upload;
  std::unique_ptr<CQueryHandlerDownloadManager> download;
  CefRefPtr<CMessageHandlerUploadManager> uploadEvents;
  CefRefPtr<CMessageHandlerDownloadManager> downloadEvents;
  CefRefPtr<BridgeClient> client;
  int asked = 0;
};

// Index of the first event of call for group id with status type; -1 when
// there is none.
int indexOf(const Json::Value& list, const std::string& call, const std::string& id, const std::string& type) {
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
    if (list[i]["call"] == call && list[i]["event"]["id"] == id && list[i]["event"]["type"] == type) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TEST_F(TransferBridgesPage, PageUploadsAFileAndDownloadsItBackThroughTheBridges) {
  CefRefPtr<CefBrowser> browser = Open(Page("app.html", kPage));
  ASSERT_TRUE(browser);
  HandlerContext context;
  // The browser exists only once the page is open, so the context is set here and not in SetUp.
  context.browser = browser;
  context.uploadManager = uploads;
  context.downloadManager = downloads;
  for (IQueryHandler* bridge : std::initializer_list<IQueryHandler*>{upload.get(), download.get()}) {
    bridge->setContext(context);
  }
  uploadEvents->setContext(context);
  downloadEvents->setContext(context);

  const std::string bucketId = emu.addBucket({"", "", "INITIALIZED", 0, {}});
  const std::string token = emu.bucket(bucketId)->token;
  const std::string bytes(70000, 'b');
  const std::string source = local.file("photo.jpg");
  bv_test_support::writeFile(source, bytes);
  Json::Value announce;
  announce["token"] = token;
  announce["files"][0]["name"] = "photo.jpg";
  announce["files"][0]["size"] = Json::UInt64(bytes.size());
  // The file is announced to the emulator's model directly. The answer holds the file's id and,
  // under "put", the URL and headers that the page later passes to queueFiles.
  const auto added = emu.model().addFiles(emu.model().issueAuthToken(3600 * 1000), bucketId, announce);
  ASSERT_EQ(200, added.status);
  const Json::Value& put = added.body["files"][0]["uploadDetails"]["put"];
  const std::string fileId = added.body["files"][0]["file"]["id"].asString();

  Json::Value bucket(Json::objectValue);
  bucket["bucketId"] = bucketId;
  bucket["bucketType"] = "SEND";
  bucket["token"] = token;
  bucket["tokenExpires"] = 0;
  Json::Value created = ask(browser, kUploadManagerBridgeName, "createGroup", bucket);
  ASSERT_TRUE(created["ok"].asBool()) << jsonToString(created);
  // Group ids travel as strings in the JSON, and the events are matched against the same string.
  const std::string upId = created["reply"]["id"].asString();
  ASSERT_FALSE(upId.empty()) << jsonToString(created);
  std::string fileUrl;
  pathToFileUrl(source, fileUrl);
  Json::Value queue;
  queue["groupId"] = upId;
  queue["files"][0]["id"] = fileId;
  queue["files"][0]["fileURL"] = fileUrl;
  queue["files"][0]["uploadDetails"]["url"] = put["url"];
  queue["files"][0]["uploadDetails"]["headers"] = put["headers"];
  EXPECT_TRUE(ask(browser, kUploadManagerBridgeName, "queueFiles", queue)["ok"].asBool());
  Json::Value mark;
  mark["groupId"] = upId;
  EXPECT_TRUE(ask(browser, kUploadManagerBridgeName, "markQueue", mark)["ok"].asBool());
  upload->onAppStartup();
  // The transfer runs on its own, so the test waits for the event to arrive in the page and does
  // not read any state from the manager.
  ASSERT_TRUE(WaitFor([&] { return sawEvent(browser, "_uploadManager_groupStateChanged", upId, "COMPLETED"); }, 60000));

  const std::string chosen = home.file("chosen");
  ::mkdir(chosen.c_str(), 0700);
  std::string chosenUrl;
  pathToFileUrl(chosen, chosenUrl);
  // The folder the user would pick, given as a URL. It has to be in place before createGroup,
  // which asks for it.
  platform.script.answer({chosenUrl});
  bucket["summary"] = "";
  created = ask(browser, kDownloadManagerBridgeName, "createGroup", bucket);
  ASSERT_TRUE(created["ok"].asBool()) << jsonToString(created);
  const std::string downId = created["reply"]["id"].asString();
  ASSERT_FALSE(downId.empty()) << jsonToString(created);
  // Emptied first, so that the upload's "fileURL" and "uploadDetails" are not sent along with the
  // download.
  queue = Json::Value();
  queue["groupId"] = downId;
  // The id of the file just uploaded, so the bytes that come back can be compared with the source.
  queue["files"][0]["id"] = fileId;
  queue["files"][0]["path"] = "photo.jpg";
  queue["files"][0]["size"] = Json::UInt64(bytes.size());
  EXPECT_TRUE(ask(browser, kDownloadManagerBridgeName, "queueFiles", queue)["ok"].asBool());
  download->onAppStartup();
  ASSERT_TRUE(
      WaitFor([&] { return sawEvent(browser, "_downloadManager_groupStateChanged", downId, "COMPLETED"); }, 60000));
  // The file lands in the group's own folder below the chosen one, under the "path" given in
  // queueFiles.
  EXPECT_EQ(bytes, bv_test_support::readFile(chosen + "/_/photo.jpg"));

  // In order: each group is seen transferring before its file completes,
  // and the file before the group.
  const Json::Value list = events(browser);
  const int upStart = indexOf(list, "_uploadManager_groupStateChanged", upId, "TRANSFERRING");
  const int upFile = indexOf(list, "_uploadManager_fileStateChanged", upId, "COMPLETED");
  const int upDone = indexOf(list, "_uploadManager_groupStateChanged", upId, "COMPLETED");
  const int downStart = indexOf(list, "_downloadManager_groupStateChanged", downId, "TRANSFERRING");
  const int downFile = indexOf(list, "_downloadManager_fileStateChanged", downId, "COMPLETED");
  const int downDone = indexOf(list, "_downloadManager_groupStateChanged", downId, "COMPLETED");
  // indexOf gives -1 for an event that never came. As this first index must be at least 0 and each
  // later one must be greater than the one before, the chain also proves that all six events were
  // seen.
  EXPECT_LE(0, upStart);
  EXPECT_LT(upStart, upFile);
  EXPECT_LT(upFile, upDone);
  // Holds because the download group was created only after the upload had completed.
  EXPECT_LT(upDone, downStart);
  EXPECT_LT(downStart, downFile);
  EXPECT_LT(downFile, downDone);
  const Json::Value& done = list[downDone]["event"];
  EXPECT_EQ(downId, done["state"]["id"].asString());
  EXPECT_EQ(bucketId, done["bucketId"].asString());
  // Only the state of an upload group has "marked"; a download group's state does not carry the
  // member at all.
  EXPECT_FALSE(done["state"].isMember("marked"));
  EXPECT_TRUE(list[upDone]["event"]["state"]["marked"].asBool());
  EXPECT_EQ(fileId, list[downFile]["event"]["fileId"].asString());
  EXPECT_EQ(Json::UInt64(bytes.size()), list[downFile]["event"]["state"]["bytesTransfered"].asUInt64());
  ASSERT_EQ(1u, platform.script.openedFolders.size());
  // Position 0 means that the opened path begins with this folder, so a trailing slash is
  // accepted.
  EXPECT_EQ(0u, platform.script.openedFolders[0].find(chosen + "/_"));
  // The token went through both createGroup calls and must not show up in the application's log.
  EXPECT_EQ(std::string::npos, log.text().find(token));
}

}  // namespace
}  // namespace brivane
