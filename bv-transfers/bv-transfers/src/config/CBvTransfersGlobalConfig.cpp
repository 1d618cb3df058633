/*
 * Keeps one process-wide set of settings, created on first use, and answers a few questions that
 * depend on them. g_creationMtx covers only the creation; m_mtx covers the settings, which are
 * handed out as copies, so a change reaches a caller only when it asks again. Slow or logging
 * work, such as the proxy look-up and creating the folder, runs after m_mtx is released.
 */
#include "bv-transfers/CBvTransfersGlobalConfig.h"

#include <cstring>
#include <new>

#include <Poco/File.h>

#include "CVersionInfo.h"
#include "bvt-core/string_convert.h"
#include "config/CProxyConfigurationRetriever.h"
#include "config/CUserAgentGenerator.h"

namespace bv_transfers {

namespace {
// The service's base URL.
const char kDefaultRestEndPointUrl[] = "https://api.brivane.com";

const long kDefaultInactivityTimeoutMs = 60000;

Poco::FastMutex g_creationMtx;  // Guards the creation of m_instancePtr.
}  // namespace

std::unique_ptr<CBvTransfersGlobalConfig> CBvTransfersGlobalConfig::m_instancePtr;

CBvTransfersGlobalConfig* CBvTransfersGlobalConfig::getInstance() {
  Poco::FastMutex::ScopedLock lock(g_creationMtx);
  // With nothrow a failed allocation gives null instead of an exception, so callers must check the
  // result; the next call tries again.
  if (!m_instancePtr) m_instancePtr.reset(new (std::nothrow) CBvTransfersGlobalConfig());
  return m_instancePtr.get();
}

CBvTransfersGlobalConfig::CBvTransfersGlobalConfig()
    : m_mtx(new Poco::FastMutex),
      m_restEndPointUrl(kDefaultRestEndPointUrl),
      m_inactivityTimeoutMs(kDefaultInactivityTimeoutMs) {
  // Through getInstance this runs with g_creationMtx held, and a FastMutex is not guaranteed to be
  // recursive, so nothing called here may call getInstance.
  CUserAgentGenerator::generate(m_userAgent);
}

CBvTransfersGlobalConfig::~CBvTransfersGlobalConfig() = default;

void CBvTransfersGlobalConfig::setAppFilesPath(const std::wstring& path) {
  Poco::FastMutex::ScopedLock lock(*m_mtx);
  m_appFilesPath = path;
}

void CBvTransfersGlobalConfig::setRestEndPointUrl(const std::string& url) {
  // An empty URL keeps the current one. setAppFilesPath and setExtraCaFile do accept an empty
  // string, which clears their setting.
  if (url.empty()) return;
  Poco::FastMutex::ScopedLock lock(*m_mtx);
  m_restEndPointUrl = url;
}

void CBvTransfersGlobalConfig::setUserAgent(const std::string& userAgent) {
  if (userAgent.empty()) return;
  Poco::FastMutex::ScopedLock lock(*m_mtx);
  m_userAgent = userAgent;
}

std::wstring CBvTransfersGlobalConfig::getAppFilesPath() {
  Poco::FastMutex::ScopedLock lock(*m_mtx);
  return m_appFilesPath;
}

std::string CBvTransfersGlobalConfig::getRestEndPointUrl() {
  Poco::FastMutex::ScopedLock lock(*m_mtx);
  return m_restEndPointUrl;
}

std::string CBvTransfersGlobalConfig::getUserAgent() {
  Poco::FastMutex::ScopedLock lock(*m_mtx);
  return m_userAgent;
}

void CBvTransfersGlobalConfig::setExtraCaFile(const std::string& path) {
  Poco::FastMutex::ScopedLock lock(*m_mtx);
  m_extraCaFile = path;
}

std::string CBvTransfersGlobalConfig::getExtraCaFile() {
  Poco::FastMutex::ScopedLock lock(*m_mtx);
  return m_extraCaFile;
}

void CBvTransfersGlobalConfig::setNetworkInactivityTimeoutMs(long timeoutMs) {
  if (timeoutMs < 1) return;
  Poco::FastMutex::ScopedLock lock(*m_mtx);
  m_inactivityTimeoutMs = timeoutMs;
}

long CBvTransfersGlobalConfig::getNetworkInactivityTimeoutMs() {
  Poco::FastMutex::ScopedLock lock(*m_mtx);
  return m_inactivityTimeoutMs;
}

// On entry size is the buffer's capacity, on return the text length without the terminator, also
// on failure. A text of 4 characters needs capacity 5: with 4 the call returns false and sets size
// to 4, so retry with size + 1.
bool CBvTransfersGlobalConfig::getOsVersionString(char* buffer, int& size) {
  std::string text;
  if (CVersionInfo* info = CVersionInfo::getInstance()) info->getOsVersionShort(text);
  const int capacity = size;
  size = static_cast<int>(text.size());
  // The negative check must come first, because the cast would turn -1 into a huge capacity.
  if (buffer == nullptr || capacity < 0 ||
      static_cast<std::string::size_type>(capacity) < text.size() + 1) {
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

bool CBvTransfersGlobalConfig::getProxyConfig(ProxyConfig& config) {
  // The look-up logs, and the log's first line takes m_mtx to find its
  // folder: copy what is needed and release m_mtx before asking libproxy.
  CProxyConfigurationRetriever* retriever = nullptr;
  std::string endPoint;
  {
    Poco::FastMutex::ScopedLock lock(*m_mtx);
    // Created on the first call and kept, so the raw pointer stays valid after the lock is
    // released.
    if (!m_proxyRetriever) m_proxyRetriever.reset(new CProxyConfigurationRetriever);
    retriever = m_proxyRetriever.get();
    endPoint = m_restEndPointUrl;
  }
  const Poco::URI target(endPoint);
  return retriever->retrieve(target, config);
}

// Leaves path as the caller set it when there is no configuration or no folder is set. Otherwise
// path receives the folder in UTF-8, created with its parents if needed.
void getAppFilesPathHelper(std::string& path) {
  CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
  if (!config) return;
  const std::wstring wide = config->getAppFilesPath();
  if (wide.empty()) return;
  std::string utf8;
  string_convert::WStringToString(wide, utf8);
  try {
    Poco::File folder(utf8);
    if (!folder.exists()) folder.createDirectories();
  } catch (const std::exception&) {
    // The path is still returned; opening the file will fail instead.
  }
  path = utf8;
}

}  // namespace bv_transfers
