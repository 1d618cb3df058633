/*
 * Exercises the shutdown paths of ScriptedPeer with a real loopback client: stopping after a
 * script has closed its own connection, and ending a script's wait by release() or by stop(). In
 * the second test the client first reads the script's bytes, so the script is known to have
 * started before the clock does.
 */
#include "bv-test-support/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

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
  // Reads until the peer's close gives 0, since the bytes may arrive in pieces.
  for (int n; (n = client.receiveBytes(buf, sizeof(buf))) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ("bye", got);
  peer.stop();  // Reads the closed socket's descriptor: -1, no shutdown.
  EXPECT_EQ(1, peer.connectionsAccepted());
}

TEST(ScriptedPeerTest, WaitForReleaseEndsOnReleaseOrOnStop) {
  for (const bool release : {true, false}) {
    SCOPED_TRACE(release ? "release" : "stop");
    // Declared before the peer so that it outlives the script thread writing to it; -1 would show
    // that the script never stored a result.
    std::atomic<int> result{-1};
    ScriptedPeer peer([&](ScriptedPeer::Connection& c) {
      c.send("in");
      // Far beyond the bound below: only release() or stop() ends it.
      result = c.waitForRelease(std::chrono::minutes(5)) ? 1 : 0;
    });
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", peer.port()));
    char buf[2];
    ASSERT_EQ(2, client.receiveBytes(buf, sizeof(buf)));  // The script waits.
    const auto before = std::chrono::steady_clock::now();
    if (release) peer.release();
    peer.stop();  // Joins the script.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_EQ(release ? 1 : 0, result.load());
  }
}

}  // namespace
}  // namespace bv_test_support
