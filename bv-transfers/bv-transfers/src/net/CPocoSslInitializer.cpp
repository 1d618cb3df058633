#include "net/CPocoSslInitializer.h"

#include <Poco/Net/KeyConsoleHandler.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLManager.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"

namespace bv_transfers {

Poco::FastMutex CPocoSslInitializer::s_mtx;
int CPocoSslInitializer::s_users = 0;

CPocoSslInitializer::CInvalidCertificateHandler::CInvalidCertificateHandler()
    : Poco::Net::InvalidCertificateHandler(false) {}

void CPocoSslInitializer::CInvalidCertificateHandler::onInvalidCertificate(
    const void*, Poco::Net::VerificationErrorArgs&) {
  // The ignore flag stays unset.
}

CPocoSslInitializer::CPocoSslInitializer()
    : m_passphraseHandler(new Poco::Net::KeyConsoleHandler(false)),
      m_certificateHandler(new CInvalidCertificateHandler()) {
  Poco::Net::Context::Params params;
  if (CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance())
    params.caLocation = config->getExtraCaFile();
  // The server must present a certificate chaining to a trusted authority
  // (for a client, strict and relaxed ask OpenSSL for the same). Strict,
  // because in relaxed mode Poco skips the host-name check for local hosts.
  params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
  params.verificationDepth = 9;
  params.loadDefaultCAs = true;
  params.cipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
  m_context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params);

  Poco::FastMutex::ScopedLock lock(s_mtx);
  if (s_users == 0) {
    Poco::Net::initializeNetwork();
    Poco::Net::initializeSSL();
    Poco::Net::SSLManager::instance().initializeClient(m_passphraseHandler, m_certificateHandler,
                                                       m_context);
  }
  ++s_users;
}

CPocoSslInitializer::~CPocoSslInitializer() {
  Poco::FastMutex::ScopedLock lock(s_mtx);
  if (--s_users == 0) {
    Poco::Net::uninitializeSSL();
    Poco::Net::uninitializeNetwork();
  }
}

int CPocoSslInitializer::liveCount() {
  Poco::FastMutex::ScopedLock lock(s_mtx);
  return s_users;
}

}  // namespace bv_transfers
