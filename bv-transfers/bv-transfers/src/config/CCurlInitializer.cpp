#include "config/CCurlInitializer.h"

#include <atomic>

#include <curl/curl.h>

#include "bv-transfers/CSingletonImpl.h"
#include "log/LogLine.h"

BV_INSTANTIATE_SINGLETON(bv_transfers::CCurlInitializer);

namespace bv_transfers {

namespace {
std::atomic<CCurlInitializer::GlobalInit> g_globalInit{nullptr};
}  // namespace

void CCurlInitializer::setGlobalInitForTesting(GlobalInit init) { g_globalInit.store(init); }

CCurlInitializer::CCurlInitializer() : m_initialized(false), m_initCalls(0) {}

CCurlInitializer::~CCurlInitializer() {
  if (m_initialized) curl_global_cleanup();
}

bool CCurlInitializer::initialize() {
  CURLcode code = CURLE_OK;
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    if (m_initialized) return true;
    ++m_initCalls;
    const GlobalInit init = g_globalInit.load();
    code = init ? static_cast<CURLcode>(init(CURL_GLOBAL_ALL)) : curl_global_init(CURL_GLOBAL_ALL);
    m_initialized = code == CURLE_OK;
    if (m_initialized) return true;
  }
  // Logged without m_mtx: the log is the innermost lock.
  BV_LOG_ERROR("Libcurl initialization failure, libcurl error code" << static_cast<int>(code));
  return false;
}

int CCurlInitializer::globalInitCalls() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return m_initCalls;
}

}  // namespace bv_transfers
