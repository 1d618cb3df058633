#ifndef BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_BASE_H_
#define BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_BASE_H_

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include <json/value.h>

#include "bridges/messages/IMessageHandler.h"
#include "include/cef_browser.h"
#include "include/cef_values.h"

namespace brivane {
namespace messages {

// Reference counting and a table from message name to method. Also runs
// page calls: pageCall is the text "<function>(<json>);".
class CMessageHandlerBase : public IMessageHandler {
 public:
  using Method = std::function<void(CefRefPtr<CefListValue> arguments)>;

  CMessageHandlerBase();
  ~CMessageHandlerBase() override;
  CMessageHandlerBase(const CMessageHandlerBase&) = delete;
  CMessageHandlerBase& operator=(const CMessageHandlerBase&) = delete;

  void AddRef() const override;
  bool Release() const override;
  bool HasOneRef() const override;

  bool onProcessMessageReceived(CefRefPtr<CefProcessMessage> message) override;
  void setContext(const HandlerContext& context) override;
  void detach() override;

  // function + "(" + the compact text of argument without its final line
  // feed + ");".
  static std::string pageCall(const std::string& function, const Json::Value& argument);

 protected:
  void registerMethod(const std::string& name, Method method);
  // The page rule of runInPage, from the context. UI thread.
  void setPageRule(const HandlerContext& context);
  // Runs script in browser's main frame, with the frame's URL as script
  // URL; nothing when there is no browser or main frame, or when the page
  // rule refuses the frame's URL. UI thread.
  void runInPage(const CefRefPtr<CefBrowser>& browser, const std::string& script) const;

 private:
  mutable std::atomic<int> m_refCount;
  std::map<std::string, Method> m_methods;
  std::function<bool(const std::string& url)> m_pageMayUseBridges;  // UI thread only
};

}  // namespace messages
}  // namespace brivane

#endif  // BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_BASE_H_
