#ifndef BRIVANE_BRIDGE_CQUERY_HANDLER_BASE_H_
#define BRIVANE_BRIDGE_CQUERY_HANDLER_BASE_H_

#include <functional>
#include <map>
#include <string>

#include <json/value.h>

#include "bridge/IQueryHandler.h"

namespace brivane {

// Common base of the bridges: a table from method name to method, and the
// dispatch of one query to it. Every query is answered once, synchronously,
// before OnQuery returns; failures reach the page with code -1. Runs on the
// UI thread only; no locks.
//
// A bridge registers its methods in its constructor:
//   registerMethod("getConfiguration", &CQueryHandlerUploadManager::getConfiguration);
class CQueryHandlerBase : public IQueryHandler {
 public:
  // Takes the request's "parameters" (null when absent) and returns the
  // reply. Only exceptions make the page's failure callback run.
  using Method = std::function<Json::Value(const Json::Value& params)>;

  CQueryHandlerBase();
  ~CQueryHandlerBase() override;
  CQueryHandlerBase(const CQueryHandlerBase&) = delete;
  CQueryHandlerBase& operator=(const CQueryHandlerBase&) = delete;

  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t queryId,
               const CefString& request, bool persistent,
               CefRefPtr<Callback> callback) override;

  void setContext(const HandlerContext& context) override;
  Poco::Any getInterface(int id) override;

 protected:
  // Inserts or replaces the entry for name. An empty method is kept in the
  // table and refused at dispatch.
  void registerMethod(const std::string& name, Method method);

  // For a member function of the derived bridge; null is allowed.
  template <class Bridge>
  void registerMethod(const std::string& name, Json::Value (Bridge::*method)(const Json::Value&)) {
    if (method == nullptr) {
      registerMethod(name, Method());
      return;
    }
    Bridge* self = static_cast<Bridge*>(this);
    registerMethod(name, [self, method](const Json::Value& params) { return (self->*method)(params); });
  }

 private:
  // The names in the table, in its (byte-wise) order, itself included.
  Json::Value supportedMethods(const Json::Value& params);

  std::map<std::string, Method> m_methods;
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_CQUERY_HANDLER_BASE_H_
