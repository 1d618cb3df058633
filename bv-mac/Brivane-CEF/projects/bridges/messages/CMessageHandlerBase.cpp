/*
 * Dispatches CEF process messages to functions registered by name, and sends results back by
 * running JavaScript in the browser's main frame. registerMethod fills the map that
 * onProcessMessageReceived searches, while pageCall builds the script text that runInPage can
 * execute. The object counts its own references and deletes itself with the last one.
 */
#include "bridges/messages/CMessageHandlerBase.h"

#include <utility>

#include "json/JsonText.h"

namespace brivane {
namespace messages {

CMessageHandlerBase::CMessageHandlerBase() : m_refCount(0) {}

CMessageHandlerBase::~CMessageHandlerBase() = default;

void CMessageHandlerBase::AddRef() const { m_refCount.fetch_add(1, std::memory_order_relaxed); }

bool CMessageHandlerBase::Release() const {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes other threads' earlier writes visible before the delete.
  if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  delete this;
  return true;
}

bool CMessageHandlerBase::HasOneRef() const { return m_refCount.load(std::memory_order_acquire) == 1; }

bool CMessageHandlerBase::onProcessMessageReceived(CefRefPtr<CefProcessMessage> message) {
  if (!message) return false;
  const auto entry = m_methods.find(message->GetName().ToString());
  // False tells the caller that the message was not handled here; a name registered with an empty
  // function counts as unknown.
  if (entry == m_methods.end() || !entry->second) return false;
  entry->second(message->GetArgumentList());
  return true;
}

void CMessageHandlerBase::setContext(const HandlerContext&) {}

void CMessageHandlerBase::detach() {}

void CMessageHandlerBase::registerMethod(const std::string& name, Method method) {
  m_methods[name] = std::move(method);
}

std::string CMessageHandlerBase::pageCall(const std::string& function, const Json::Value& argument) {
  std::string json = jsonToString(argument);
  // One trailing newline is dropped, so function f with argument 1 gives f(1); on a single line.
  if (!json.empty() && json.back() == '\n') json.pop_back();
  return function + "(" + json + ");";
}

void CMessageHandlerBase::setPageRule(const HandlerContext& context) {
  m_pageMayUseBridges = context.pageMayUseBridges;
}

void CMessageHandlerBase::runInPage(const CefRefPtr<CefBrowser>& browser, const std::string& script) const {
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return;
  // The main frame may hold a page that is refused the bridges by now.
  const CefString url = frame->GetURL();
  if (m_pageMayUseBridges && !m_pageMayUseBridges(url.ToString())) return;
  frame->ExecuteJavaScript(script, url, 0);
}

}  // namespace messages
}  // namespace brivane
