/*
 * Starts a browser for each test and offers blocking helpers over its asynchronous calls. The
 * helpers wait through WaitFor, which turns the UI loop, so the client's callbacks run while a
 * test sits inside a helper. Open watches what client_ records, Eval is built on Command, and
 * TearDown closes the browsers before it shuts CEF down.
 */
#include "test/browser_fixture.h"

#include <algorithm>

#include "src/browser/browser_process.h"
#include "src/common/bounded_json.h"

#ifndef BV_CEF_TEST_HELPER
#define BV_CEF_TEST_HELPER ""
#endif

namespace bv_cef_test {

void BrowserTest::SetUp() {
  std::vector<std::string> args = {"bv_cef_browser_test", "--disable-gpu"};
  for (auto& a : ExtraArgs()) args.push_back(a);
  // Both vectors are static because argv points into the strings of keep, and these pointers stay
  // valid after SetUp returns. keep is filled before argv is rebuilt, since assigning to it can
  // move the strings.
  static std::vector<std::string> keep;
  keep = args;
  static std::vector<char*> argv;
  argv.clear();
  for (auto& a : keep) argv.push_back(const_cast<char*>(a.c_str()));
  CefMainArgs main_args(static_cast<int>(argv.size()), argv.data());
  CefSettings settings;
  settings.browser_subprocess_path = BV_CEF_TEST_HELPER;
  ASSERT_TRUE(CefInitialize(main_args, settings, App(), nullptr));
  // Reached just when CefInitialize succeeded, as ASSERT_TRUE leaves SetUp otherwise; TearDown
  // then has nothing to shut down.
  initialized_ = true;
  client_ = new RecordingClient;
}

void BrowserTest::TearDown() {
  if (!initialized_) return;
  // Closing needs the running loop and the client's list of browsers, so it comes before the
  // shutdown and before client_ is released.
  CloseAll();
  CefShutdown();
  client_ = nullptr;
}

std::string BrowserTest::Page(const std::string& name, const std::string& html) {
  bv_test_support::writeFile(dir_.file(name), html);
  return "file://" + dir_.file(name);
}

bool BrowserTest::WaitFor(const std::function<bool()>& done, int timeout_ms) {
  bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get();
  return p && p->loop()->RunUntil(done, timeout_ms);
}

CefRefPtr<CefBrowser> BrowserTest::Open(const std::string& url) {
  // Sizes from before the creation, so events of earlier browsers are not mistaken for this one's.
  size_t before = client_->created.size();
  size_t loads = client_->loads.size();
  CefWindowInfo window;
  window.width = 800;
  window.height = 600;
  CefBrowserSettings settings;
  if (!CefBrowserHost::CreateBrowser(window, client_.get(), url, settings, nullptr)) return nullptr;
  if (!WaitFor([&] { return client_->created.size() > before; })) return nullptr;
  CefRefPtr<CefBrowser> browser = client_->created.back();
  // Another browser's load may end after this one: any load since counts.
  if (!WaitFor([&] {
        return std::find(client_->loads.begin() + loads, client_->loads.end(), url) != client_->loads.end();
      }))
    return nullptr;
  return browser;
}

std::string BrowserTest::Command(CefRefPtr<CefBrowser> browser, const std::string& method,
                                 const std::string& params_json) {
  bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get();
  CefRefPtr<bv_cef::BrowserImpl> impl = p ? p->FindBrowser(browser->GetIdentifier()) : nullptr;
  if (!impl) return "";
  Json::Value params;
  if (!bv_cef::ParseBoundedJson(params_json.data(), params_json.size(), params, nullptr)) return "";
  bool done = false;
  std::string out;
  impl->SendCommand(method, params, [&](const Json::Value& result, const std::string& error) {
    // An error ends in the same empty string as an unknown browser or parameters that do not
    // parse.
    out = error.empty() ? bv_cef::WriteJson(result) : "";
    done = true;
  });
  WaitFor([&] { return done; });
  return out;
}

std::string BrowserTest::Eval(CefRefPtr<CefBrowser> browser, const std::string& expression) {
  Json::Value params(Json::objectValue);
  params["expression"] = expression;
  // Asks for the value itself instead of a handle to an object; awaitPromise waits for a promise's
  // result, and userGesture makes the script count as a user action.
  params["returnByValue"] = true;
  params["awaitPromise"] = true;
  params["userGesture"] = true;
  std::string result = Command(browser, "Runtime.evaluate", bv_cef::WriteJson(params));
  Json::Value parsed;
  if (result.empty() || !bv_cef::ParseBoundedJson(result.data(), result.size(), parsed, nullptr)) return "";
  const Json::Value& value = parsed["result"]["value"];
  // Undefined carries no value and would otherwise be written as null, so tests could not tell the
  // two apart.
  if (parsed["result"]["type"].asString() == "undefined") return "undefined";
  return bv_cef::WriteJson(value);
}

void BrowserTest::CloseAll() {
  bv_cef::BrowserProcess* p = bv_cef::BrowserProcess::Get();
  if (!p) return;
  for (auto& b : client_->created) {
    // A browser without a main frame has closed already; the wait below uses the same sign.
    if (b->GetMainFrame()) b->GetHost()->CloseBrowser(true);
  }
  WaitFor([&] {
    for (auto& b : client_->created) {
      if (b->GetMainFrame()) return false;
    }
    return true;
  });
}

}  // namespace bv_cef_test
