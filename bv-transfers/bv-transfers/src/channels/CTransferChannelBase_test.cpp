#include "channels/CTransferChannelBase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bvt-core/string_convert.h"
#include "channels/CDownloadChannel.h"
#include "channels/ChannelTestSupport.h"
#include "net/CConnectInterrupter.h"

namespace bv_transfers {
namespace {

using bv_emulator::FaultScript;
using channel_test::EventRecorder;
using channel_test::StateSeen;
using channel_test::TestFile;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A listening socket on 127.0.0.1 that never accepts. With a backlog of 0
// and one connection already queued, further SYNs are dropped: a connect
// to it hangs in the TCP handshake. Without that filler a connect
// completes and a TLS client waits for an answer that never comes.
class SilentListener {
 public:
  explicit SilentListener(bool fillQueue) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_fd, 0);
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    if (fillQueue) {
      m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(m_filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  }
  ~SilentListener() {
    if (m_accepted >= 0) ::close(m_accepted);
    if (m_filler >= 0) ::close(m_filler);
    ::close(m_fd);
  }
  uint16_t port() const { return m_port; }

  // Takes the client's connection and waits for the first bytes of its TLS
  // handshake (a handshake record), which are never answered.
  bool waitForClientHello(milliseconds timeout) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    m_accepted = ::accept(m_fd, nullptr, nullptr);
    if (m_accepted < 0) return false;
    pollfd q{m_accepted, POLLIN, 0};
    if (::poll(&q, 1, static_cast<int>(timeout.count())) != 1) return false;
    unsigned char record = 0;
    return ::recv(m_accepted, &record, 1, MSG_PEEK) == 1 && record == 0x16;
  }

 private:
  int m_fd = -1;
  int m_filler = -1;
  int m_accepted = -1;
  uint16_t m_port = 0;
};

// Whether a socket of this machine is in SYN-SENT towards 127.0.0.1:port.
bool isSynSentTo(uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // Header.
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, rem, state;
    fields >> slot >> local >> rem >> state;
    if (rem == remote && state == "02") return true;
  }
  return false;
}

// Bounded: checks in short steps.
bool waitForSynSent(uint16_t port, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!isSynSentTo(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// With the progress abort off, only the socket shutdown ends an
// interrupted connect.
class NoProgressAbort {
 public:
  NoProgressAbort() { CConnectInterrupter::setProgressAbortForTesting(false); }
  ~NoProgressAbort() { CConnectInterrupter::setProgressAbortForTesting(true); }
};

class ChannelBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    localPath = dir.file("a.bin.dl");
    bv_test_support::writeFile(localPath, std::string(kSize, '\0'));
    string_convert::StringToWstring(localPath, wideLocalPath);
    buffers = channel_test::makeBuffers();
  }
  Poco::SharedPtr<CDownloadChannel> makeChannel(unsigned retries = 3) {
    file.reset(new TestFile(::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                std::to_string(++fileCount),
                            kSize));
    Poco::SharedPtr<CDownloadChannel> c =
        new CDownloadChannel(wideLocalPath, 0, kSize, file.get(), 0, buffers, true);
    c->setMaxRetries(retries);
    return c;
  }

  static const uint64_t kSize = 2u << 20;
  bv_test_support::TempDir dir{"bv-channel-base"};
  std::string localPath;
  std::wstring wideLocalPath;
  Poco::SharedPtr<ITransferBufferManager> buffers;
  std::unique_ptr<TestFile> file;
  int fileCount = 0;
};

TEST_F(ChannelBaseTest, StopAndCancelEndAConnectThatIsStillUnderWay) {
  struct Case {
    const char* name;
    bool tcpStalls;  // else TLS stalls after the TCP handshake
    bool cancel;
  };
  const Case cases[] = {{"tcp connect, stop", true, false},
                        {"tcp connect, cancel", true, true},
                        {"tls handshake, stop", false, false},
                        {"tls handshake, cancel", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentListener peer(c.tcpStalls);
    NoProgressAbort shutdownOnly;
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel();
    file->addUrl("https://127.0.0.1:" + std::to_string(peer.port()) + "/f");
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    // Now inside the connect.
    if (c.tcpStalls)
      ASSERT_TRUE(waitForSynSent(peer.port(), seconds(10)));
    else
      ASSERT_TRUE(peer.waitForClientHello(seconds(10)));
    const auto before = std::chrono::steady_clock::now();
    if (c.cancel)
      channel->cancel();
    else
      channel->stop();
    const auto took = std::chrono::steady_clock::now() - before;
    // The connect time-out is 15 s.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(took).count(), 5000)
        << "the connect was waited out";
    EXPECT_EQ(c.cancel ? ITransferChannel::kCancelled : ITransferChannel::kStopped,
              events.states().back().state);
    EXPECT_EQ(0, events.sum());
  }
}

TEST_F(ChannelBaseTest, ARunEndingOnAnExceptionTakesBackTheBytesItKept) {
  bv_emulator::ServiceEmulator emu;
  emu.start();
  const std::string content = channel_test::patternBytes(kSize, 9);
  const std::string bucketId =
      emu.addBucket({"b-ex", "tok", "INITIALIZED", 0, {{"f-ex", "a.bin", content, "", 0}}});
  // The first answer is cut after some bytes, which a download keeps; the
  // next one refuses the URL, and the refreshed URL cannot be parsed.
  emu.addFault(FaultScript::closeAfterResponseBytes("storage.get", 300000));
  emu.addFault(FaultScript::statusCode("storage.get", 403));
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel();
  file->addUrl(emu.signedDownloadUrl(bucketId, "f-ex", 3600 * 1000));
  file->addUrl("http://127.0.0.1:notaport/f");
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ((std::vector<StateSeen>{{0, 0}, {1, 0}}), events.states());
  EXPECT_GE(events.deltas().size(), 2u);
  EXPECT_EQ(0, events.sum()) << "the file must not count bytes it does not have";
  EXPECT_EQ(1, events.negativeDeltas());
}

}  // namespace
}  // namespace bv_transfers
