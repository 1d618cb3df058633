/*
 * Runs real TLS handshakes between Poco HTTPS sessions and a scripted local peer to see which
 * certificates the initialiser's client context accepts, and checks the bounds of the success
 * status range. The CA file must be configured before an initialiser is built, because the
 * constructor reads the setting, and only the first live one installs its context. Each test
 * therefore lets its initialisers go before the next begins.
 */
#include "net/CPocoSslInitializer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/StreamCopier.h>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/ScriptedPeer.h"
#include "bv-test-support/TempDir.h"
#include "bv-test-support/TestPki.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "net/CPocoHttpSetupHelper.h"

namespace bv_transfers {
namespace {

using bv_test_support::ScriptedPeer;

class PocoTlsTest : public ::testing::Test {
 protected:
  static const bv_test_support::TestPki& pki() { return bv_test_support::sharedTestPki(); }
  // The configuration is process-wide: a CA file left set would let the handshake succeed in the
  // test that expects a refusal without one.
  void TearDown() override { CBvTransfersGlobalConfig::getInstance()->setExtraCaFile(""); }

  // GET / over a Poco HTTPS session with the default client context.
  static std::string get(const ScriptedPeer& peer) {
    // A new session per call means a new handshake, so a repeated get tests the default context as
    // it is by then.
    Poco::Net::HTTPSClientSession session("127.0.0.1", peer.port());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::string body;
    Poco::StreamCopier::copyToString(in, body);
    return body;
  }
  static std::unique_ptr<ScriptedPeer> okPeer(bool otherHost = false) {
    return std::unique_ptr<ScriptedPeer>(new ScriptedPeer(
        [](ScriptedPeer::Connection& c) {
          c.readHead();
          c.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        },
        otherHost ? pki().otherCert : pki().serverCert, otherHost ? pki().otherKey : pki().serverKey));
  }
};

TEST_F(PocoTlsTest, SetUpOutlivesTheFirstInitializer) {
  CBvTransfersGlobalConfig::getInstance()->setExtraCaFile(pki().caCert);
  auto peer = okPeer();
  std::unique_ptr<CPocoSslInitializer> first(new CPocoSslInitializer);
  CPocoSslInitializer second;
  EXPECT_EQ(2, CPocoSslInitializer::liveCount());
  EXPECT_EQ("ok", get(*peer));
  // The count drops from 2 to 1, so Poco's TLS stays up with the first one's context still the
  // default.
  first.reset();  // One manager goes away; the other's sessions still work.
  EXPECT_EQ(1, CPocoSslInitializer::liveCount());
  EXPECT_EQ("ok", get(*peer));
}

TEST_F(PocoTlsTest, RefusedWithoutExtraCa) {
  auto peer = okPeer();
  CPocoSslInitializer tls;
  EXPECT_THROW(get(*peer), Poco::Exception);
}

// The peer is on a local address, where a relaxed context would skip the host-name check, so this
// test also guards the strict mode.
TEST_F(PocoTlsTest, RefusedForCertificateOfAnotherHost) {
  CBvTransfersGlobalConfig::getInstance()->setExtraCaFile(pki().caCert);
  auto peer = okPeer(true);
  CPocoSslInitializer tls;
  EXPECT_THROW(get(*peer), Poco::Exception);
}

TEST_F(PocoTlsTest, UnreadableExtraCaLeavesTheSystemAuthorities) {
  const std::string& dir = bv_test_support::LibraryTestEnvironment::dir();
  const bv_test_support::LogSince log;
  for (const std::string& ca : {dir + "/missing.pem", dir}) {
    CBvTransfersGlobalConfig::getInstance()->setExtraCaFile(ca);
    auto peer = okPeer();
    // Destroyed at the end of each pass, taking the count back to 0, so that the next pass
    // installs a context built from its own setting.
    std::unique_ptr<CPocoSslInitializer> tls;
    ASSERT_NO_THROW(tls.reset(new CPocoSslInitializer)) << ca;
    EXPECT_THROW(get(*peer), Poco::Exception) << "the test CA is not trusted";
  }
  EXPECT_EQ(1, log.count("Extra CA file cannot be read, trusting the system's authorities only: " + dir +
                         "/missing.pem"));
}

// Tries both sides of each bound: 99 and 308 fail, 100 and 307 pass.
TEST(CPocoHttpSetupHelperTest, SuccessfulStatusRange) {
  EXPECT_FALSE(CPocoHttpSetupHelper::isSuccessfullHttpStatus(99));
  EXPECT_TRUE(CPocoHttpSetupHelper::isSuccessfullHttpStatus(100));
  EXPECT_TRUE(CPocoHttpSetupHelper::isSuccessfullHttpStatus(302));
  EXPECT_TRUE(CPocoHttpSetupHelper::isSuccessfullHttpStatus(307));
  EXPECT_FALSE(CPocoHttpSetupHelper::isSuccessfullHttpStatus(308));
  EXPECT_FALSE(CPocoHttpSetupHelper::isSuccessfullHttpStatus(403));
}

}  // namespace
}  // namespace bv_transfers
