/*
 * Runs real download channels against an emulator with scripted faults, or against a peer that
 * sends exact bytes, and checks what a run leaves behind. The fixture supplies the content, a
 * zeroed local file and a buffer pool, and makeChannel creates a channel together with the
 * TestFile that gives it URLs. A typical test queues a URL, attaches an EventRecorder, starts the
 * channel and waits for its end, then calls stop, which joins the thread, before it compares
 * events, progress, file bytes, the stored row and the requests. Later helpers watch flushes,
 * limit the file size or replace the channels' clock.
 */
#include "channels/CDownloadChannel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/Delegate.h>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/ScriptedPeer.h"
#include "bv-test-support/TempDir.h"
#include "bvt-core/string_convert.h"
#include "channels/ChannelTestSupport.h"

// The network inactivity limit of this program: long enough for loaded
// sanitizer runs, short enough to bound a silent peer.
BV_LIBRARY_TEST_ENVIRONMENT(4000);

namespace bv_transfers {
namespace {

using bv_emulator::FaultScript;
using bv_emulator::ServiceEmulator;
using channel_test::EventRecorder;
using channel_test::StateSeen;
using channel_test::TestFile;
using std::chrono::milliseconds;
using std::chrono::seconds;

const uint64_t kFileSize = 4u << 20;  // 4 MiB + the odd tail below.
const uint64_t kTail = 12345;
// 4194304 + 12345 = 4206649 bytes, the number written out as a total in one of the Content-Range
// cases below.
const uint64_t kTotal = kFileSize + kTail;

class DownloadChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content = channel_test::patternBytes(kTotal, 7);
    emu.start();
    bucketId = emu.addBucket({"b-dl", "tok", "INITIALIZED", 0, {{"f-dl", "a.bin", content, "", 0}}});
    localPath = dir.file("a.bin.dl");
    // The local file has to exist before a channel starts, since a missing one fails the run as a
    // local error. It is zeroed so that a write at the wrong place shows up in the comparison.
    bv_test_support::writeFile(localPath, std::string(kTotal, '\0'));
    string_convert::StringToWstring(localPath, wideLocalPath);
    buffers = channel_test::makeBuffers();
  }

  std::string goodUrl() { return emu.signedDownloadUrl(bucketId, "f-dl", 3600 * 1000); }
  // A negative lifetime makes the URL expired from the start, so storage answers it with 403.
  std::string expiredUrl() { return emu.signedDownloadUrl(bucketId, "f-dl", -1000); }

  // A channel of a file with a unique id, so that its table row is its own.
  Poco::SharedPtr<CDownloadChannel> makeChannel(uint64_t offset, uint64_t size, unsigned retries = 3) {
    // Replacing file destroys the previous TestFile, to which an earlier channel may still hold a
    // plain pointer, so that channel has to have ended before this is called again.
    file.reset(new TestFile(::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                std::to_string(++fileCount),
                            kTotal));
    Poco::SharedPtr<CDownloadChannel> c =
        new CDownloadChannel(wideLocalPath, offset, size, file.get(), 0, buffers, true);
    c->setMaxRetries(retries);
    return c;
  }

  std::string local() { return bv_test_support::readFile(localPath); }
  // Zeros everywhere except in the range, so one comparison shows both that the range arrived and
  // that nothing around it was touched.
  std::string expectedLocal(uint64_t offset, uint64_t size) {
    std::string e(kTotal, '\0');
    e.replace(offset, size, content.substr(offset, size));
    return e;
  }

  bv_test_support::TempDir dir{"bv-dl-channel"};
  ServiceEmulator emu;
  std::string content, bucketId, localPath;
  std::wstring wideLocalPath;
  Poco::SharedPtr<ITransferBufferManager> buffers;
  std::unique_ptr<TestFile> file;
  int fileCount = 0;
};

// Each pair is a state and an error number. In these tests state 0 is transferring, 1 failed, 2
// completed, 3 paused, 4 cancelled and 5 stopped; the error number is 0 when the run did not fail
// on an error of its own.
std::vector<StateSeen> seq(std::initializer_list<StateSeen> l) { return l; }

TEST_F(DownloadChannelTest, RangesAskForTheirBytesAndWriteThemAtTheirPlace) {
  struct Case {
    uint64_t offset, size;
    std::string range;  // Expected Range header; empty: none.
  };
  // The first range ends at 1048576 + 2097152 - 1 = 3145727. The last case is the file's final
  // byte alone, where both ends of the header are the same number.
  const Case cases[] = {
      {1u << 20, 2u << 20, "bytes=1048576-3145727"},
      {0, 1u << 20, "bytes=0-1048575"},  // The first of several ranges.
      {0, kTotal, ""},                   // The whole file.
      {kTotal - 1, 1, "bytes=" + std::to_string(kTotal - 1) + "-" + std::to_string(kTotal - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // Back to zeros, or the bytes of the case before would look like writes outside this range.
    bv_test_support::writeFile(localPath, std::string(kTotal, '\0'));
    emu.clearRequests();
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(c.offset, c.size);
    file->addUrl(goodUrl());
    // Attached before start, because the first state event comes from the run itself and could
    // otherwise be missed.
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(30)));
    channel->stop();  // Joins.
    EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
    EXPECT_EQ(static_cast<long long>(c.size), events.sum());
    EXPECT_EQ(0, events.negativeDeltas());
    EXPECT_TRUE(local() == expectedLocal(c.offset, c.size)) << "local file differs";
    auto gets = emu.requests("storage.get");
    ASSERT_EQ(1u, gets.size());
    EXPECT_EQ(c.range, gets[0].header("Range"));
    EXPECT_EQ("*/*", gets[0].header("Accept"));
    EXPECT_EQ(ITransferChannel::kCompleted, channel_test::downloadRowState(file->uid(), c.offset));
    // The channel starts without a URL and asks for one once; an undisturbed run needs no second.
    EXPECT_EQ(1, file->refreshes());
  }
}

TEST_F(DownloadChannelTest, DropMidPartResumesAfterTheKeptBytes) {
  const uint64_t offset = 1u << 20, size = 3u << 20;
  // The fault hits a single request, since kAlways is not given, so the retry is served normally.
  auto fault = FaultScript::closeAfterResponseBytes("storage.get", 300000);
  emu.addFault(fault);
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(offset, size);
  file->addUrl(goodUrl());
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
  EXPECT_EQ(static_cast<long long>(size), events.sum());
  EXPECT_EQ(0, events.negativeDeltas()) << "kept bytes are never taken back";
  EXPECT_TRUE(local() == expectedLocal(offset, size));
  auto gets = emu.requests("storage.get");
  ASSERT_EQ(2u, gets.size());
  EXPECT_EQ("bytes=1048576-4194303", gets[0].header("Range"));
  // 1048576 + 300000 = 1348576: the bytes read before the drop are written and kept, so the second
  // request starts right behind them and ends where the first would have.
  EXPECT_EQ("bytes=" + std::to_string(offset + 300000) + "-4194303", gets[1].header("Range"));
}

TEST_F(DownloadChannelTest, RefusedUrlIsRefreshedWithoutCountingAnAttempt) {
  // One counted attempt is allowed, so if the 403 were counted, the run would end as failed before
  // the good URL was tried.
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, 1u << 20, 1);
  file->addUrl(expiredUrl());  // 403 from storage.
  file->addUrl(goodUrl());
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states()) << "one counted attempt was enough";
  // The first URL comes from an ordinary refresh; only the one asked for after the 403 is forced.
  EXPECT_EQ(1, file->forcedRefreshes());
  auto gets = emu.requests("storage.get");
  ASSERT_EQ(2u, gets.size());
  EXPECT_EQ(403, gets[0].status);
  EXPECT_TRUE(local() == expectedLocal(0, 1u << 20));
}

TEST_F(DownloadChannelTest, RedirectsAreFollowedWithoutCountingAnAttempt) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    emu.clearRequests();
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, 1u << 20, 1);
    // The fault below matches this path and not the signed URL it points to, so the second request
    // reaches storage.
    file->addUrl(emu.baseUrl() + "/elsewhere/a.bin");
    auto fault = FaultScript::redirect("*", goodUrl());
    fault.status = status;
    fault.match = "/elsewhere/";
    emu.addFault(fault);
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(30)));
    channel->stop();
    EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
    // The file is told of the new location once, and the redirect plus the answered request make
    // two requests in all.
    ASSERT_EQ(1u, file->redirects().size());
    EXPECT_EQ(2u, emu.requests().size());
  }
}

TEST_F(DownloadChannelTest, TheRestDownloadRedirectLeadsToTheBytes) {
  // The range is the whole file, so the request after the redirect carries no Range header, and a
  // single attempt must be enough.
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, kTotal, 1);
  file->addUrl(emu.restDownloadUrl(bucketId, "f-dl", "tok"));
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
  EXPECT_TRUE(local() == content);
}

TEST_F(DownloadChannelTest, EndlessRedirectsAndRefusalsAreCappedAndCounted) {
  const unsigned retries = 2;
  // One counted attempt is a first request followed by up to kMaxUncountedRetries free ones. With
  // two attempts, the server therefore sees 2 * (kMaxUncountedRetries + 1) requests and not an
  // endless stream.
  const size_t perAttempt = CTransferChannelBase::kMaxUncountedRetries + 1;
  {
    SCOPED_TRACE("redirect loop");
    const std::string loop = emu.baseUrl() + "/loop/a.bin";
    auto fault = FaultScript::redirect("*", loop, FaultScript::kAlways);
    fault.match = "/loop/";
    emu.addFault(fault);
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, 1u << 20, retries);
    file->addUrl(loop);
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(60)));
    channel->stop();
    EXPECT_EQ(seq({{0, 0}, {1, 3}}), events.states());
    EXPECT_EQ(retries * perAttempt, emu.requests().size());
    EXPECT_EQ(ITransferChannel::kFailed, channel_test::downloadRowState(file->uid(), 0));
  }
  {
    SCOPED_TRACE("403, refresh, 403");
    emu.clearFaults();
    emu.clearRequests();
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, 1u << 20, retries);
    // No good URL is ever queued, so each forced refresh leads into another 403 until the cap
    // turns the refusals into a counted failure.
    file->addUrl(expiredUrl());
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(60)));
    channel->stop();
    EXPECT_EQ(seq({{0, 0}, {1, 3}}), events.states());
    EXPECT_EQ(retries * perAttempt, emu.requests("storage.get").size());
  }
}

TEST_F(DownloadChannelTest, AnswersThatAreNoDataOfTheRangeAreCountedFailures) {
  struct Case {
    const char* name;
    int status;
    bool ranged;
  };
  // A ranged request takes only a 206 that names its range, so even a 200 is refused: its body
  // would start at byte 0 and be written at byte 1000. A 302 without a Location leads nowhere and
  // is therefore counted, unlike a redirect that can be followed.
  const Case cases[] = {
      {"200 to a ranged request", 200, true},
      {"206 without Content-Range", 206, true},
      {"304", 304, true},
      {"500", 500, true},
      {"404 whole file", 404, false},
      {"304 whole file", 304, false},
      {"302 without Location", 302, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bv_test_support::writeFile(localPath, std::string(kTotal, '\0'));
    emu.clearRequests();
    emu.clearFaults();
    // The fault stays for every request, so the second attempt meets the same answer and the run
    // has to end by its attempt limit.
    emu.addFault(FaultScript::statusCode("storage.get", c.status, FaultScript::kAlways));
    Poco::SharedPtr<CDownloadChannel> channel =
        c.ranged ? makeChannel(1000, 5000, 2) : makeChannel(0, kTotal, 2);
    file->addUrl(goodUrl());
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(30)));
    channel->stop();
    EXPECT_EQ(seq({{0, 0}, {1, 3}}), events.states());
    EXPECT_EQ(2u, emu.requests("storage.get").size()) << "exactly the counted attempts";
    EXPECT_EQ(0, events.sum());
    EXPECT_TRUE(local() == std::string(kTotal, '\0')) << "nothing may be written";
  }
}

TEST_F(DownloadChannelTest, AContentRangeIsCheckedForItsEndsUnitAndTotal) {
  struct Case {
    const char* contentRange;
    bool accepted;
  };
  // The channel asks for 1000 to 5999. A total of 6000 is the smallest that can contain byte 5999,
  // and "BYTES" shows that the unit is compared without regard to case. The sign in "-1" fails the
  // digits-only check, and 5998 is one byte short of the asked end.
  const Case cases[] = {
      {"bytes 1000-5999/*", true},
      {"bytes 1000-5999/6000", true},
      {"BYTES 1000-5999/4206649", true},
      {"bytes 1000-5999/5999", false},  // A total that ends before the range.
      {"bytes 1000-5999/", false},
      {"bytes 1000-5999/12ab", false},
      {"bytes 1000-5999/-1", false},
      {"bytes 1000-5998/6000", false},
      {"items 1000-5999/6000", false},
  };
  // The body and its Content-Length are right in each case, so the Content-Range alone decides
  // whether the answer is taken.
  const std::string body = content.substr(1000, 5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentRange);
    bv_test_support::writeFile(localPath, std::string(kTotal, '\0'));
    bv_test_support::ScriptedPeer peer([&](bv_test_support::ScriptedPeer::Connection& conn) {
      conn.readHead();
      conn.send(std::string("HTTP/1.1 206 Partial Content\r\nContent-Range: ") + c.contentRange +
                "\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" + body);
      conn.close();
    });
    // With one attempt a refused answer ends the run at once, instead of connecting to the peer
    // again.
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(1000, 5000, 1);
    file->addUrl("http://127.0.0.1:" + std::to_string(peer.port()) + "/f-dl");
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(30)));
    channel->stop();
    if (c.accepted) {
      EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
      EXPECT_EQ(5000, events.sum());
      EXPECT_TRUE(local() == expectedLocal(1000, 5000));
    } else {
      EXPECT_EQ(seq({{0, 0}, {1, 3}}), events.states());
      EXPECT_EQ(0, events.sum());
      EXPECT_TRUE(local() == std::string(kTotal, '\0')) << "nothing may be written";
    }
  }
}

// A whole-file download (no Range) that drops mid-body goes on from the
// kept bytes with a ranged request.
TEST_F(DownloadChannelTest, WholeFileDropMidBodyResumesWithARange) {
  // Without a Range the answer is a 200 that breaks off; its 300000 bytes are kept just as those
  // of a ranged answer would be.
  emu.addFault(FaultScript::closeAfterResponseBytes("storage.get", 300000));
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, kTotal);
  file->addUrl(goodUrl());
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
  EXPECT_EQ(static_cast<long long>(kTotal), events.sum());
  EXPECT_EQ(0, events.negativeDeltas());
  EXPECT_TRUE(local() == content) << "local file differs";
  auto gets = emu.requests("storage.get");
  ASSERT_EQ(2u, gets.size());
  EXPECT_EQ("", gets[0].header("Range"));
  // Bytes are kept by now, so the request can no longer ask for the whole file and has to name the
  // rest, up to byte 4206648.
  EXPECT_EQ("bytes=300000-" + std::to_string(kTotal - 1), gets[1].header("Range"));
}

// Answers from a scripted server for the range 1000-5999 (or the whole
// file): each must fail the channel's one attempt with nothing written and
// nothing followed. Read as they come, each would write something.
TEST_F(DownloadChannelTest, AnswersWhoseHeadOrFramingDisagreeAreRefusedUnwritten) {
  const std::string body(5000, 'b');  // never written
  // This start of the head is acceptable, so the cases built on it are refused for the framing
  // that is added after it.
  const std::string ok206 = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-5999/*\r\n";
  std::string chunked = ok206 + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  {
    // Chunk sizes are written in hexadecimal, so the 5000 bytes are announced as 1388.
    std::ostringstream hex;
    hex << std::hex << body.size();
    chunked += hex.str() + "\r\n" + body + "\r\n0\r\n\r\n";
  }
  struct Case {
    const char* name;
    std::string answer;
    bool wholeFile;
  };
  // A list of lengths passes only when its values agree, so "5000, 5001" is refused although one
  // of them is right. "5e3" fails the digits-only check before it is converted. The ten-byte
  // answer is complete in itself, but it is not the 4206649 bytes of the file. The file and ftp
  // targets resolve properly and are refused by their scheme.
  const Case cases[] = {
      {"chunked range", chunked, false},
      {"longer Content-Length", ok206 + "Content-Length: 5001\r\nConnection: close\r\n\r\n" + body + "x", false},
      {"shorter Content-Length", ok206 + "Content-Length: 4000\r\nConnection: close\r\n\r\n" + body.substr(0, 4000),
       false},
      {"Content-Length not a number", ok206 + "Content-Length: 5e3\r\nConnection: close\r\n\r\n" + body, false},
      {"Content-Length list of differing values",
       ok206 + "Content-Length: 5000, 5001\r\nConnection: close\r\n\r\n" + body, false},
      {"chunked whole file",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nabcde\r\n0\r\n\r\n", true},
      {"whole file of another length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789",
       true},
      {"malformed head", "HTTP/1.1 2x6 Partial\r\n\r\n" + body, false},
      {"redirect to file://", "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n", false},
      {"redirect to ftp://", "HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/a.bin\r\nContent-Length: 0\r\n\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bv_test_support::writeFile(localPath, std::string(kTotal, '\0'));
    bv_test_support::ScriptedPeer peer([&](bv_test_support::ScriptedPeer::Connection& conn) {
      conn.readHead();
      conn.send(c.answer);
      // The connection stays open after the answer, so the refusal has to come from the answer
      // itself and not from a close.
      conn.waitUntilStopped(seconds(10));
    });
    Poco::SharedPtr<CDownloadChannel> channel = c.wholeFile ? makeChannel(0, kTotal, 1) : makeChannel(1000, 5000, 1);
    file->addUrl("http://127.0.0.1:" + std::to_string(peer.port()) + "/f-dl");
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(30)));
    channel->stop();
    // Stopped before the checks, so that the number of accepted connections is final.
    peer.stop();
    EXPECT_EQ(seq({{0, 0}, {1, 3}}), events.states());
    EXPECT_EQ(0, events.sum());
    EXPECT_TRUE(local() == std::string(kTotal, '\0')) << "nothing may be written";
    EXPECT_EQ(1, peer.connectionsAccepted()) << "nothing followed";
    EXPECT_TRUE(file->redirects().empty());
  }
}

// Framings that carry exactly the bytes asked: the channel completes and
// writes them (or, for an empty file, nothing).
TEST_F(DownloadChannelTest, AnswersWhoseFramingMatchesAreAccepted) {
  const std::string body = content.substr(1000, 5000);
  const std::string ok206 = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-5999/*\r\n";
  struct Case {
    const char* name;
    std::string answer;
    bool emptyFile;  // else the range 1000-5999
  };
  // Two equal lengths count as one. The chunked answer is taken only because an empty file reads
  // no body; its "0" line must not end up in the local file.
  const Case cases[] = {
      {"identical Content-Length list", ok206 + "Content-Length: 5000, 5000\r\nConnection: close\r\n\r\n" + body,
       false},
      {"empty file, chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bv_test_support::writeFile(localPath, std::string(kTotal, '\0'));
    bv_test_support::ScriptedPeer peer([&](bv_test_support::ScriptedPeer::Connection& conn) {
      conn.readHead();
      conn.send(c.answer);
      conn.waitUntilStopped(seconds(10));
    });
    Poco::SharedPtr<CDownloadChannel> channel;
    // makeChannel gives its file kTotal bytes, so the empty one is built by hand. Channel and file
    // then both have size 0, and the request counts as one for the whole file and carries no
    // Range.
    if (c.emptyFile) {
      file.reset(new TestFile(std::string("empty") + std::to_string(++fileCount), 0));
      channel = new CDownloadChannel(wideLocalPath, 0, 0, file.get(), 0, buffers, true);
      channel->setMaxRetries(1);
    } else {
      channel = makeChannel(1000, 5000, 1);
    }
    file->addUrl("http://127.0.0.1:" + std::to_string(peer.port()) + "/f-dl");
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(30)));
    channel->stop();
    peer.stop();
    EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
    EXPECT_EQ(c.emptyFile ? 0 : 5000, events.sum());
    EXPECT_TRUE(local() == (c.emptyFile ? std::string(kTotal, '\0') : expectedLocal(1000, 5000)));
    EXPECT_EQ(1, peer.connectionsAccepted());
  }
}

// A relative Location is taken against the URL it came from.
TEST_F(DownloadChannelTest, RelativeRedirectIsFollowedOnTheSameServer) {
  const std::string body = content.substr(1000, 5000);
  bv_test_support::ScriptedPeer peer([&](bv_test_support::ScriptedPeer::Connection& conn) {
    // The loop answers both requests on one connection: the redirect has a Content-Length of 0 and
    // does not close it, so the channel can go on there.
    for (;;) {
      const std::string head = conn.readHead();
      if (head.rfind("GET /moved/a.bin?sig=1 ", 0) == 0) {
        conn.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-5999/*\r\nContent-Length: 5000\r\n\r\n" +
                  body);
      } else {
        // Taken against /first/f-dl, the last segment is dropped and ".." leaves /first, which
        // gives /moved/a.bin with its query kept.
        conn.send("HTTP/1.1 302 Found\r\nLocation: ../moved/a.bin?sig=1\r\nContent-Length: 0\r\n\r\n");
      }
    }
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(1000, 5000, 1);
  file->addUrl(base + "/first/f-dl");
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  peer.stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
  EXPECT_TRUE(local() == expectedLocal(1000, 5000));
  EXPECT_EQ(std::vector<std::string>{base + "/moved/a.bin?sig=1"}, file->redirects());
  const std::string received = peer.received();
  EXPECT_EQ(0u, received.find("GET /first/f-dl HTTP/1.1\r\n")) << received;
  // The second request line stands right behind the blank line that ends the first head, so it
  // came without a body before it.
  EXPECT_NE(std::string::npos, received.find("\r\n\r\nGET /moved/a.bin?sig=1 HTTP/1.1\r\n")) << received;
}

// Bytes kept from an attempt that dropped stop counting when the remaining
// attempts fail before any data.
TEST_F(DownloadChannelTest, KeptBytesAreTakenBackWhenTheLastAttemptsFailToConnect) {
  const uint64_t offset = 1u << 20, size = 3u << 20;
  // The two statuses take different ways to failure: 500 fails the attempt directly, while 403
  // first goes through forced refreshes up to their cap.
  for (int status : {500, 403}) {
    SCOPED_TRACE(status);
    emu.clearFaults();
    emu.clearRequests();
    emu.addFault(FaultScript::closeAfterResponseBytes("storage.get", 300000));
    // The first request uses up the closing fault, so this one meets the requests after it. Kept
    // bytes thus exist before the failures begin.
    emu.addFault(FaultScript::statusCode("storage.get", status, FaultScript::kAlways));
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(offset, size, 3);
    file->addUrl(goodUrl());
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(60)));
    channel->stop();
    EXPECT_EQ(seq({{0, 0}, {1, 3}}), events.states());
    EXPECT_EQ(0, events.sum()) << "the kept bytes no longer count";
    // The sum is 0 after a single negative event, so that event took back all the kept bytes in
    // one step.
    EXPECT_EQ(1, events.negativeDeltas());
    EXPECT_EQ(ITransferChannel::kFailed, channel_test::downloadRowState(file->uid(), offset));
  }
}

// A listener on the channel thread may stop its channel, also while the
// engine is already stopping it (and holds the channel's control lock).
TEST_F(DownloadChannelTest, AListenerStopsItsChannelWithoutWaitingForItself) {
  for (bool engineStopsToo : {false, true}) {
    SCOPED_TRACE(engineStopsToo ? "engine stops as well" : "listener alone");
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, 1u << 20);
    file->addUrl(goodUrl());
    EventRecorder events(*channel);
    // 1 MiB at 200000 bytes a second takes more than five seconds, so the range cannot complete
    // before the stop arrives.
    channel->setMaxTransferSpeed(200000);
    std::mutex mtx;
    std::condition_variable cv;
    bool inListener = false;
    bool engineDone = false;
    auto listener = [&](const void*, const long long&) {
      {
        std::lock_guard<std::mutex> lock(mtx);
        // Progress can be reported again, also when a stop takes bytes back; only the first call
        // may act, or the listener would stop the channel from within its own stop.
        if (inListener) return;
        inListener = true;
      }
      // A pause request that the engine's stop clears once it holds the
      // control lock, just before it joins this thread.
      if (engineStopsToo) channel->pause();
      cv.notify_all();
      if (engineStopsToo) {
        const auto end = std::chrono::steady_clock::now() + seconds(20);
        while (channel->isPaused() && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(milliseconds(1));
        EXPECT_FALSE(channel->isPaused()) << "the engine never began to stop the channel";
      }
      channel->stop();
    };
    // Poco::delegate takes an object and a member function, so this wraps the lambda. It must
    // outlive the subscription, which is removed below.
    struct Hook {
      std::function<void(const void*, const long long&)> f;
      void on(const void* s, const long long& d) { f(s, d); }
    } hook{listener};
    channel->progressEvent += Poco::delegate(&hook, &Hook::on);
    ASSERT_EQ(0, channel->start());
    {
      // The engine thread starts only once the channel thread is inside the listener, so its stop
      // meets a callback that is still running.
      std::unique_lock<std::mutex> lock(mtx);
      ASSERT_TRUE(cv.wait_for(lock, seconds(10), [&] { return inListener; }));
    }
    std::thread engine([&] {
      if (engineStopsToo) channel->stop();
      std::lock_guard<std::mutex> lock(mtx);
      engineDone = true;
      cv.notify_all();
    });
    bool ended = false;
    {
      std::unique_lock<std::mutex> lock(mtx);
      // When the listener acts alone, the other thread has nothing to stop and sets the flag at
      // once; this wait matters for the case in which both stop the channel.
      ended = cv.wait_for(lock, seconds(20), [&] { return engineDone; });
    }
    if (!ended) {
      // Both threads wait for each other; nothing can end this run.
      ADD_FAILURE() << "stop from the channel thread deadlocked";
      // abort need not write out buffered streams, so without this the failure message could be
      // lost.
      std::fflush(nullptr);
      std::abort();
    }
    engine.join();
    ASSERT_TRUE(events.waitForEnd(seconds(20)));
    // The listener's stop ran on the channel thread and could not join it. This one comes from
    // outside and does, after which the hook can be removed without a call still being under way.
    channel->stop();
    channel->progressEvent -= Poco::delegate(&hook, &Hook::on);
    EXPECT_EQ(seq({{0, 0}, {5, 0}}), events.states());
    EXPECT_EQ(0, events.sum());
  }
}

// A listener that throws ends the run as failed; chunks still being written
// land before the file object goes, and a later start begins afresh.
TEST_F(DownloadChannelTest, AThrowingListenerFailsTheRunAndALaterStartCompletesIt) {
  const uint64_t offset = 1u << 20, size = 3u << 20;
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(offset, size);
  file->addUrl(goodUrl());
  EventRecorder events(*channel);
  // Created after the recorder and disarmed before the second run, which shall go through
  // undisturbed.
  channel_test::ThrowingListener thrower(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(1, thrower.thrown());
  // A chunk keeps its buffer until it has been written, so a full pool shows that the writer
  // finished with everything queued before the exception.
  EXPECT_TRUE(channel_test::everyBufferIsBack(*buffers)) << "a buffer is still held after the run";
  EXPECT_EQ(seq({{0, 0}, {1, 0}}), events.states());
  EXPECT_EQ(0, events.sum()) << "the failed run's bytes are taken back";

  thrower.disarm();
  ASSERT_EQ(0, channel->start());
  // The recorder already holds the end of the failed run, so this waits for the completed state by
  // name.
  ASSERT_TRUE(events.waitForState(ITransferChannel::kCompleted, seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {1, 0}, {0, 0}, {2, 0}}), events.states());
  // The recorder spans both runs. The first nets to 0, so a total of exactly one range shows that
  // the second began at its first byte and not behind bytes of the first.
  EXPECT_EQ(static_cast<long long>(size), events.sum());
  EXPECT_TRUE(local() == expectedLocal(offset, size)) << "local file differs";
}

TEST_F(DownloadChannelTest, WithoutAUsableParentOrUrlTheChannelFailsBeforeConnecting) {
  {
    SCOPED_TRACE("not a download file");
    // An ITransferFile that is no IDownloadUrlSource, so the channel's constructor drops it and
    // there is nobody to ask for a URL.
    channel_test::PlainFile plain;
    Poco::SharedPtr<CDownloadChannel> channel =
        new CDownloadChannel(wideLocalPath, 0, 10, &plain, 0, buffers, false);
    EXPECT_EQ(nullptr, channel->getParent());
    channel->setMaxRetries(3);
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(30)));
    channel->stop();
    EXPECT_EQ(seq({{0, 0}, {1, 6}}), events.states());
  }
  for (dt_error refreshError : {DT_BODY_NOT_ACCEPTED, DT_FAILURE}) {
    SCOPED_TRACE(refreshError);
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, 10);
    file->setRefreshError(refreshError);
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(30)));
    channel->stop();
    // DT_BODY_NOT_ACCEPTED passes through onBeforeConnectionInit unchanged and is reported as 3.
    // DT_FAILURE without a URL becomes DT_NO_DOWNLOAD_URL there and is reported as 6, the same as
    // for the missing parent above.
    const uint32_t type = refreshError == DT_BODY_NOT_ACCEPTED ? 3 : 6;
    EXPECT_EQ(seq({{0, 0}, {1, type}}), events.states());
    EXPECT_EQ(ITransferChannel::kFailed, channel_test::downloadRowState(file->uid(), 0));
  }
  // Covers both blocks: with no URL, not even a first request may reach the server.
  EXPECT_TRUE(emu.requests().empty());
}

TEST_F(DownloadChannelTest, EmptyPathIsRefusedAndMissingFileFailsAsLocalError) {
  {
    Poco::SharedPtr<CDownloadChannel> channel =
        new CDownloadChannel(L"", 0, 10, nullptr, 0, buffers, false);
    // The empty path is refused before the base is started, so a missing parent does not matter
    // here and no recorder is needed.
    EXPECT_EQ(1, channel->start());
    EXPECT_FALSE(channel->isStarted());
  }
  std::wstring missing;
  string_convert::StringToWstring(dir.file("missing.dl"), missing);
  file.reset(new TestFile("missing-file", kTotal));
  file->addUrl(goodUrl());
  // isNew is true, so the constructor inserts the row as kTransferring. The failed open stores
  // nothing over it, and the row is found like that at the end.
  Poco::SharedPtr<CDownloadChannel> channel =
      new CDownloadChannel(missing, 0, 10, file.get(), 0, buffers, true);
  channel->setMaxRetries(3);
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {1, 1}}), events.states());
  EXPECT_EQ(ITransferChannel::kTransferring, channel_test::downloadRowState("missing-file", 0))
      << "an open failure writes no state";
}

// /dev/full refuses every write of the range: the range is a local
// failure, never recorded as completed.
TEST_F(DownloadChannelTest, ARangeWhoseBytesCannotBeWrittenIsALocalFailureNotCompleted) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  file.reset(new TestFile("unflushed-file", kTotal));
  file->addUrl(goodUrl());
  Poco::SharedPtr<CDownloadChannel> channel =
      new CDownloadChannel(L"/dev/full", 100, 10, file.get(), 0, buffers, true);
  channel->setMaxRetries(2);
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {1, 1}}), events.states());
  EXPECT_EQ(0, events.sum()) << "no byte of the range counts";
  EXPECT_EQ(ITransferChannel::kFailed, channel_test::downloadRowState("unflushed-file", 100));
  // A local failure counts as an attempt like any other, so a limit of two gives two requests.
  EXPECT_EQ(2u, emu.requests("storage.get").size());
}

// Writes go through the real file; a flush reports what the test says and
// records how much of the range was in the file when it was asked for.
class SyncWatch {
 public:
  // Holds one flag for each byte of the range, none set at first. Flags are not cleared between
  // attempts, so a retry that writes just the rest of the range still finds it whole at its flush.
  SyncWatch(uint64_t first, uint64_t size, bool syncSucceeds)
      : m_first(first), m_written(size, false), m_syncSucceeds(syncSucceeds) {}

  // Writes may be reported from another thread than flushes, hence the lock. Positions outside the
  // range are skipped, since the flags cover the range alone.
  void wrote(uint64_t position, uint64_t length) {
    std::lock_guard<std::mutex> lock(m_mtx);
    for (uint64_t p = position; p < position + length; ++p)
      if (p >= m_first && p - m_first < m_written.size()) m_written[p - m_first] = true;
  }
  // The state of the range is noted before the result is given, so a flush that is told to fail is
  // recorded as well.
  bool synced() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_syncWithWholeRange.push_back(
        std::find(m_written.begin(), m_written.end(), false) == m_written.end());
    return m_syncSucceeds;
  }
  // Per flush: whether every byte of the range had been written before it.
  std::vector<bool> syncs() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_syncWithWholeRange;
  }

 private:
  const uint64_t m_first;
  std::mutex m_mtx;
  std::vector<bool> m_written;             // GUARDED_BY(m_mtx)
  std::vector<bool> m_syncWithWholeRange;  // GUARDED_BY(m_mtx)
  const bool m_syncSucceeds;
};

// Passes each call on to the real file and keeps its own position, because WriteBuffer is not told
// where it writes. A Seek sets the position, and each write that succeeds moves it on.
class WatchedFile : public ILocalFile {
 public:
  WatchedFile(ILocalFile* real, SyncWatch& watch) : m_real(real), m_watch(watch) {}
  bool Open(const std::string& path, open_mode_t mode) override { return m_real->Open(path, mode); }
  void Close() override { m_real->Close(); }
  bool WriteBuffer(const void* data, int length) override {
    if (!m_real->WriteBuffer(data, length)) return false;
    // Reported after the real write returned, so a flag stands for a byte that the file has
    // accepted.
    m_watch.wrote(m_position, static_cast<uint64_t>(length));
    m_position += static_cast<uint64_t>(length);
    return true;
  }
  bool ReadBuffer(void* buffer, int length, unsigned int& read) override {
    return m_real->ReadBuffer(buffer, length, read);
  }
  bool Seek(long long offset) override {
    m_position = static_cast<uint64_t>(offset);
    return m_real->Seek(offset);
  }
  // The real flush goes first; if it fails, the watch is not asked and no flush is recorded.
  bool Sync() override { return m_real->Sync() && m_watch.synced(); }

 private:
  std::unique_ptr<ILocalFile> m_real;
  SyncWatch& m_watch;
  uint64_t m_position = 0;  // One user at a time, like the real file.
};

// A download channel whose local file is wrapped for the watch; everything else runs as in
// production.
class WatchedDownloadChannel : public CDownloadChannel {
 public:
  WatchedDownloadChannel(const std::wstring& path, uint64_t offset, uint64_t size,
                         ITransferFile* parent, const Poco::SharedPtr<ITransferBufferManager>& buffers,
                         SyncWatch& watch)
      : CDownloadChannel(path, offset, size, parent, 0, buffers, true), m_watch(watch) {}
  // createLocalFile and m_watch belong to this class, so the thread has to end here. By the time
  // ~CDownloadChannel runs, this part of the object is gone.
  ~WatchedDownloadChannel() override { shutdownThread(); }

 protected:
  ILocalFile* createLocalFile() override {
    ILocalFile* real = ILocalFile::create();
    // The wrapper takes ownership of the real file and deletes it along with itself.
    return real ? new WatchedFile(real, m_watch) : nullptr;
  }

 private:
  SyncWatch& m_watch;
};

// A range is recorded as completed only once the file is flushed, and the
// flush comes after the range's last byte is written: a flush that fails
// fails the range.
TEST_F(DownloadChannelTest, ARangeIsCompletedOnlyByAFlushAfterItsLastWrite) {
  const uint64_t offset = 1u << 20, size = 3u << 20;
  for (bool syncSucceeds : {true, false}) {
    SCOPED_TRACE(syncSucceeds ? "flush succeeds" : "flush fails");
    bv_test_support::writeFile(localPath, std::string(kTotal, '\0'));
    emu.clearRequests();
    // The two cases get different uids, so each reads the state of its own row.
    file.reset(new TestFile(std::string("watched-") + (syncSucceeds ? "ok" : "failing"), kTotal));
    file->addUrl(goodUrl());
    // Declared before the channel, because the files that the channel creates hold a reference to
    // it.
    SyncWatch watch(offset, size, syncSucceeds);
    Poco::SharedPtr<WatchedDownloadChannel> channel =
        new WatchedDownloadChannel(wideLocalPath, offset, size, file.get(), buffers, watch);
    channel->setMaxRetries(2);
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(30)));
    channel->stop();
    const std::vector<bool> syncs = watch.syncs();
    // Two attempts are allowed. With a failing flush both of them reach the range's end and ask
    // for one; with a successful flush the first attempt ends the run.
    ASSERT_EQ(syncSucceeds ? 1u : 2u, syncs.size()) << "one flush per attempt that wrote the range";
    for (bool wholeRange : syncs) EXPECT_TRUE(wholeRange) << "flushed before the last write";
    if (syncSucceeds) {
      EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
      EXPECT_EQ(static_cast<long long>(size), events.sum());
      EXPECT_EQ(ITransferChannel::kCompleted, channel_test::downloadRowState(file->uid(), offset));
    } else {
      EXPECT_EQ(seq({{0, 0}, {1, 1}}), events.states());
      EXPECT_EQ(0, events.sum()) << "no byte of an unflushed range counts";
      EXPECT_EQ(ITransferChannel::kFailed, channel_test::downloadRowState(file->uid(), offset));
    }
    EXPECT_EQ(syncSucceeds ? 1u : 2u, emu.requests("storage.get").size());
  }
}

// Sets the file size limit for a scope, with SIGXFSZ ignored so that a
// write past it fails with EFBIG; both are restored however the scope ends.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t limit) {
    m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
    if (!m_ok) return;
    // SIGXFSZ ends the process by default. The old handler is kept for the destructor.
    m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = m_old;
    // Only the soft limit is lowered, as a process may raise it again up to its hard limit without
    // privileges.
    limited.rlim_cur = limit;
    m_ok = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    // SIG_ERR is the initial value and means that no handler was replaced.
    if (m_oldHandler != SIG_ERR) ::signal(SIGXFSZ, m_oldHandler);
  }
  bool ok() const { return m_ok; }

 private:
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  struct rlimit m_old {};
  void (*m_oldHandler)(int) = SIG_ERR;
  bool m_ok = false;
};

// Chunks are written while the next ones are received: when one fails
// mid-range, the next attempt starts where the bytes that landed end, never
// after chunks that were counted but did not reach the file. The file size
// limit makes every write past a point fail.
TEST_F(DownloadChannelTest, AWriteFailingMidRangeResumesWhereTheLandedBytesEnd) {
  // The limit falls at 1048576 + 600000 = 1648576, inside the range, so some chunks are written
  // before the failure and the second attempt has kept bytes to build on.
  const uint64_t offset = 1u << 20, size = 3u << 20, writable = 600000;
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(offset, size, 2);
  file->addUrl(goodUrl());
  EventRecorder events(*channel);
  {
    // The limit holds for the whole process, so its scope covers the run and nothing else.
    ScopedFileSizeLimit limit(offset + writable);
    ASSERT_TRUE(limit.ok());
    ASSERT_EQ(0, channel->start());
    // Asserted only after the stop: an assertion that returned earlier would lift the limit while
    // the channel was still writing.
    const bool ended = events.waitForEnd(seconds(30));
    channel->stop();
    ASSERT_TRUE(ended);
  }
  EXPECT_EQ(seq({{0, 0}, {1, 1}}), events.states());
  EXPECT_EQ(0, events.sum()) << "no byte of the failed range counts";
  EXPECT_EQ(ITransferChannel::kFailed, channel_test::downloadRowState(file->uid(), offset));
  auto gets = emu.requests("storage.get");
  ASSERT_EQ(2u, gets.size());
  const std::string prefix = "bytes=";
  const std::string range = gets[1].header("Range");
  ASSERT_EQ(0u, range.find(prefix));
  // std::stoull stops at the dash, so this reads the first byte of the range.
  const uint64_t resumeAt = std::stoull(range.substr(prefix.size()));
  EXPECT_GT(resumeAt, offset) << "whole chunks landed before the limit";
  // The exact point depends on how the received bytes fall into chunks, so it is checked between
  // two bounds. The comparison below then shows that the bytes before it really are in the file.
  EXPECT_LE(resumeAt, offset + writable);
  EXPECT_TRUE(local().substr(offset, resumeAt - offset) == content.substr(offset, resumeAt - offset))
      << "the bytes before the resumed range are in the file";
}

// Controls at each point of a run. The throttle keeps the transfer slow
// enough to act in its middle.
TEST_F(DownloadChannelTest, ControlsAtEachPointGiveTheirEventsAndRows) {
  enum When { kBeforeFirstAttempt, kMidTransfer, kWhilePaused };
  enum What { kStop, kCancel, kResume };
  struct Case {
    When when;
    What what;
    std::vector<StateSeen> states;
    int row;            // Stored state at the end.
    bool keepsBytes;    // Progress sum after the run equals the kept bytes.
  };
  // A stop stores no state: the row keeps the 0 it was inserted with, or the 3 of a pause before
  // it. A cancel stores 4 and a completed run 2. A paused channel first reports that it is
  // transferring again, even when it is stopped or cancelled instead of resumed.
  const Case cases[] = {
      {kBeforeFirstAttempt, kResume, {{0, 0}, {3, 0}, {0, 0}, {2, 0}}, 2, true},
      {kBeforeFirstAttempt, kStop, {{0, 0}, {3, 0}, {0, 0}, {5, 0}}, 3, false},
      {kBeforeFirstAttempt, kCancel, {{0, 0}, {3, 0}, {0, 0}, {4, 0}}, 4, false},
      {kMidTransfer, kStop, {{0, 0}, {5, 0}}, 0, false},
      {kMidTransfer, kCancel, {{0, 0}, {4, 0}}, 4, true},
      {kWhilePaused, kResume, {{0, 0}, {3, 0}, {0, 0}, {2, 0}}, 2, true},
      {kWhilePaused, kStop, {{0, 0}, {3, 0}, {0, 0}, {5, 0}}, 3, false},
      {kWhilePaused, kCancel, {{0, 0}, {3, 0}, {0, 0}, {4, 0}}, 4, true},
  };
  const uint64_t size = 1u << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "when " << c.when << " what " << c.what);
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, size);
    file->addUrl(goodUrl());
    EventRecorder events(*channel);
    // 0 means no limit. The other actions need a transfer that is still going on when they come,
    // and 1 MiB at 200000 bytes a second gives them several seconds.
    channel->setMaxTransferSpeed(c.what == kResume ? 0 : 200000);
    if (c.when == kBeforeFirstAttempt) {
      // Asked for before the start, so the run pauses before its first attempt.
      channel->pause();
      ASSERT_EQ(0, channel->start());
      ASSERT_TRUE(events.waitForState(ITransferChannel::kPaused, seconds(10)));
      EXPECT_EQ(ITransferChannel::kPaused, channel_test::downloadRowState(file->uid(), 0));
    } else {
      // The resume case was left without a limit above, but it must not complete before the pause
      // arrives.
      if (c.when == kWhilePaused) channel->setMaxTransferSpeed(200000);
      ASSERT_EQ(0, channel->start());
      // A first byte of progress proves that the transfer is under way when the action comes.
      ASSERT_TRUE(events.waitForProgress(1, seconds(10)));
      if (c.when == kWhilePaused) {
        channel->pause();
        ASSERT_TRUE(events.waitForState(ITransferChannel::kPaused, seconds(10)));
        EXPECT_TRUE(channel->isPaused());
        EXPECT_EQ(ITransferChannel::kPaused, channel_test::downloadRowState(file->uid(), 0));
        // The slow speed has done its work once the channel is paused, and the rest may come at
        // full speed.
        if (c.what == kResume) channel->setMaxTransferSpeed(0);
      }
    }
    const auto before = std::chrono::steady_clock::now();
    switch (c.what) {
      case kStop:
        channel->stop();
        break;
      case kCancel:
        channel->cancel();
        break;
      case kResume:
        channel->resume();
        ASSERT_TRUE(events.waitForEnd(seconds(30)));
        channel->stop();
        break;
    }
    // A resume runs on to the end of the transfer, so its time says nothing about how fast a
    // control takes effect.
    if (c.what != kResume) {
      EXPECT_LT(std::chrono::steady_clock::now() - before, seconds(10)) << "stop and cancel are prompt";
    }
    EXPECT_FALSE(channel->isStarted());
    EXPECT_EQ(c.states, events.states());
    EXPECT_EQ(c.row, channel_test::downloadRowState(file->uid(), 0));
    if (c.what == kResume) {
      EXPECT_EQ(static_cast<long long>(size), events.sum());
      EXPECT_TRUE(local() == expectedLocal(0, size));
    } else if (!c.keepsBytes) {
      EXPECT_EQ(0, events.sum()) << "a stop takes back the kept bytes";
    }
  }
}

TEST_F(DownloadChannelTest, StopEndsAChannelBlockedOnASilentPeer) {
  // Far above the stop bound below, so that only the stop can end the read.
  bv_test_support::ScopedInactivityLimit limit(30000);
  for (bool head : {true, false}) {
    SCOPED_TRACE(head ? "silent before the head" : "silent in the body");
    emu.clearFaults();
    emu.clearRequests();
    if (head) {
      emu.addFault(FaultScript::silent("storage.get"));
    } else {
      // Head and a first piece, then nothing for longer than the test.
      emu.addFault(FaultScript::slow("storage.get", 1, 0));
    }
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, 1u << 20);
    file->addUrl(goodUrl());
    // Taken anew in each round, so that the response line logged in one round is not counted in
    // the next.
    const bv_test_support::LogSince log;
    EventRecorder events(*channel);
    ASSERT_EQ(0, channel->start());
    // The request has reached the peer: the channel waits for the head. In
    // the body case, the channel's note that it has the head shows it
    // reading on (at 1 byte a second no buffer fills to report progress).
    const char* const reading = "Successfully received response!";
    // Polls for up to about ten seconds. The head case has to see the request alone, while the
    // body case also waits for the log line.
    for (int i = 0; i < 1000 && (emu.requests("storage.get").empty() || (!head && log.count(reading) == 0));
         ++i)
      std::this_thread::sleep_for(milliseconds(10));
    ASSERT_FALSE(emu.requests("storage.get").empty());
    if (!head) {
      ASSERT_EQ(1, log.count(reading)) << log.text();
    }
    const auto before = std::chrono::steady_clock::now();
    channel->stop();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, seconds(10)) << "the stop cuts the read, not the inactivity limit";
    // The run ends as stopped and not as failed, although the stop broke off a read.
    EXPECT_EQ(ITransferChannel::kStopped, events.states().back().state);
    EXPECT_EQ(0, events.sum());
  }
}

TEST_F(DownloadChannelTest, FileBytesThatCameWithTheHeadStayOutOfTheLog) {
  // The head and the file's first bytes in one write, so that they come in
  // the same read; the log goes out with crash reports.
  const bv_test_support::LogSince since;
  const std::string marker = "file-content-marker-5c1e";
  // Each repeat is 25 bytes long, so the loop ends at 20 repeats and exactly 500 bytes, which the
  // head announces as 0-499.
  std::string body;
  while (body.size() < 500) body += marker + "|";
  bv_test_support::ScriptedPeer peer([&](bv_test_support::ScriptedPeer::Connection& c) {
    c.readHead();
    c.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" +
           std::to_string(body.size() - 1) + "/" + std::to_string(kTotal) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    c.waitUntilStopped(seconds(10));
  });
  // 500 bytes of a far larger file, so the request carries a Range and a 206 is the right answer.
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, body.size());
  file->addUrl("http://127.0.0.1:" + std::to_string(peer.port()) + "/storage/download/x");
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
  EXPECT_EQ(body, local().substr(0, body.size()));
  const std::string log = bv_test_support::LibraryTestEnvironment::logText();
  // Shows that the head was logged at all; otherwise a missing marker would prove nothing.
  EXPECT_EQ(1, since.count("Received http response: HTTP/1.1 206 Partial Content"));
  EXPECT_EQ(std::string::npos, log.find(marker)) << "file content in the log";
}

TEST_F(DownloadChannelTest, APeerSilentMidBodyFailsTheAttemptOnceTheLimitHasPassed) {
  const long limitMs = 2000;
  bv_test_support::ScopedInactivityLimit limit(limitMs);
  const uint64_t size = 1u << 20;
  // Pieces of the body apart by less than the limit keep the attempt
  // alive however they fall into chunks; the silence after the last one
  // ends it.
  const std::vector<size_t> pieces = {300000, 1000, 70000, 1};
  // 2000 / 3 = 666 ms, well inside the limit, so the pauses between the pieces must not end the
  // attempt.
  const int gapMs = static_cast<int>(limitMs / 3);
  std::mutex mtx;
  std::condition_variable cv;
  bool lastSent = false;
  std::chrono::steady_clock::time_point lastSentAt;
  bv_test_support::ScriptedPeer peer([&](bv_test_support::ScriptedPeer::Connection& c) {
    c.readHead();
    c.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(size - 1) +
           "/" + std::to_string(kTotal) + "\r\nContent-Length: " + std::to_string(size) +
           "\r\n\r\n");
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(milliseconds(gapMs));
      c.send(content.substr(at, pieces[i]));
      at += pieces[i];
    }
    {
      std::lock_guard<std::mutex> lock(mtx);
      lastSent = true;
      // Taken after the send, so the measured silence can come out slightly shorter than the real
      // one; the lower bound below allows 100 ms for this.
      lastSentAt = std::chrono::steady_clock::now();
    }
    cv.notify_all();
    c.waitUntilStopped();
  });
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, size, 1);
  file->addUrl("http://127.0.0.1:" + std::to_string(peer.port()) + "/storage/download/x");
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  {
    std::unique_lock<std::mutex> lock(mtx);
    ASSERT_TRUE(cv.wait_for(lock, seconds(30), [&] { return lastSent; }));
  }
  // At most 16 seconds, so a channel that never gives up fails the test instead of hanging it.
  ASSERT_TRUE(events.waitForEnd(milliseconds(8 * limitMs)));
  const auto silentFor = std::chrono::duration_cast<milliseconds>(
      std::chrono::steady_clock::now() - lastSentAt);
  // The error number is 4 here, while the answers refused before their body was read gave 3.
  EXPECT_EQ(seq({{0, 0}, {1, 4}}), events.states());
  EXPECT_GE(silentFor.count(), limitMs - 100) << "failed before the limit had passed";
  EXPECT_LT(silentFor.count(), limitMs + 3000) << "the limit did not hold mid-body";
  EXPECT_EQ(0, events.sum());
  channel->stop();
}

// The channels' time, set for one scope (no channel may run at either end).
class ScopedChannelClock {
 public:
  // The clock is set for all channels at once and by pointer, so the atomic has to outlive this
  // object and the destructor takes it away again.
  explicit ScopedChannelClock(std::atomic<int64_t>& us) { CTransferChannelBase::setClockForTesting(&us); }
  ~ScopedChannelClock() { CTransferChannelBase::setClockForTesting(nullptr); }
};

TEST_F(DownloadChannelTest, ThrottleHoldsTheLimitAndASpeedChangeTakesEffect) {
  const unsigned speed = 1000000;
  const uint64_t size = 4000000;
  {
    // On the channels' own time, which moves only when a throttled channel
    // waits for its next window: each one-second window moves at most one
    // budget of speed bytes, and the run takes exactly the windows its
    // bytes need (no more: the throttle must not hold it below its limit).
    const int64_t start = 1000 * 1000000LL;
    std::atomic<int64_t> nowUs{start};
    // Declared before the channel, so the channel is destroyed while the clock is still in place.
    const ScopedChannelClock clock(nowUs);
    Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, size);
    file->addUrl(goodUrl());
    EventRecorder events(*channel);
    std::mutex mtx;
    std::vector<std::pair<int64_t, long long>> seen;  // (channel time, sum so far)
    long long sum = 0;
    struct Hook {
      std::function<void(const long long&)> f;
      void on(const void*, const long long& d) { f(d); }
    } hook{[&](const long long& delta) {
      std::lock_guard<std::mutex> lock(mtx);
      sum += delta;
      // Runs on the channel thread, so the time noted is the channel's own at the moment the bytes
      // are reported.
      seen.emplace_back(nowUs.load() - start, sum);
    }};
    channel->progressEvent += Poco::delegate(&hook, &Hook::on);
    channel->setMaxTransferSpeed(speed);
    ASSERT_EQ(0, channel->start());
    ASSERT_TRUE(events.waitForEnd(seconds(60)));
    channel->stop();
    channel->progressEvent -= Poco::delegate(&hook, &Hook::on);
    EXPECT_EQ(ITransferChannel::kCompleted, events.states().back().state);
    std::lock_guard<std::mutex> lock(mtx);
    ASSERT_FALSE(seen.empty());
    for (const auto& s : seen) {
      // Times from 0 to 999999 us are in the first window. At 2000000 us three windows have begun,
      // so at most 3000000 bytes may have been reported.
      const long long windows = s.first / 1000000 + 1;
      EXPECT_LE(s.second, windows * speed) << "at " << s.first << " us";
    }
    EXPECT_EQ(static_cast<long long>(size), seen.back().second);
    // The windows that begin at 0, 1, 2 and 3 seconds carry 1000000 bytes each, so the last bytes
    // come at 3 seconds.
    EXPECT_EQ(3 * 1000000LL, seen.back().first) << "4 MB at 1 MB per window: the fourth window ends it";
  }

  // A limit lifted while the channel waits in its window lets it finish
  // at once.
  Poco::SharedPtr<CDownloadChannel> second = makeChannel(0, kTotal);
  file->addUrl(goodUrl());
  EventRecorder events2(*second);
  second->setMaxTransferSpeed(100000);
  ASSERT_EQ(0, second->start());
  ASSERT_TRUE(events2.waitForProgress(1, seconds(10)));
  second->setMaxTransferSpeed(0);
  // At 100000 bytes a second the 4206649 bytes would need about 42 seconds, so an end within 20
  // shows that the new speed was picked up.
  ASSERT_TRUE(events2.waitForEnd(seconds(20)));
  second->stop();
  EXPECT_EQ(ITransferChannel::kCompleted, events2.states().back().state);
  EXPECT_TRUE(local() == content);
}

TEST_F(DownloadChannelTest, ALimitSetWhileRunningIsHeldAndStopStaysPrompt) {
  // Small buffers make progress come in small steps and keep the allowance for chunks already
  // under way low.
  buffers = channel_test::makeBuffers(64 * 1024);
  emu.addFault(FaultScript::slow("storage.get", 1000000));  // Unthrottled: 1 MB/s.
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, kTotal);
  file->addUrl(goodUrl());
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  // The limit has to meet a transfer that is already running without one.
  ASSERT_TRUE(events.waitForProgress(100000, seconds(20)));
  channel->setMaxTransferSpeed(200000);
  const auto setAt = std::chrono::steady_clock::now();
  // Read after the limit was set, so bytes that were reported before it are left out of the
  // growth.
  const long long atSet = events.sum();
  // A window to measure the rate over; past it the channel must move on
  // (bounded, for a loaded machine), and the bound takes the real time.
  std::this_thread::sleep_for(milliseconds(2000));
  EXPECT_TRUE(events.waitForProgress(atSet + 1, seconds(20))) << "the channel must not stall";
  const long long grown = events.sum() - atSet;
  // After 2.1 seconds, for example, the bound is (2 + 1) * 200000 + 131072 = 731072 bytes, against
  // about two million without a limit.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - setAt).count();
  // One budget per window begun since the limit was set, plus the buffers
  // already under way when it was picked up.
  EXPECT_LE(grown, (static_cast<long long>(elapsed) + 1) * 200000 + 2 * 64 * 1024)
      << "unthrottled it would move about 1 MB a second; " << elapsed << " s";
  const auto before = std::chrono::steady_clock::now();
  channel->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, seconds(10));
  EXPECT_EQ(ITransferChannel::kStopped, events.states().back().state);
  EXPECT_EQ(0, events.sum());
}

// The owner lets go of the file while its channel runs: the channel never
// reaches the old parent again (freed here, so a late use is a sanitizer
// error), and a drop that then needs a new URL ends it as failed.
TEST_F(DownloadChannelTest, ParentTakenAwayWhileRunningIsNeverReachedAgain) {
  emu.addFault(FaultScript::closeAfterResponseBytes("storage.get", 300000));
  // Every later request; the first is the drop's (the first live script wins).
  emu.addFault(FaultScript::statusCode("storage.get", 403, FaultScript::kAlways));
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, 1u << 20, 2);
  file->addUrl(goodUrl());
  EventRecorder events(*channel);
  channel->setMaxTransferSpeed(200000);  // the drop comes in the second window
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForProgress(1, seconds(20)));
  // Has to come before file.reset(), because the channel keeps a plain pointer to its parent.
  channel->setParent(nullptr);
  EXPECT_EQ(nullptr, channel->getParent());
  const int refreshesBefore = file->refreshes() + file->forcedRefreshes();
  // The single refresh is the one that gave the channel its first URL; the drop has not asked for
  // another yet.
  EXPECT_EQ(1, refreshesBefore);
  file.reset();
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  // The drop uses the first attempt. The second gets a 403, onConnectionFailure finds no parent to
  // ask for a new URL, and the run ends with its attempts used up.
  EXPECT_EQ(ITransferChannel::kFailed, events.states().back().state);
  EXPECT_EQ(0, events.sum()) << "the kept bytes no longer count";
}

TEST_F(DownloadChannelTest, ResumeOfAChannelThatDoesNotRunOnlyClearsThePauseRequest) {
  Poco::SharedPtr<CDownloadChannel> channel = makeChannel(0, 1u << 20);
  file->addUrl(goodUrl());
  // No thread runs yet, so the request is only remembered; left in place, it would pause the next
  // run before its first attempt.
  channel->pause();
  EXPECT_TRUE(channel->isPaused());
  channel->resume();
  EXPECT_FALSE(channel->isPaused());
  EventRecorder events(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(events.waitForEnd(seconds(30)));
  channel->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), events.states());
  // A channel can run again after its run ended.
  EventRecorder again(*channel);
  ASSERT_EQ(0, channel->start());
  ASSERT_TRUE(again.waitForEnd(seconds(30)));
  EXPECT_EQ(ITransferChannel::kCompleted, again.states().back().state);
}

// At a high reported speed the dynamic buffer size passes the pool: each
// channel still asks for a small chunk, so channels sharing the pool all
// get buffers and every part arrives.
TEST_F(DownloadChannelTest, ChannelsSharingThePoolAtHighSpeedTakeSmallChunks) {
  buffers = channel_test::makeBuffers(0);  // The speed-driven manager.
  buffers->updateTransferSpeed(1000000000);  // Wants 500 MB buffers.
  const uint64_t most = CTransferChannelBase::kMaxChunkBytes;
  // 4206649 is odd: the first channel gets 2103324 bytes and the second 2103325, and together they
  // cover the file without a gap.
  const uint64_t half = kTotal / 2;
  file.reset(new TestFile("SharedPool", kTotal));
  file->addUrl(goodUrl());
  Poco::SharedPtr<CDownloadChannel> a =
      new CDownloadChannel(wideLocalPath, 0, half, file.get(), 0, buffers, true);
  // Both channels use the same local path and the same pool, and each writes at its own offset, so
  // the final comparison also shows that neither disturbs the other.
  Poco::SharedPtr<CDownloadChannel> b =
      new CDownloadChannel(wideLocalPath, half, kTotal - half, file.get(), 1, buffers, true);
  a->setMaxRetries(3);
  b->setMaxRetries(3);
  EventRecorder ea(*a), eb(*b);
  ASSERT_EQ(0, a->start());
  ASSERT_EQ(0, b->start());
  ASSERT_TRUE(ea.waitForEnd(seconds(30)));
  ASSERT_TRUE(eb.waitForEnd(seconds(30)));
  a->stop();
  b->stop();
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), ea.states());
  EXPECT_EQ(seq({{0, 0}, {2, 0}}), eb.states());
  EXPECT_TRUE(local() == content) << "local file differs";
  for (EventRecorder* e : {&ea, &eb}) {
    const std::vector<long long> d = e->deltas();
    // With no chunk larger than most, a part needs at least half / most reports. Fewer would mean
    // that a chunk had grown past the cap.
    EXPECT_GE(d.size(), half / most);
    for (long long x : d) EXPECT_LE(x, static_cast<long long>(most));
  }
}

}  // namespace
}  // namespace bv_transfers
