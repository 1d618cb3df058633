#ifndef BV_TRANSFERS_NET_CPOCO_SSL_INITIALIZER_H_
#define BV_TRANSFERS_NET_CPOCO_SSL_INITIALIZER_H_

#include <Poco/Mutex.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>
#include <Poco/SharedPtr.h>

namespace bv_transfers {

// The process's TLS client set-up for Poco's HTTPS sessions. Each manager
// owns one for its lifetime. The set-up is process-wide and counted: the
// first live initialiser installs its client context as Poco's default,
// the last one to go shuts Poco's TLS down. Poco's own uninitialise would
// drop the default context for every other user.
//
// The context verifies the server's certificate against the system's
// authorities plus the configuration's extra CA file, and its host name.
class CPocoSslInitializer {
 public:
  // Leaves a failed verification failed: the handshake is refused.
  class CInvalidCertificateHandler : public Poco::Net::InvalidCertificateHandler {
   public:
    CInvalidCertificateHandler();
    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& errorCert) override;
  };

  CPocoSslInitializer();
  ~CPocoSslInitializer();
  CPocoSslInitializer(const CPocoSslInitializer&) = delete;
  CPocoSslInitializer& operator=(const CPocoSslInitializer&) = delete;

  // Initialisers alive in the process.
  static int liveCount();

 private:
  Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> m_passphraseHandler;
  Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> m_certificateHandler;
  Poco::Net::Context::Ptr m_context;

  static Poco::FastMutex s_mtx;  // Guards s_users and Poco's TLS set-up.
  static int s_users;            // GUARDED_BY(s_mtx)
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_NET_CPOCO_SSL_INITIALIZER_H_
