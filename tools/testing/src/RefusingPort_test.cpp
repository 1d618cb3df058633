/*
 * Checks that a RefusingPort holds a nonzero port that refuses connections for as long as the
 * object lives: three attempts, each on a fresh socket, must throw ConnectionRefusedException.
 */
#include "bv-test-support/RefusingPort.h"

#include <gtest/gtest.h>

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

namespace bv_test_support {
namespace {

TEST(RefusingPortTest, ConnectionsAreRefusedWhileItLives) {
  RefusingPort refusing;
  ASSERT_NE(0, refusing.port());
  for (int i = 0; i < 3; ++i) {
    Poco::Net::StreamSocket s;
    EXPECT_THROW(s.connect(Poco::Net::SocketAddress("127.0.0.1", refusing.port())),
                 Poco::Net::ConnectionRefusedException);
  }
}

}  // namespace
}  // namespace bv_test_support
