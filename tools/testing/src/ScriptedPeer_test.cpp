#include "bv-test-support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

namespace bv_test_support {
namespace {

TEST(ScriptedPeerTest, StopAfterAScriptClosedItsConnection) {
  ScriptedPeer peer([](ScriptedPeer::Connection& c) {
    c.send("bye");
    c.close();
  });
  Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", peer.port()));
  std::string got;
  char buf[16];
  for (int n; (n = client.receiveBytes(buf, sizeof(buf))) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ("bye", got);
  peer.stop();  // Reads the closed socket's descriptor: -1, no shutdown.
  EXPECT_EQ(1, peer.connectionsAccepted());
}

}  // namespace
}  // namespace bv_test_support
