#ifndef BV_TRANSFERS_NET_CCURL_HANDLE_H_
#define BV_TRANSFERS_NET_CCURL_HANDLE_H_

#include <stdexcept>

#include <curl/curl.h>

namespace bv_transfers {

class CCurlHandleCreateFailedException : public std::runtime_error {
 public:
  CCurlHandleCreateFailedException() : std::runtime_error("Failed to create CURL handle") {}
};

// Owns one libcurl easy handle (cleaned up on destruction). Copying moves
// ownership: the copy takes the handle and the source is left empty.
class CCurlHandle {
 public:
  // Keeps handle; makes a new one when null (throws
  // CCurlHandleCreateFailedException when libcurl cannot).
  explicit CCurlHandle(CURL* handle = nullptr);
  CCurlHandle(CCurlHandle& other) noexcept;
  CCurlHandle& operator=(CCurlHandle& other) noexcept;
  ~CCurlHandle();

  // Replaces the easy handle with a fresh one (closing its connection);
  // false, and empty, when libcurl cannot make one.
  bool renew() noexcept;

  CURL* get() const { return m_handle; }
  operator void*() const { return m_handle; }

 private:
  CURL* m_handle;  // Owned; null only after being copied from.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_NET_CCURL_HANDLE_H_
