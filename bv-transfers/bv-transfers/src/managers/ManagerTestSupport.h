#ifndef BV_TRANSFERS_MANAGERS_MANAGER_TEST_SUPPORT_H_
#define BV_TRANSFERS_MANAGERS_MANAGER_TEST_SUPPORT_H_

// What the manager tests share: file URLs, and waiting for a condition that
// other threads make true (bounded, checked every few milliseconds).

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <Poco/URI.h>

#include "bvt-core/string_convert.h"

namespace bv_transfers {
namespace manager_test {

inline std::wstring wide(const std::string& s) {
  std::wstring w;
  string_convert::StringToWstring(s, w);
  return w;
}

inline std::wstring fileUrlOf(const std::string& path) {
  Poco::URI uri;
  uri.setScheme("file");
  uri.setPath(path);
  return wide(uri.toString());
}

// For state that has no event of its own (a count held by the platform).
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace manager_test
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_MANAGERS_MANAGER_TEST_SUPPORT_H_
