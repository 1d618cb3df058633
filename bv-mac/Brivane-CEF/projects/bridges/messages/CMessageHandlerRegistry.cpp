/*
 * Keeps the process's single list of message handlers, offers messages to them in turn and takes
 * them down. registerMessageHandlers() fills the list; clear(), which the destructor also runs,
 * detaches the handlers first and drops the references afterwards.
 */
#include "bridges/messages/CMessageHandlerRegistry.h"

#include <memory>

#include "bridges/messages/CMessageHandlerDownloadManager.h"
#include "bridges/messages/CMessageHandlerUploadManager.h"

namespace brivane {
namespace messages {

// The registry's destructor is private, so the default deleter of unique_ptr couldn't call it; the
// class names this struct as a friend instead.
struct RegistryDeleter {
  void operator()(CMessageHandlerRegistry* registry) const { delete registry; }
};

CMessageHandlerRegistry* CMessageHandlerRegistry::getInstance() {
  static const std::unique_ptr<CMessageHandlerRegistry, RegistryDeleter> instance(new CMessageHandlerRegistry());
  return instance.get();
}

CMessageHandlerRegistry::~CMessageHandlerRegistry() { clear(); }

void CMessageHandlerRegistry::addHandler(CefRefPtr<IMessageHandler> handler) {
  // Null is left out here, which lets the loops below call through the entries without a check.
  if (handler) m_handlers.push_back(handler);
}

CMessageHandlerRegistry::Handlers& CMessageHandlerRegistry::getHandlers() { return m_handlers; }

void CMessageHandlerRegistry::clear() {
  // While every handler is still alive: no callback may run in one that
  // is being destroyed.
  for (const CefRefPtr<IMessageHandler>& handler : m_handlers) handler->detach();
  // The references are dropped when this local goes out of scope, so code run by a handler's
  // destruction finds m_handlers already empty.
  Handlers released;
  released.swap(m_handlers);
}

bool CMessageHandlerRegistry::onProcessMessageReceived(CefRefPtr<CefProcessMessage> message) {
  for (const CefRefPtr<IMessageHandler>& handler : m_handlers) {
    if (handler->onProcessMessageReceived(message)) return true;
  }
  return false;
}

void registerMessageHandlers() {
  CMessageHandlerRegistry* registry = CMessageHandlerRegistry::getInstance();
  registry->addHandler(new CMessageHandlerUploadManager());
  registry->addHandler(new CMessageHandlerDownloadManager());
}

}  // namespace messages
}  // namespace brivane
