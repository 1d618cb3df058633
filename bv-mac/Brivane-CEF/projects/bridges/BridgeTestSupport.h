/*
 * Lets a test drive a bridge without a browser window or the real system. query() wraps a method
 * and its parameters as a request, calls OnQuery directly and returns what the callback recorded
 * by then. FakePlatform hands out small objects that refer to its one PlatformScript: a test sets
 * answers and failures there beforehand and afterwards reads there what the bridge asked for.
 * FakeBrowser leads to a FakeFrame, which records the scripts run in the page. The script is held
 * by reference, so the FakePlatform must outlive the objects it makes.
 */
#ifndef BRIVANE_BRIDGES_BRIDGE_TEST_SUPPORT_H_
#define BRIVANE_BRIDGES_BRIDGE_TEST_SUPPORT_H_

// Fakes for the bridges' tests: a recording query callback, a browser with
// a recording main frame, and platform objects answered from a script.

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "include/cef_browser.h"
#include "include/cef_request.h"
#include "bridge/IQueryHandler.h"
#include "json/JsonText.h"
#include "platform/IAddressBook.h"
#include "platform/IAlertDialog.h"
#include "platform/IClipboard.h"
#include "platform/IFileChooseDialog.h"
#include "platform/IFilePermissionsRetriever.h"
#include "platform/IFolderChooseDialog.h"
#include "platform/IOsFileExplorer.h"
#include "platform/IUserNotificationHandler.h"
#include "platform/PlatformFactory.h"

namespace brivane {
namespace bridges_test {

// Keeps the text of the last answer but counts them all, so a test can tell a query answered
// twice, or not at all, from one answered once.
class RecordingCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  void Success(const CefString& response) override {
    ++answers;
    success = true;
    text = response.ToString();
  }
  void Failure(int error_code, const CefString& error_message) override {
    ++answers;
    success = false;
    code = error_code;
    text = error_message.ToString();
  }
  int answers = 0;
  bool success = false;
  int code = 0;
  std::string text;
  IMPLEMENT_REFCOUNTING(RecordingCallback);
};

// reply stays null after a failure, so check success first. With handled true and answers 0, the
// bridge took the query but hadn't answered when OnQuery returned.
struct Answer {
  bool handled = false;
  int answers = 0;
  bool success = false;
  int code = 0;
  std::string text;
  Json::Value reply;  // parsed text of a success
};

// A null params leaves the parameters member out, while an empty object sends it as {}. The bridge
// gets null for browser and frame, query id 1 and a non-persistent query. The callback is read
// once, right after OnQuery, so an answer that comes later isn't in the result.
inline Answer query(IQueryHandler& bridge, const std::string& method, const Json::Value& params = Json::Value()) {
  Json::Value request(Json::objectValue);
  request["method"] = method;
  if (!params.isNull()) request["parameters"] = params;
  CefRefPtr<RecordingCallback> callback(new RecordingCallback());
  Answer answer;
  answer.handled = bridge.OnQuery(nullptr, nullptr, 1, CefString(jsonToString(request)), false, callback);
  answer.answers = callback->answers;
  answer.success = callback->success;
  answer.code = callback->code;
  answer.text = callback->text;
  if (answer.success) jsonFromString(answer.text, answer.reply);
  return answer;
}

// Builds parameters inline: object({{"id", 7}}) gives {"id":7}. A name listed twice keeps its last
// value.
inline Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value value(Json::objectValue);
  for (const auto& member : members) value[member.first] = member.second;
  return value;
}

class FakeFrame : public CefFrame {
 public:
  bool IsMain() override { return true; }
  CefString GetURL() override { return CefString(url); }
  // The url parameter hides the member of that name: urls gets the script URL passed in, not the
  // page's. The three lists grow together, so the same index in each belongs to one call.
  void ExecuteJavaScript(const CefString& code, const CefString& url, int line) override {
    scripts.push_back(code.ToString());
    urls.push_back(url.ToString());
    lines.push_back(line);
  }
  bool IsValid() override { return true; }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return 1; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void LoadURL(const CefString&) override {}
  void LoadRequest(CefRefPtr<CefRequest>) override {}
  std::string url = "https://app.example.com/app";  // what the frame holds
  std::vector<std::string> scripts, urls;
  std::vector<int> lines;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

// One main frame and no host: GetFrame returns that frame for whatever identifier, and GetHost
// returns null, so code that needs the host can't be driven with it. IsSame compares addresses,
// since GetIdentifier is 1 for each instance.
class FakeBrowser : public CefBrowser {
 public:
  explicit FakeBrowser(CefRefPtr<CefFrame> frame) : m_frame(frame) {}
  int GetIdentifier() override { return 1; }
  bool IsPopup() override { return false; }
  CefRefPtr<CefFrame> GetMainFrame() override { return m_frame; }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void GoBack() override {}
  void GoForward() override {}
  void Reload() override {}
  void StopLoad() override {}
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return m_frame; }
  size_t GetFrameCount() override { return 1; }
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override { identifiers.assign(1, 1); }
  bool SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override { return false; }
  CefRefPtr<CefFrame> m_frame;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

// What the fake platform objects were asked and answer.
struct PlatformScript {
  // Chooser answers in order: a list of URLs (confirmed) or none (cancelled).
  std::deque<std::unique_ptr<std::vector<std::string>>> chooserAnswers;
  std::function<void()> duringShow;  // runs inside every show, as a nested loop would
  std::vector<std::string> chooserTitles;
  // The flags that start with "no" are read when an object is created and make that create method
  // return null; an object made earlier keeps working.
  bool noDialogs = false;

  std::set<std::string> unreadable;  // paths without the read bit
  std::set<std::string> unwritable;  // paths without the write bit
  std::vector<std::string> alerts;

  bool noExplorer = false;
  // One result for both folders and URLs; a call is recorded even when this makes it fail.
  bool openResult = true;
  std::vector<std::string> openedUrls, openedFolders;

  bool noClipboard = false;
  // Runs before the text is recorded, so copied doesn't hold it yet.
  std::function<void()> duringCopy;
  std::vector<std::string> copied;

  bool noNotifier = false;
  std::vector<IUserNotificationHandler::Notification> notifications;

  bool noAddressBook = false;
  std::list<IAddressBook::ContactInfo> contacts;
  std::vector<std::string> searches;

  void answer(const std::vector<std::string>& urls) {
    chooserAnswers.emplace_back(new std::vector<std::string>(urls));
  }
  void cancel() { chooserAnswers.emplace_back(); }
};

// The virtual base lets setTitle and show here stand in for those that a dialog interface inherits
// from the same base.
class FakeChooserBase : public virtual IFsItemChooseDialog {
 public:
  explicit FakeChooserBase(PlatformScript& script) : m_script(script) {}
  void setTitle(const std::string& title) override { m_title = title; }
  bool show(std::vector<std::string>& urls) override {
    m_script.chooserTitles.push_back(m_title);
    // Runs before an answer is taken, so a show() nested in the hook takes the front one: with A
    // and B queued, the inner gets A and the outer B. The hook runs for the inner show too, so it
    // must stop the recursion itself.
    if (m_script.duringShow) m_script.duringShow();
    if (m_script.chooserAnswers.empty()) return false;
    std::unique_ptr<std::vector<std::string>> answer = std::move(m_script.chooserAnswers.front());
    m_script.chooserAnswers.pop_front();
    // An exhausted queue, a null answer and an empty list all count as cancelled and leave urls
    // untouched; a confirmed answer is appended to what urls already holds.
    if (!answer || answer->empty()) return false;
    urls.insert(urls.end(), answer->begin(), answer->end());
    return true;
  }

 private:
  PlatformScript& m_script;
  std::string m_title;
};

class FakeFileChooser : public IFileChooseDialog, public FakeChooserBase {
 public:
  using FakeChooserBase::FakeChooserBase;
};
class FakeFolderChooser : public IFolderChooseDialog, public FakeChooserBase {
 public:
  using FakeChooserBase::FakeChooserBase;
};

class FakePlatform : public PlatformFactory {
 public:
  PlatformScript script;

  IFileChooseDialog* createFileChooseDialog() override {
    return script.noDialogs ? nullptr : new FakeFileChooser(script);
  }
  IFolderChooseDialog* createFolderChooseDialog() override {
    return script.noDialogs ? nullptr : new FakeFolderChooser(script);
  }
  IFilePermissionsRetriever* createFilePermissionsRetriever() override {
    struct Retriever : IFilePermissionsRetriever {
      explicit Retriever(PlatformScript& s) : script(s) {}
      int getPermissions(const std::string& path) override {
        // The sets list what is denied, so an unlisted path has both bits, even if no such file
        // exists; one listed only in unreadable gives kWritable alone.
        return (script.unreadable.count(path) ? 0 : kReadable) | (script.unwritable.count(path) ? 0 : kWritable);
      }
      PlatformScript& script;
    };
    return new Retriever(script);
  }
  IAlertDialog* createAlertDialog() override {
    struct Alert : IAlertDialog {
      explicit Alert(PlatformScript& s) : script(s) {}
      void show(const std::string& message) override { script.alerts.push_back(message); }
      PlatformScript& script;
    };
    return new Alert(script);
  }
  IOsFileExplorer* createOsFileExplorer() override {
    struct Explorer : IOsFileExplorer {
      explicit Explorer(PlatformScript& s) : script(s) {}
      bool openFolder(const std::string& path) override {
        script.openedFolders.push_back(path);
        return script.openResult;
      }
      bool openURL(const std::string& url) override {
        script.openedUrls.push_back(url);
        return script.openResult;
      }
      PlatformScript& script;
    };
    return script.noExplorer ? nullptr : new Explorer(script);
  }
  IClipboard* createClipboard() override {
    struct Clipboard : IClipboard {
      explicit Clipboard(PlatformScript& s) : script(s) {}
      bool setText(const std::string& text) override {
        if (script.duringCopy) script.duringCopy();
        script.copied.push_back(text);
        return true;
      }
      PlatformScript& script;
    };
    return script.noClipboard ? nullptr : new Clipboard(script);
  }
  IUserNotificationHandler* createUserNotificationHandler() override {
    struct Notifier : IUserNotificationHandler {
      explicit Notifier(PlatformScript& s) : script(s) {}
      void notify(const Notification& n) override { script.notifications.push_back(n); }
      PlatformScript& script;
    };
    return script.noNotifier ? nullptr : new Notifier(script);
  }
  IAddressBook* createAddressBook() override {
    struct Book : IAddressBook {
      explicit Book(PlatformScript& s) : script(s) {}
      // q is recorded but doesn't filter: each search appends the whole contacts list to out.
      void search(const std::string& q, std::list<ContactInfo>& out) override {
        script.searches.push_back(q);
        out.insert(out.end(), script.contacts.begin(), script.contacts.end());
      }
      PlatformScript& script;
    };
    return script.noAddressBook ? nullptr : new Book(script);
  }
};

}  // namespace bridges_test
}  // namespace brivane

#endif  // BRIVANE_BRIDGES_BRIDGE_TEST_SUPPORT_H_
