#ifndef BV_TRANSFERS_MANAGERS_MANAGER_TEST_SUPPORT_H_
#define BV_TRANSFERS_MANAGERS_MANAGER_TEST_SUPPORT_H_

// What the manager tests share: file URLs, and waiting for a condition that
// other threads make true (bounded, checked every few milliseconds).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <Poco/URI.h>

#include "bv-transfers/CTransferManagerBase.h"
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

// A manager callback whose group reports stop at a gate: entered() says a
// report is being delivered, release() lets it (and every later one) go.
template <typename Manager>
class GatedCallback : public Manager::ICallback {
 public:
  void onGroupStateChanged(const typename Manager::GroupState&) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_entered = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; });
  }
  void onFileStateChanged(const CTransferManagerBase::FileState&) override {}
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_entered; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_entered = false;
  bool m_released = false;
};

}  // namespace manager_test
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_MANAGERS_MANAGER_TEST_SUPPORT_H_
