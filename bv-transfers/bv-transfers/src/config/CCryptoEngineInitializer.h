#ifndef BV_TRANSFERS_CONFIG_CCRYPTO_ENGINE_INITIALIZER_H_
#define BV_TRANSFERS_CONFIG_CCRYPTO_ENGINE_INITIALIZER_H_

namespace bv_transfers {

class ICryptoInitializer;

// The platform crypto layer's set-up, held by
// CSingleton<CCryptoEngineInitializer> and undone at process exit.
class CCryptoEngineInitializer {
 public:
  // Throws std::bad_alloc when the platform initialiser cannot be made.
  CCryptoEngineInitializer();
  // Calls uninit() on the platform initialiser, then deletes it.
  ~CCryptoEngineInitializer();
  CCryptoEngineInitializer(const CCryptoEngineInitializer&) = delete;
  CCryptoEngineInitializer& operator=(const CCryptoEngineInitializer&) = delete;

  void initialize();

 private:
  ICryptoInitializer* m_initializer;  // Owned.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CONFIG_CCRYPTO_ENGINE_INITIALIZER_H_
