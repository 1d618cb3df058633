#ifndef BV_CEF_TEST_BROWSER_FIXTURE_H_
#define BV_CEF_TEST_BROWSER_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bv-test-support/TempDir.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"

namespace bv_cef_test {

// A client that records what the browser tells it; the policies decide
// navigation and dialogs. UI thread.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefRequestHandler,
                        public CefJSDialogHandler,
                        public CefDisplayHandler,
                        public CefDragHandler {
 public:
  struct LoadError {
    int code;
    std::string text;
    std::string url;
    bool main_frame;
  };
  struct Dialog {
    cef_jsdialog_type_t type;
    std::string message;
    std::string default_prompt;
  };

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { created.push_back(browser); }
  bool DoClose(CefRefPtr<CefBrowser> browser) override {
    do_close.push_back(browser->GetIdentifier());
    return false;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { before_close.push_back(browser->GetIdentifier()); }

  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int) override {
    if (frame->IsMain()) loads.push_back(frame->GetURL().ToString());
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, ErrorCode code, const CefString& text,
                   const CefString& url) override {
    errors.push_back({code, text.ToString(), url.ToString(), frame->IsMain()});
  }

  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request, bool) override {
    std::string url = request->GetURL().ToString();
    navigations.push_back(url);
    return refuse && refuse(url);
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override {
    terminated.push_back({browser->GetIdentifier(), status});
  }

  bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString&, JSDialogType type, const CefString& message,
                  const CefString& default_prompt, CefRefPtr<CefJSDialogCallback> callback, bool&) override {
    dialogs.push_back({type, message.ToString(), default_prompt.ToString()});
    if (!answer_dialog) return false;
    bool ok = answer_dialog(type, message.ToString());
    callback->Continue(ok, "typed");
    return true;
  }

  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override { titles.push_back(title.ToString()); }

  bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data, DragOperationsMask) override {
    std::vector<CefString> names;
    data->GetFileNames(names);
    std::vector<std::string> paths;
    for (auto& n : names) paths.push_back(n.ToString());
    drops.push_back(paths);
    return refuse_drops;
  }

  std::vector<CefRefPtr<CefBrowser>> created;
  std::vector<int> do_close;
  std::vector<int> before_close;
  std::vector<std::string> loads;
  std::vector<LoadError> errors;
  std::vector<std::string> navigations;
  std::vector<std::pair<int, TerminationStatus>> terminated;
  std::vector<Dialog> dialogs;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> drops;
  std::function<bool(const std::string&)> refuse;
  std::function<bool(JSDialogType, const std::string&)> answer_dialog;
  bool refuse_drops = false;

  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// One headless browser per test, with fixture pages in a fresh folder.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a page into the folder; returns its file URL.
  std::string Page(const std::string& name, const std::string& html);
  // Turns the UI loop until done() or the time is up.
  bool WaitFor(const std::function<bool()>& done, int timeout_ms = 20000);
  // Creates a browser at url and waits until its first page has loaded.
  CefRefPtr<CefBrowser> Open(const std::string& url);
  // The value of a page expression, as compact JSON ("" on failure).
  std::string Eval(CefRefPtr<CefBrowser> browser, const std::string& expression);
  // A raw DevTools command on the browser's session; the result as JSON.
  std::string Command(CefRefPtr<CefBrowser> browser, const std::string& method, const std::string& params_json);
  // Closes every browser and waits for the browser to end.
  void CloseAll();

  virtual CefRefPtr<CefApp> App() { return nullptr; }
  virtual std::vector<std::string> ExtraArgs() { return {"--headless=new"}; }

  bv_test_support::TempDir dir_{"bv-cef"};
  CefRefPtr<RecordingClient> client_;
  bool initialized_ = false;
};

}  // namespace bv_cef_test

#endif  // BV_CEF_TEST_BROWSER_FIXTURE_H_
