#include "bridge/CQueryHandlerBase.h"

#include <exception>
#include <utility>

#include "bridge/QueryLogRedactor.h"
#include "json/JsonText.h"
#include "log/AppLog.h"
#include "log/SecretMasker.h"

namespace brivane {

namespace {
const int kQueryFailureCode = -1;
}  // namespace

CQueryHandlerBase::CQueryHandlerBase() {
  registerMethod("supportedMethods", &CQueryHandlerBase::supportedMethods);
}

CQueryHandlerBase::~CQueryHandlerBase() = default;

void CQueryHandlerBase::registerMethod(const std::string& name, Method method) {
  m_methods[name] = std::move(method);
}

void CQueryHandlerBase::setContext(const HandlerContext&) {}

Poco::Any CQueryHandlerBase::getInterface(int) { return Poco::Any(); }

bool CQueryHandlerBase::OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t,
                                const CefString& request, bool, CefRefPtr<Callback> callback) {
  if (!callback) return false;
  try {
    const std::string text = request.ToString();
    Json::Value json;
    if (!jsonFromStringWithComments(text, json)) {
      // Unparsed text cannot be told apart into secrets and the rest.
      BRIVANE_LOG_INFO("Received query: (not JSON, " << text.size() << " bytes)");
      BRIVANE_LOG_ERROR("Failed to parse JSON!");
      callback->Failure(kQueryFailureCode, "Failed to parse JSON");
      return true;
    }
    BRIVANE_LOG_INFO("Received query: " << redactRequestForLog(json));

    const Json::Value* method = json.isObject() ? json.find("method", "method" + 6) : nullptr;
    if (method == nullptr || !method->isString()) {
      BRIVANE_LOG_ERROR("Key 'method' not found in input json");
      callback->Failure(kQueryFailureCode, "Key 'method' not found in input json!");
      return true;
    }
    const std::string name = method->asString();
    const auto entry = m_methods.find(name);
    if (entry == m_methods.end()) {
      BRIVANE_LOG_ERROR("Handler for method " << name << " is not registered!");
      return false;  // The router fails the query itself.
    }
    if (!entry->second) {
      BRIVANE_LOG_ERROR("Handler for method " << name << " is NULL!");
      return false;
    }
    const Json::Value* params = json.find("parameters", "parameters" + 10);
    const Json::Value reply = entry->second(params != nullptr ? *params : Json::Value());
    callback->Success(jsonToString(reply));
  } catch (const std::exception& e) {
    // A method's text may quote what it was given.
    const std::string what = e.what();
    BRIVANE_LOG_ERROR("Exception when executing query: " << bv_transfers::maskSecrets(what));
    callback->Failure(kQueryFailureCode, "Exception caught when executing query handler: " + what);
  } catch (...) {
    BRIVANE_LOG_ERROR("Unknown exception caught when executing query handler");
    callback->Failure(kQueryFailureCode, "Exception caught when executing query handler");
  }
  return true;
}

Json::Value CQueryHandlerBase::supportedMethods(const Json::Value&) {
  Json::Value names(Json::arrayValue);
  for (const auto& entry : m_methods) names.append(entry.first);
  return names;
}

}  // namespace brivane
