#include "net/CCurlHandle.h"

namespace bv_transfers {

CCurlHandle::CCurlHandle(CURL* handle) : m_handle(handle) {
  if (!m_handle) m_handle = curl_easy_init();
  if (!m_handle) throw CCurlHandleCreateFailedException();
}

CCurlHandle::CCurlHandle(CCurlHandle& other) noexcept : m_handle(other.m_handle) {
  other.m_handle = nullptr;
}

CCurlHandle& CCurlHandle::operator=(CCurlHandle& other) noexcept {
  if (this != &other) {
    if (m_handle) curl_easy_cleanup(m_handle);
    m_handle = other.m_handle;
    other.m_handle = nullptr;
  }
  return *this;
}

bool CCurlHandle::renew() noexcept {
  if (m_handle) curl_easy_cleanup(m_handle);
  m_handle = curl_easy_init();
  return m_handle != nullptr;
}

CCurlHandle::~CCurlHandle() {
  if (m_handle) curl_easy_cleanup(m_handle);
}

}  // namespace bv_transfers
