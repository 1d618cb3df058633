#ifndef BV_TRANSFERS_CONFIG_CCURL_INITIALIZER_H_
#define BV_TRANSFERS_CONFIG_CCURL_INITIALIZER_H_

#include <Poco/Mutex.h>

namespace bv_transfers {

// libcurl's global set-up, held by CSingleton<CCurlInitializer> and undone
// at process exit.
class CCurlInitializer {
 public:
  CCurlInitializer();
  ~CCurlInitializer();

  // Runs curl_global_init until it succeeds once; true once it has.
  bool initialize();

  // How often curl_global_init ran, for tests.
  int globalInitCalls();
  // Test seam: the function initialize() runs in place of curl_global_init
  // (nullptr: curl_global_init again). Returns a CURLcode.
  using GlobalInit = int (*)(long flags);
  static void setGlobalInitForTesting(GlobalInit init);

 private:
  Poco::FastMutex m_mtx;
  bool m_initialized;    // GUARDED_BY(m_mtx)
  int m_initCalls;       // GUARDED_BY(m_mtx)
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CONFIG_CCURL_INITIALIZER_H_
