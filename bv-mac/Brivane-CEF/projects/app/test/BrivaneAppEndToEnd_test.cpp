// The application as a whole: the real programs, headless chromium, the
// render helper and the service emulator serving the fixture web
// application on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <json/json.h>

#include "app/test/AppRunner.h"
#include "bv-emulator/ServiceEmulator.h"
#include "XvfbDisplay.h"
#include "bv-test-support/ChildProcess.h"
#include "bv-test-support/RefusingPort.h"
#include "bv-test-support/TempDir.h"
#include "testing/AppTestSupport.h"

namespace brivane {
namespace app_test {
namespace {

class AppEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = emu_.start();
    base_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
  }

  AppRunner& app(const std::string& baseUrl = "") {
    if (!app_) app_.reset(new AppRunner(dir_.path(), baseUrl.empty() ? base_ : baseUrl));
    return *app_;
  }

  void scenario(const Json::Value& s) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    emu_.setFixtureScenario(Json::writeString(b, s));
  }

  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const bv_emulator::LoggedRequest& r : emu_.requests()) {
      if (r.route == "fixture.report") out.push_back(r.body);
    }
    return out;
  }
  int count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& r : reports()) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  bool waitForReport(const std::string& prefix, int timeoutMs = 30000) const {
    return waitUntil([&] { return count(prefix) > 0; }, timeoutMs);
  }
  std::string allReports() const {
    std::string all;
    for (const std::string& r : reports()) all += r + "\n";
    return all;
  }
  std::string file(const std::string& name, const std::string& content) {
    std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string diagnostics() {
    if (!app_) return "\nreports:\n" + allReports();
    return "\nreports:\n" + allReports() + "log:\n" + app_->log() + app_->output() + "browser log (end):\n" +
           app_->browserLogTail();
  }

  bv_test_support::TempDir dir_{"bv-app-e2e"};
  bv_emulator::ServiceEmulator emu_;
  uint16_t port_ = 0;
  std::string base_;
  std::unique_ptr<AppRunner> app_;
};

TEST_F(AppEndToEndTest, StartsShowsTheApplicationWithTheSixBridgesAndQuitsOnSigterm) {
  app().start();
  ASSERT_TRUE(waitForReport("ready")) << diagnostics();
  EXPECT_EQ(1, count(
                   "bridges addressBookSearchManagerBridge_IPC,downloadManagerBridge_IPC,eventNotificationBridge_IPC,"
                   "fileHandleChooserBridge_IPC,nativeAppBridge_IPC,uploadManagerBridge_IPC"))
      << diagnostics();
  EXPECT_TRUE(app().waitForLog("onStartup called! App loaded")) << diagnostics();
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
  std::string log = app().log();
  EXPECT_NE(std::string::npos, log.find("OnBeforeClose: Shutting down!"));
  EXPECT_NE(std::string::npos, log.find("******************* Exiting Brivane *******************"));
}

TEST_F(AppEndToEndTest, FilesHandedOverBeforeThePageIsReadyArriveOnce) {
  Json::Value s;
  s["readyTimes"] = 2;
  s["autoTransfer"] = false;
  scenario(s);
  std::string a = file("a.txt", "aaa"), b = file("b.txt", "bbbb");
  app().start({"--send", a, b, dir_.file("missing.txt")});
  ASSERT_TRUE(waitUntil([&] { return count("ready") == 2; }, 30000)) << diagnostics();
  ASSERT_TRUE(waitForReport("dropped")) << diagnostics();
  EXPECT_TRUE(waitForReport("navigate /message/new")) << diagnostics();
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
  EXPECT_EQ(1, count("dropped 2 complete=false defer=true")) << diagnostics();
  EXPECT_EQ(1, count("dropped")) << diagnostics();
  EXPECT_EQ(1, count("navigate /message/new")) << diagnostics();
}

TEST_F(AppEndToEndTest, TheMainFrameStaysOnTheApplicationsSite) {
  const std::string p = std::to_string(port_);
  const std::vector<std::string> blocked = {
      "http://127.0.0.1.evil.invalid:" + p + "/app",  // look-alike host
      "http://127.0.0.1:" + p + "@evil.invalid/app",  // user info naming the host
      "http://someone@127.0.0.1:" + p + "/app",       // user info on the right host
      "https://127.0.0.1:" + p + "/app",              // another scheme
      "http://127.0.0.1:1/app",                       // another port
  };  // (chromium itself refuses file URLs from a web page)
  Json::Value s;
  s["autoTransfer"] = false;
  for (const std::string& url : blocked) s["navigate"].append(url);
  // Last: the same site outside the application, allowed with a warning;
  // the page there may not use the bridges.
  s["navigate"].append(base_ + "fixture/probe?from=samesite");
  scenario(s);
  app().start();
  auto blockedLines = [](const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("Navigation blocked."); at != std::string::npos; at = log.find("Navigation blocked.", at + 1))
      ++n;
    return n;
  };
  // The page goes on to the next address only once this one was refused.
  for (size_t i = 0; i < blocked.size(); ++i) {
    ASSERT_TRUE(waitUntil([&] { return blockedLines(app().log()) > i; }, 30000)) << blocked[i] << diagnostics();
    s["navigateStep"] = static_cast<Json::UInt>(i + 1);
    scenario(s);
  }
  ASSERT_TRUE(waitForReport("probe samesite")) << diagnostics();
  EXPECT_EQ(1, count("probe samesite failed -1")) << diagnostics();
  std::string log = app().log();
  for (const std::string& url : blocked) {
    std::string shown = url.find('@') == std::string::npos ? url : std::string();
    if (!shown.empty()) {
      EXPECT_NE(std::string::npos, log.find("navigate to URL: " + shown + ". Navigation blocked.")) << url << log;
    }
  }
  // Both URLs with user info are blocked too, and their user info is not logged.
  EXPECT_EQ(blocked.size(), blockedLines(log)) << log;
  EXPECT_EQ(std::string::npos, log.find("someone@")) << log;
  EXPECT_NE(std::string::npos, log.find("fixture/probe?from=***. Navigation allowed, since it's in the same domain."))
      << log;
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
}

TEST_F(AppEndToEndTest, FramesOfOtherOriginsAndPopupsGetNoBridgeAnswers) {
  Json::Value s;
  s["autoTransfer"] = false;
  s["probes"] = "http://localhost:" + std::to_string(port_);
  scenario(s);
  app().start({"--disable-popup-blocking"});
  ASSERT_TRUE(waitForReport("probe iframe")) << diagnostics();
  ASSERT_TRUE(waitForReport("probe popup")) << diagnostics();
  // Either the functions are not there at all or their queries fail.
  EXPECT_EQ(1, count("probe iframe failed -1") + count("probe iframe no-bridge")) << diagnostics();
  EXPECT_EQ(1, count("probe popup failed -1") + count("probe popup no-bridge")) << diagnostics();
  EXPECT_EQ(0, count("probe iframe answered") + count("probe popup answered")) << diagnostics();
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
}

TEST_F(AppEndToEndTest, PromptAndBeforeUnloadDoNotHoldTheApplication) {
  Json::Value s;
  s["autoTransfer"] = false;
  s["prompt"] = true;
  s["beforeunload"] = true;
  scenario(s);
  app().start();
  ASSERT_TRUE(waitForReport("prompt ")) << diagnostics();
  EXPECT_EQ(1, count("prompt null")) << diagnostics();
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
}

TEST_F(AppEndToEndTest, ThePageAskingToQuitEndsTheApplication) {
  Json::Value s;
  s["autoTransfer"] = false;
  s["exit"] = true;
  scenario(s);
  app().start();
  EXPECT_EQ(0, app().waitForExit()) << diagnostics();
  EXPECT_NE(std::string::npos, app().log().find("onShutdown: Shutdown was initiated by the app!"));
}

TEST_F(AppEndToEndTest, AnApplicationThatCannotLoadShowsTheErrorPage) {
  bv_test_support::RefusingPort refusing;
  app("http://127.0.0.1:" + std::to_string(refusing.port()) + "/").start();
  ASSERT_TRUE(app().waitForLog("Failed to load web app!")) << diagnostics();
  EXPECT_TRUE(app().waitForLog("Resources/error.html")) << diagnostics();
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
}

TEST_F(AppEndToEndTest, AKilledHelperIsReportedAndTheApplicationStillCloses) {
  Json::Value s;
  s["autoTransfer"] = false;
  scenario(s);
  app().start();
  ASSERT_TRUE(waitForReport("ready")) << diagnostics();
  pid_t helper = app().helperPid();
  ASSERT_GT(helper, 0);
  kill(helper, SIGKILL);
  EXPECT_TRUE(app().waitForLog("OnRenderProcessTerminated")) << diagnostics();
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
}

TEST_F(AppEndToEndTest, QuitBeforeTheBrowserExistsEndsTheApplication) {
  // The signal arrives while the browser is still being made.
  app().start();
  ASSERT_TRUE(app().waitForLog("Starting Brivane", 20000)) << diagnostics();
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
}

TEST_F(AppEndToEndTest, ABrowserThatCannotStartEndsTheApplicationWithAMessage) {
  // The browser's profile folder cannot be made where a file stands.
  std::filesystem::create_directories(app().dataDir());
  std::ofstream(app().dataDir() + "Cache") << "not a folder";
  app().start();
  EXPECT_EQ(2, app().waitForExit()) << diagnostics();
  EXPECT_NE(std::string::npos, app().output().find("brivane: the embedded browser could not be started"))
      << app().output();
  EXPECT_NE(std::string::npos, app().log().find("Failed to initialize CEF"));
  EXPECT_EQ(std::string::npos, app().log().find("Exiting Brivane"));
}

TEST_F(AppEndToEndTest, ATransferDatabaseThatCannotBeOpenedIsToldAndTheApplicationQuits) {
  // Root can write anywhere, so the database file is made a folder instead.
  std::filesystem::create_directories(app().dataDir() + "bv_transfers_v6.db");
  app().start();
  ASSERT_TRUE(app().waitForLog("Start-up failed: ")) << diagnostics();
  EXPECT_TRUE(app().waitForLog("Resources/error.html#startup")) << diagnostics();
  EXPECT_EQ(1, app().stop(SIGTERM)) << diagnostics();
  EXPECT_NE(std::string::npos, app().output().find("brivane: ")) << app().output();
}

TEST_F(AppEndToEndTest, AnUploadAndADownloadRunThroughThePage) {
  std::string content;
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
  std::string source = file("payload.bin", content);
  app().start({"--send", source});
  ASSERT_TRUE(waitForReport("upload-created", 30000)) << diagnostics();
  ASSERT_TRUE(waitForReport("upload-group COMPLETED", 60000)) << diagnostics();
  ASSERT_TRUE(waitForReport("download-group COMPLETED", 60000)) << diagnostics();
  EXPECT_GT(count("upload-file COMPLETED"), 0) << diagnostics();
  EXPECT_GT(count("download-file COMPLETED"), 0) << diagnostics();
  bool found = false;
  for (auto& e : std::filesystem::recursive_directory_iterator(app().home() + "/Downloads")) {
    if (e.path().filename() == "payload.bin") {
      std::ifstream in(e.path(), std::ios::binary);
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content, got);
      found = true;
    }
  }
  EXPECT_TRUE(found) << diagnostics();
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
}

TEST_F(AppEndToEndTest, SigtermDuringATransferClosesCleanlyAndTheTransferResumesOnTheNextStart) {
  std::string content(3 * 1024 * 1024, 'x');
  for (size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>('a' + (i / 4096) % 26);
  std::string source = file("slow.bin", content);
  Json::Value s;
  s["uploadThrottle"] = 256 * 1024;  // about 12 s for the whole file
  s["autoTransfer"] = true;
  scenario(s);
  app().start({"--send", source});
  // The group transfers as soon as its files are queued, but only the page's
  // mark, which comes after, says that no more files will come: a group
  // quit before it is restored unmarked and rightly waits for more files.
  ASSERT_TRUE(waitForReport("upload-group TRANSFERRING", 30000)) << diagnostics();
  ASSERT_TRUE(waitForReport("upload-marked ", 30000)) << diagnostics();
  std::string created;
  for (const std::string& r : reports()) {
    if (r.rfind("upload-created ", 0) == 0) created = r;
  }
  const std::string bucketId = created.substr(created.rfind(' ') + 1);
  ASSERT_FALSE(bucketId.empty()) << diagnostics();
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
  EXPECT_EQ(0, count("upload-group COMPLETED")) << diagnostics();

  // The next start restores the group and finishes it without the page's help.
  Json::Value plain;
  plain["autoTransfer"] = false;
  scenario(plain);
  app().start();
  ASSERT_TRUE(waitForReport("upload-group COMPLETED " + bucketId, 60000)) << diagnostics();
  std::optional<bv_emulator::BucketInfo> bucket = emu_.bucket(bucketId);
  ASSERT_TRUE(bucket && bucket->fileIds.size() == 1u);
  std::optional<bv_emulator::FileInfo> stored = emu_.file(bucketId, bucket->fileIds[0]);
  ASSERT_TRUE(stored.has_value());
  std::string puts;
  for (const bv_emulator::LoggedRequest& r : emu_.requests()) {
    if (r.route == "storage.put" || r.route == "file.status") {
      puts += r.route + " " + std::to_string(r.status) + " " + std::to_string(r.bodyBytes) + " " + r.body + "\n";
    }
  }
  EXPECT_EQ(content.size(), stored->size) << puts;
  EXPECT_EQ(content, bv_test_support::readFile(stored->contentPath)) << puts << stored->contentPath;
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
}

// A private session bus for the single-instance tests.
class SessionBus {
 public:
  explicit SessionBus(const std::string& dir) : m_out(dir + "/bus.txt") {
    m_pid = bv_test_support::spawnProcess({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                          m_out, true);
    waitUntil([&] { return address().find('\n') != std::string::npos; }, 10000);
  }
  ~SessionBus() { bv_test_support::stopProcess(m_pid); }
  std::string address() const {
    std::ifstream in(m_out);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all;
  }
  std::string env() const {
    std::string a = address();
    return "DBUS_SESSION_BUS_ADDRESS=" + a.substr(0, a.find('\n'));
  }

 private:
  std::string m_out;
  pid_t m_pid;
};

TEST_F(AppEndToEndTest, ALaterStartHandsItsFilesToTheRunningApplication) {
  Json::Value s;
  s["autoTransfer"] = false;
  scenario(s);
  SessionBus bus(dir_.path());
  ASSERT_NE(std::string::npos, bus.address().find("unix:")) << bus.address();
  app().start({}, false, {bus.env()});
  ASSERT_TRUE(waitForReport("ready")) << diagnostics();
  std::string a = file("shared.txt", "shared");
  EXPECT_EQ(0, app().runOnce({"--share", a}, {bus.env()})) << diagnostics();
  ASSERT_TRUE(waitForReport("dropped")) << diagnostics();
  EXPECT_EQ(1, count("dropped 1 complete=true defer=true")) << diagnostics();
  EXPECT_TRUE(waitForReport("navigate /share/new")) << diagnostics();
  EXPECT_TRUE(app().running());
  // The application's "quit" action, as a desktop shell activates it.
  if (access("/usr/bin/gdbus", X_OK) == 0) {
    std::string address = bus.address();
    address = address.substr(0, address.find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    int rc = bv_test_support::runProcess({"/usr/bin/gdbus", "call", "--session", "--dest", "com.brivane.Brivane",
                                          "--object-path", "/com/brivane/Brivane", "--method",
                                          "org.gtk.Actions.Activate", "quit", "[]", "{}"});
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, app().waitForExit()) << diagnostics();
  } else {
    EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
  }
}

// The one windowed run: a window appears on a private X server, the page
// loads in it, and the application quits on SIGTERM.
TEST_F(AppEndToEndTest, HeadfulUnderXvfbShowsTheWindowAndQuitsOnSigterm) {
  // The display sets these for this process; later tests get them back.
  std::vector<std::unique_ptr<testing_support::ScopedEnv>> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "GTK_USE_PORTAL", "NO_AT_BRIDGE",
                           "GSETTINGS_BACKEND", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    saved.emplace_back(new testing_support::ScopedEnv(name, getenv(name)));
  }
  std::unique_ptr<brivane::testing::XvfbDisplay> display;
  try {
    display.reset(new brivane::testing::XvfbDisplay());
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  Json::Value s;
  s["autoTransfer"] = false;
  scenario(s);
  // The window goes where the settings file says.
  std::filesystem::create_directories(app().dataDir());
  std::ofstream(app().dataDir() + "bv_settings.json")
      << R"({"window": {"top": 90, "left": 120, "width": 900, "height": 700, "maximized": false}})";
  app().start({}, true, {"DISPLAY=" + display->display()});
  ASSERT_TRUE(waitForReport("ready")) << diagnostics();
  std::string tree = dir_.file("windows.txt");
  bool shown = waitUntil(
      [&] {
        bv_test_support::runProcess({"/usr/bin/xwininfo", "-root", "-tree", "-display", display->display()}, tree);
        return bv_test_support::readFile(tree).find("Brivane fixture") != std::string::npos;
      },
      20000);
  EXPECT_TRUE(shown) << bv_test_support::readFile(tree);
  std::string windows = bv_test_support::readFile(tree);
  size_t at = windows.find("Brivane fixture");
  std::string line = at == std::string::npos ? std::string() : windows.substr(at, windows.find('\n', at) - at);
  EXPECT_NE(std::string::npos, line.find("+120+90")) << line;
  EXPECT_EQ(0, app().stop(SIGTERM)) << diagnostics();
}

}  // namespace
}  // namespace app_test
}  // namespace brivane
