/*
 * Runs upload channels against an emulated storage service, or against a scripted loopback peer
 * where the exact bytes or timing of an answer matter. What counts as proof is the sequence of
 * reported states, the sum of the progress deltas, the state row in the database and what the
 * server received. A fault is scripted and the EventRecorder attached before start(), so that
 * nothing of the run is missed. The test then waits for an event, calls stop() and only after that
 * compares the records. The fixture's file holds 1000 bytes ahead of the part, so a channel that
 * ignored its offset would send the wrong bytes.
 */
#include "channels/CUploadChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Delegate.h>
#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/RefusingPort.h"
#include "bv-test-support/ScriptedPeer.h"
#include "bv-test-support/TempDir.h"
#include "bvt-core/string_convert.h"
#include "channels/ChannelTestSupport.h"

namespace bv_transfers {
namespace {

using bv_emulator::FaultScript;
using bv_emulator::ServiceEmulator;
using channel_test::EventRecorder;
using channel_test::StateSeen;
using channel_test::TestFile;
using std::chrono::seconds;

// 3 * 1048576 + 777 = 3146505 bytes. The speed caps in the tests below are chosen against this
// size.
const uint64_t kPart = (3u << 20) + 777;  // Several buffers and an odd tail.

// Gives the bare digest. checkEtag compares with the digest in double quotes, so a test that wants
// a match adds the quotes itself, and the "unquoted ETag" case passes this value as it is to get a
// mismatch.
std::string md5Hex(const std::string& bytes) {
  Poco::MD5Engine md5;
  md5.update(bytes);
  return Poco::DigestEngine::digestToHex(md5.digest());
}

// Channels are locals of the test bodies, so they are destroyed before the emulator, the buffers
// and the parent file held here.
class UploadChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu.start();
    bucketId = emu.addBucket({"b-up", "tok", "INITIALIZED", 0, {{"f-up", "a.bin", "x", "", 0}}});
    // Two parts: the channel sends the second, at an offset.
    content = channel_test::patternBytes(kPart + 1000, 3);
    localPath = dir.file("a.bin");
    bv_test_support::writeFile(localPath, content);
    // The channel takes a wide path while the helper that writes the file takes a narrow one, so
    // both forms are kept.
    string_convert::StringToWstring(localPath, wideLocalPath);
    // One manager serves every channel a test makes, which lets a test check after a run that no
    // buffer is still held.
    buffers = channel_test::makeBuffers();
  }

  // A part URL of a fresh multi-part upload of this file: part 2 is kPart
  // bytes from offset 1000 (part 1 is the first 1000 bytes).
  std::string partUrl(uint64_t size = kPart) {
    // Each call begins a new multipart upload, so the cases of a loop don't build on each other's
    // parts. The total is 1000 + size to agree with the two part sizes; with size 0 the second
    // part is empty.
    Json::Value req;
    req["token"] = "tok";
    req["size"] = Json::UInt64(1000 + size);
    Json::Value p1, p2;
    p1["number"] = 1;
    p1["size"] = Json::UInt64(1000);
    p2["number"] = 2;
    p2["size"] = Json::UInt64(size);
    req["parts"].append(p1);
    req["parts"].append(p2);
    auto a = emu.model().initializeMultipart(bucketId, "f-up", req, false);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string can't do.
    EXPECT_EQ(200, a.status);
    // The array counts from 0, so entry 1 is the part with number 2.
    return a.body["partUploadDetails"][1]["url"].asString();
  }

  // Returned by value: the checks on one result all look at the same snapshot of the emulator's
  // record.
  bv_emulator::PartInfo part2() { return emu.file(bucketId, "f-up")->parts.at(1); }

  // Each call frees the TestFile of the call before, which an earlier channel was given as its
  // parent. That channel must have ended before another is made. The channel is created as new, so
  // its constructor inserts the row that uploadRowState later reads.
  Poco::SharedPtr<CUploadChannel> makeChannel(const std::string& url, uint64_t size = kPart,
                                              unsigned retries = 3,
                                              CUploadChannel::HttpHeaders headers = {
                                                  {"Content-Type", "application/octet-stream"}}) {
    // State rows are found by file uid and offset, and every channel made here has offset 1000.
    // The counter gives each call a different file name, even within one test.
    file.reset(new TestFile(::testing::UnitTest::GetInstance()->current_test_info()->name() +
                            std::to_string(++fileCount)));
    Poco::SharedPtr<CUploadChannel> c = new CUploadChannel(url, wideLocalPath, 1000, size, headers,
                                                           file.get(), 2, buffers, true);
    // The value counts attempts in total, not repeats after the first: 3 gives three PUTs at most.
    // 0 still gives one.
    c->setMaxRetries(retries);
    return c;
  }

  bv_test_support::TempDir dir{"bv-up-channel"};
  ServiceEmulator emu;
  std::string content, bucketId, localPath;
  std::wstring wideLocalPath;
  Poco::SharedPtr<ITransferBufferManager> buffers;
  std::unique_ptr<TestFile> file;
  int fileCount = 0;
};

// A call's parentheses keep the commas of a braced list from splitting the arguments of EXPECT_EQ.
// Each pair is a state and an error type. The states are 0 for a run that starts or resumes, 1
// failed, 2 completed, 3 paused, 4 cancelled and 5 stopped. Error type 3 is seen when the body was
// never accepted, 4 when the attempt failed during or after the body, and 0 when there is no
// counted error.
std::vector<StateSeen> seq(std::initializer_list<StateSeen> l) { return l; }

TEST_F(UploadChannelTest, PartIsPutAfterTheGoAheadAndItsProgressSumsToItsSize) {
  const std::string url = partUrl();
  // The list is applied in order with set(), so the second Content-Type replaces the first.
  // Content-Length and Expect are set after the list and override the caller's values. The CR LF
  // in X-Bad makes the channel skip that header whole and go on with the request.
  Poco::SharedPtr<CUploadChannel> channel =
      makeChannel(url, kPart, 3,
                  {{"Content-Type", "text/plain"},
                   {"Content-Type", "application/octet-stream"},  // A later value replaces.
                   {"Content-Length", "1"},                       // Ours win.
                   {"Expect", "nothing"},
                   {"X-Bad", "a\r\nInjected: yes"}});
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  // The stop() after the end adds no state of its own: the sequence still closes with completed.
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
  EXPECT_EQ(static_cast<long long>(kPart), events.sum());
  EXPECT_EQ(0, events.negativeDeltas());
  const auto p = part2();
  EXPECT_TRUE(p.uploaded);
  EXPECT_EQ(md5Hex(content.substr(1000)), p.receivedMd5);
  auto puts = emu.requests("storage.put");
  ASSERT_EQ(1u, puts.size());
  EXPECT_EQ("PUT", puts[0].method);
  EXPECT_EQ(std::to_string(kPart), puts[0].header("Content-Length"));
  EXPECT_EQ("100-continue", puts[0].header("Expect"));
  EXPECT_EQ("application/octet-stream", puts[0].header("Content-Type"));
  EXPECT_FALSE(puts[0].hasHeader("Injected"));
  EXPECT_FALSE(puts[0].hasHeader("Range"));
  EXPECT_EQ(ITransferChannel::kCompleted, channel_test::uploadRowState(file->uid(), 1000));
}

// For size 0 the channel takes either a 100 or an immediate 200 as the first answer. A 200 is kept
// and checked in onTransferComplete without reading again. In both cases the ETag must be the
// quoted MD5 of no bytes.
TEST_F(UploadChannelTest, EmptyPartIsPutWithoutBody) {
  Poco::SharedPtr<CUploadChannel> channel = makeChannel(partUrl(0), 0);
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
  auto puts = emu.requests("storage.put");
  ASSERT_EQ(1u, puts.size());
  EXPECT_EQ("0", puts[0].header("Content-Length"));
  EXPECT_EQ(0u, puts[0].bodyBytes);
}

TEST_F(UploadChannelTest, DropMidPartResendsTheWholePartWithItsProgressTakenBack) {
  // The cut falls inside the body, at 1500000 of 3146505 bytes, and hits one request only, so the
  // second attempt can finish.
  emu.addFault(FaultScript::closeAfterRequestBytes("storage.put", 1500000));
  Poco::SharedPtr<CUploadChannel> channel = makeChannel(partUrl());
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
  // If the first attempt reported n bytes, the deltas add up as n - n + 3146505. Without the
  // negative delta the sum would exceed the part by n.
  EXPECT_EQ(static_cast<long long>(kPart), events.sum());
  EXPECT_EQ(1, events.negativeDeltas()) << "one delta takes the first attempt back";
  EXPECT_EQ(2u, emu.requests("storage.put").size());
  EXPECT_EQ(md5Hex(content.substr(1000)), part2().receivedMd5);
}

TEST_F(UploadChannelTest, FailuresUseUpExactlyTheCountedAttempts) {
  struct Case {
    const char* name;
    FaultScript fault;
    uint32_t errorType;
  };
  // The error type tells where an attempt broke off. Without a go-ahead onAfterRequestSent fails
  // and no body is sent, giving 3. The other four are judged in onTransferComplete after the body,
  // giving 4. The unquoted ETag carries the right digest and fails only for its missing quotes.
  std::vector<Case> cases = {
      {"no go-ahead", FaultScript::noContinue("storage.put", FaultScript::kAlways), 3},
      {"500 final answer", FaultScript::statusCode("storage.put", 500, FaultScript::kAlways), 4},
      {"wrong ETag", FaultScript::wrongEtag("storage.put", "", FaultScript::kAlways), 4},
      {"unquoted ETag", FaultScript::wrongEtag("storage.put", md5Hex(content.substr(1000)),
                                               FaultScript::kAlways), 4},
      {"missing ETag", FaultScript::missingEtag("storage.put", FaultScript::kAlways), 4},
  };
  const unsigned retries = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The emulator outlives the cases: a fault set to kAlways would reach into the next case, and
    // old requests would spoil the count of PUTs.
    emu.clearFaults();
    emu.clearRequests();
    emu.addFault(c.fault);
    Poco::SharedPtr<CUploadChannel> channel = makeChannel(partUrl(), kPart, retries);
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(60)));
    channel->stop();
    EXPECT_EQ(seq({{0, 0}, {1, c.errorType}}), events.states());
    EXPECT_EQ(retries, emu.requests("storage.put").size());
    EXPECT_EQ(0, events.sum()) << "the part's progress is taken back";
    EXPECT_EQ(ITransferChannel::kFailed, channel_test::uploadRowState(file->uid(), 1000));
  }
}

TEST_F(UploadChannelTest, RefusedConnectionFailsAfterTheCountedAttempts) {
  {
    SCOPED_TRACE("refused");
    const bv_test_support::RefusingPort refusing;
    Poco::SharedPtr<CUploadChannel> channel =
        makeChannel("http://127.0.0.1:" + std::to_string(refusing.port()) + "/storage/upload/x", kPart, 3);
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(60)));
    channel->stop();
    // A refused connection leaves nothing on the other side to count, so this block checks only
    // the outcome and the next one counts the attempts.
    EXPECT_EQ(seq({{0, 0}, {1, 3}}), events.states());
  }
  {
    // A peer that closes every connection at once counts the attempts.
    SCOPED_TRACE("closed at once");
    bv_test_support::ScriptedPeer peer(
        [](bv_test_support::ScriptedPeer::Connection& conn) { conn.close(); });
    Poco::SharedPtr<CUploadChannel> channel = makeChannel(
        "http://127.0.0.1:" + std::to_string(peer.port()) + "/storage/upload/x", kPart, 3);
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(60)));
    channel->stop();
    EXPECT_EQ(seq({{0, 0}, {1, 3}}), events.states());
    EXPECT_EQ(3, peer.connectionsAccepted());
    EXPECT_EQ(0, events.sum());
  }
}

TEST_F(UploadChannelTest, PauseTakesBackThePartAndResumeSendsItAgain) {
  Poco::SharedPtr<CUploadChannel> channel = makeChannel(partUrl());
  EventRecorder events(*channel);
  // At this rate the part needs about 3146505 / 300000 = 10.5 seconds, so the pause lands in the
  // middle of it.
  channel->setMaxTransferSpeed(300000);
  ASSERT_EQ(0, channel->start());
  // At least one byte must have been reported, or there would be nothing for the pause to take
  // back.
  ASSERT_TRUE(events.waitForProgress(1, seconds(10)));
  channel->pause();
  ASSERT_TRUE(events.waitForState(ITransferChannel::kPaused, seconds(10)));
  EXPECT_EQ(0, events.sum()) << "a paused upload keeps nothing";
  // The row is read right after the event was seen, so the state has to be in the table by the
  // time listeners hear of it.
  EXPECT_EQ(ITransferChannel::kPaused, channel_test::uploadRowState(file->uid(), 1000));
  channel->setMaxTransferSpeed(0);
  channel->resume();
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  // Resuming reports state 0 again, and the second PUT carries the whole part: no byte of the
  // first one is reused.
  EXPECT_EQ(seq({{0, 0}, {3, 0}, {0, 0}, {2, 0}}), events.states());
  EXPECT_EQ(static_cast<long long>(kPart), events.sum());
  EXPECT_EQ(1, events.negativeDeltas());
  EXPECT_EQ(2u, emu.requests("storage.put").size());
  EXPECT_EQ(md5Hex(content.substr(1000)), part2().receivedMd5);
}

TEST_F(UploadChannelTest, StopAndCancelMidPartEndPromptly) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "stop");
    Poco::SharedPtr<CUploadChannel> channel = makeChannel(partUrl());
    EventRecorder events(*channel);
    // The whole part would take about 15.7 seconds at this rate, longer than the 10 second bound
    // below, so waiting for the part to finish can't pass.
    channel->setMaxTransferSpeed(200000);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForProgress(1, seconds(10)));
    const auto before = std::chrono::steady_clock::now();
    cancel ? channel->cancel() : channel->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, seconds(10));
    EXPECT_EQ(seq({{0, 0}, {cancel ? 4u : 5u, 0}}), events.states());
    // The two endings differ in the table: cancel records kCancelled, while a stop is reported to
    // listeners only and leaves the row at kTransferring.
    EXPECT_EQ(cancel ? ITransferChannel::kCancelled : ITransferChannel::kTransferring,
              channel_test::uploadRowState(file->uid(), 1000));
    // Only a stop is required to bring the sum back to 0; for cancel the test leaves the sum open.
    if (!cancel) {
      EXPECT_EQ(0, events.sum());
    }
  }
}

TEST_F(UploadChannelTest, StopEndsAChannelWaitingForASilentFinalAnswer) {
  // Far above the stop bound below, so that only the stop can end the wait.
  bv_test_support::ScopedInactivityLimit limit(30000);
  auto fault = FaultScript::silent("storage.put");
  // The silence begins after the body has been received, so the channel is held in its wait for
  // the final answer and not in the wait for the go-ahead.
  fault.afterBody = true;
  emu.addFault(fault);
  Poco::SharedPtr<CUploadChannel> channel = makeChannel(partUrl());
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  // Once the sum reaches the part's size every byte has been reported sent, and what the channel
  // still lacks is the answer.
  ASSERT_TRUE(events.waitForProgress(static_cast<long long>(kPart), seconds(20)));
  const auto before = std::chrono::steady_clock::now();
  channel->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, seconds(10))
      << "the stop cuts the wait, not the inactivity limit";
  EXPECT_EQ(seq({{0, 0}, {5, 0}}), events.states());
  // Bytes that were sent but not confirmed by a matching ETag don't count, so the stop takes all
  // of them back.
  EXPECT_EQ(0, events.sum());
}

TEST_F(UploadChannelTest, AFinalAnswerThatCameWithTheGoAheadEndsTheAttemptAtOnce) {
  // Far above the wait below: only the answer already read can end the
  // attempts in time.
  bv_test_support::ScopedInactivityLimit limit(120000);
  const std::string digest = md5Hex(content.substr(1000));
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
      {"500 after a stray line end", "\r\nHTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"},
      {"403 with a body", "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied"},
      // Given before the body: it cannot stand for bytes the server never had.
      {"200", "HTTP/1.1 200 OK\r\nETag: \"" + digest + "\"\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bv_test_support::ScriptedPeer peer([&](bv_test_support::ScriptedPeer::Connection& conn) {
      conn.readHead();
      // Sent together, the final answer can arrive in the same read as the 100 and be handed over
      // as leftover bytes, which is the path under test.
      conn.send("HTTP/1.1 100 Continue\r\n\r\n" + c.answer);  // One write.
      conn.readBytes(kPart);  // Drains the body, if one comes.
      // The connection stays open on purpose: a close by the peer would end the attempt and hide a
      // channel that was still waiting.
      conn.waitUntilStopped();
    });
    Poco::SharedPtr<CUploadChannel> channel = makeChannel(
        "http://127.0.0.1:" + std::to_string(peer.port()) + "/storage/upload/x", kPart, 2);
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    EXPECT_TRUE(events.waitForEnd(seconds(20))) << "the attempt waited for an answer it had";
    channel->stop();
    // Taking the second case through the channel: the 100 is read, skipLineEnds drops the leading
    // CR LF, the rest parses as a 500, and the attempt ends with the body refused, hence type 3.
    // The 200 ends the same way despite its correct ETag, because the part isn't empty.
    EXPECT_EQ(seq({{0, 0}, {1, 3}}), events.states());
    EXPECT_EQ(2, peer.connectionsAccepted());
    EXPECT_EQ(0, events.sum());
  }
}

TEST_F(UploadChannelTest, StrayLineEndsAfterTheGoAheadAreNoHead) {
  // Far above the wait below: a channel that took the line ends for the
  // start of a head would wait for its end that long.
  bv_test_support::ScopedInactivityLimit limit(120000);
  const std::string digest = md5Hex(content.substr(1000));
  for (const std::string stray : {"\r\n", "\r\n\r\n", "\n"}) {
    // Printed with escapes, since a bare line end would be invisible in a failure message.
    SCOPED_TRACE(::testing::PrintToString(stray));
    bv_test_support::ScriptedPeer peer([&](bv_test_support::ScriptedPeer::Connection& conn) {
      conn.readHead();
      conn.send("HTTP/1.1 100 Continue\r\n\r\n" + stray);  // One write.
      // The 200 is sent only for exactly the expected bytes. A wrong or short body gets no answer,
      // and with a single attempt the test then fails at its wait.
      if (conn.readBytes(kPart) == content.substr(1000))
        conn.send("HTTP/1.1 200 OK\r\nETag: \"" + digest + "\"\r\nContent-Length: 0\r\n\r\n");
      conn.waitUntilStopped();
    });
    Poco::SharedPtr<CUploadChannel> channel = makeChannel(
        "http://127.0.0.1:" + std::to_string(peer.port()) + "/storage/upload/x", kPart, 1);
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    EXPECT_TRUE(events.waitForEnd(seconds(20))) << "the body never went out";
    channel->stop();
    EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
    EXPECT_EQ(static_cast<long long>(kPart), events.sum());
  }
}

// When the channel last reported bytes sent, if it did.
class LastProgress {
 public:
  // Negative deltas must be left out: a failed attempt takes its bytes back at its very end, which
  // would move the recorded time there and make the measured silence almost zero.
  void onProgress(const void*, const long long& delta) {
    if (delta <= 0) return;
    std::lock_guard<std::mutex> lock(m_mtx);
    m_seen = true;
    m_at = std::chrono::steady_clock::now();
  }
  bool seen() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_seen;
  }
  // Means something only once seen() is true; before that it is the clock's epoch.
  std::chrono::steady_clock::time_point at() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_at;
  }

 private:
  // Guards the fields because progress is reported while the channel runs and the test reads them
  // from its own thread.
  std::mutex m_mtx;
  bool m_seen = false;  // GUARDED_BY(m_mtx)
  std::chrono::steady_clock::time_point m_at;  // GUARDED_BY(m_mtx)
};

TEST_F(UploadChannelTest, APeerThatStopsReadingMidBodyFailsTheAttemptOnceTheLimitHasPassed) {
  const long limitMs = 2000;
  bv_test_support::ScopedInactivityLimit limit(limitMs);
  // Far more than the socket buffers of both ends hold: the kernel goes on
  // taking bytes for a while after the peer stopped reading.
  const uint64_t size = 32u << 20;
  const std::string path = dir.file("big.bin");
  bv_test_support::writeFile(path, channel_test::patternBytes(size, 5));
  std::wstring widePath;
  string_convert::StringToWstring(path, widePath);
  bv_test_support::ScriptedPeer peer([&](bv_test_support::ScriptedPeer::Connection& c) {
    c.readHead();
    c.send("HTTP/1.1 100 Continue\r\n\r\n");
    // The peer takes 300000 of 33554432 bytes and then keeps the connection open without reading,
    // so sending stalls once the buffers between the two ends are full.
    c.readBytes(300000);
    c.waitUntilStopped();
  });
  TestFile parent("stops-reading");
  Poco::SharedPtr<CUploadChannel> channel =
      new CUploadChannel("http://127.0.0.1:" + std::to_string(peer.port()) + "/storage/upload/x",
                         widePath, 0, size, {}, &parent, 0, buffers, true);
  // One attempt, so that the time to the end of the run covers a single limit and not several in a
  // row.
  channel->setMaxRetries(1);
  EventRecorder events(*channel);
  LastProgress last;
  channel->progressEvent += Poco::delegate(&last, &LastProgress::onProgress);
  ASSERT_EQ(0, channel->start());
  const bool ended = events.waitForEnd(std::chrono::milliseconds(15 * limitMs));
  // Taken before stop(), so that the time stop() needs isn't counted as silence.
  const auto endedAt = std::chrono::steady_clock::now();
  channel->stop();
  // Removed ahead of the assertions below: a failed ASSERT returns at once, and the listener is
  // destroyed before the channel it is attached to.
  channel->progressEvent -= Poco::delegate(&last, &LastProgress::onProgress);
  ASSERT_TRUE(ended);
  // Without any progress there is no last byte to measure the silence from.
  ASSERT_TRUE(last.seen()) << "no byte of the body was reported sent";
  const auto silentFor = std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - last.at());
  EXPECT_EQ(seq({{0, 0}, {1, 4}}), events.states());
  // With a limit of 2000 ms the silence must last from 1900 to under 5000 ms. The 100 ms of slack
  // allows for the last progress being noted a little after the silence began.
  EXPECT_GE(silentFor.count(), limitMs - 100) << "failed before the limit had passed";
  EXPECT_LT(silentFor.count(), limitMs + 3000) << "the limit did not hold mid-body";
  EXPECT_EQ(0, events.sum());
}

// A listener that throws ends the run as failed; chunks still being hashed
// are done before the run ends, and a later start hashes its part afresh.
TEST_F(UploadChannelTest, AThrowingListenerFailsTheRunAndALaterStartCompletesIt) {
  const std::string url = partUrl();
  Poco::SharedPtr<CUploadChannel> channel = makeChannel(url);
  EventRecorder events(*channel);
  channel_test::ThrowingListener thrower(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  // One throw and a failed state together show that an exception isn't retried, although three
  // attempts were allowed. The error type is 0, not 3 or 4.
  EXPECT_EQ(1, thrower.thrown());
  // onTransferLoopEnd waits for the hash stage to drain before it lets go of the kept buffers, so
  // they are due back even when the run was cut short.
  EXPECT_TRUE(channel_test::everyBufferIsBack(*buffers)) << "a buffer is still held after the run";
  EXPECT_EQ(seq({{0, 0}, {1, 0}}), events.states());
  EXPECT_EQ(0, events.sum());

  thrower.disarm();
  ASSERT_EQ(0, channel->start());
  // Waits for the completed state by name, since the recorder already holds an end from the first
  // run.
  ASSERT_TRUE(events.waitForState(ITransferChannel::kCompleted, seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {1, 0}, {0, 0}, {2, 0}}), events.states());
  EXPECT_EQ(static_cast<long long>(kPart), events.sum());
  const auto p = part2();
  EXPECT_TRUE(p.uploaded);
  EXPECT_EQ(md5Hex(content.substr(1000)), p.receivedMd5);
}

// A part whose completion the engine never heard of (it stopped first) is
// sent again by the next start: its bytes count once.
TEST_F(UploadChannelTest, ACompletedPartSentAgainCountsItsBytesOnce) {
  const std::string url = partUrl();
  Poco::SharedPtr<CUploadChannel> channel = makeChannel(url);
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForState(ITransferChannel::kCompleted, seconds(30)));
  channel->stop();
  ASSERT_EQ(0, channel->start());
  // The 2 asks for the second completion; the first is already on record and would satisfy the
  // wait at once.
  ASSERT_TRUE(events.waitForState(ITransferChannel::kCompleted, seconds(30), 2));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}, {0, 0}, {2, 0}}), events.states());
  // The deltas over both runs have to come to kPart - kPart + kPart: the bytes of the first run
  // are taken back before those of the second count.
  EXPECT_EQ(static_cast<long long>(kPart), events.sum());
  EXPECT_EQ(2u, emu.requests("storage.put").size());
  EXPECT_EQ(md5Hex(content.substr(1000)), part2().receivedMd5);
}

// The owner lets go of the file while its channel sends: the part still
// goes up whole, and the old parent (freed here, so a late use is a
// sanitizer error) is never reached again.
TEST_F(UploadChannelTest, ParentTakenAwayWhileRunningIsNeverReachedAgain) {
  Poco::SharedPtr<CUploadChannel> channel = makeChannel(partUrl());
  EventRecorder events(*channel);
  channel->setMaxTransferSpeed(1000000);  // a few windows for the part
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForProgress(1, seconds(20)));
  // Copied now because the file is freed below, while the row is looked up at the end.
  const std::string uid = file->uid();
  // The order matters: the channel has to forget its parent before the parent is freed, as it is
  // still sending.
  channel->setParent(nullptr);
  EXPECT_EQ(nullptr, channel->getParent());
  file.reset();
  channel->setMaxTransferSpeed(0);
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
  EXPECT_EQ(static_cast<long long>(kPart), events.sum());
  EXPECT_EQ(md5Hex(content.substr(1000)), part2().receivedMd5);
  // The channel writes its state under its own copy of the file uid, so the completion reaches the
  // table without a parent.
  EXPECT_EQ(ITransferChannel::kCompleted, channel_test::uploadRowState(uid, 1000));
}

TEST_F(UploadChannelTest, StartIsRefusedWithoutUrlOrPath) {
  Poco::SharedPtr<CUploadChannel> noUrl = makeChannel("");
  EXPECT_EQ(1, noUrl->start());
  // Created as not new, so no row is inserted for it. The address is never contacted, because
  // start() returns before any thread is started.
  Poco::SharedPtr<CUploadChannel> noPath =
      new CUploadChannel("http://127.0.0.1:1/x", L"", 0, 10, {}, nullptr, 0, buffers, false);
  EXPECT_EQ(1, noPath->start());
  EXPECT_FALSE(noPath->isStarted());
}

TEST_F(UploadChannelTest, ZeroRetriesMakeOnePassAndAMalformedUrlFailsAtOnce) {
  emu.addFault(FaultScript::statusCode("storage.put", 500, FaultScript::kAlways));
  // The fault would fail every attempt, so a single recorded PUT shows that 0 means one pass,
  // neither none nor an endless series.
  Poco::SharedPtr<CUploadChannel> channel = makeChannel(partUrl(), kPart, 0);
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {1, 4}}), events.states());
  EXPECT_EQ(1u, emu.requests("storage.put").size());

  // The bracket of the address is never closed, so the URL can't be parsed. start() still returns
  // 0 and the failure arrives as an event, with error type 0 instead of the 3 that used-up
  // connection attempts give.
  Poco::SharedPtr<CUploadChannel> bad = makeChannel("http://[::1", kPart, 3);
  EventRecorder badEvents(*bad);
  ASSERT_EQ(0, bad->start());
  ASSERT_TRUE(badEvents.waitForEnd(seconds(30)));
  bad->stop();
  EXPECT_EQ(seq({{0, 0}, {1, 0}}), badEvents.states());
}

}  // namespace
}  // namespace bv_transfers
