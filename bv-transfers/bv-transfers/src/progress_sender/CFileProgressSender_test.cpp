#include "progress_sender/CFileProgressSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>
#include <json/value.h>
#include <Poco/ThreadPool.h>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "progress_sender/CFileProgressSenderHelper.h"

BV_LIBRARY_TEST_ENVIRONMENT(2000);

namespace bv_transfers {
namespace {

using bv_emulator::FaultScript;
using bv_emulator::LoggedRequest;

const char kBucket[] = "b-1";
const char kToken[] = "tok-Secret-5521";
const int64_t kSecond = 1000000;

std::atomic<int64_t> g_nowUs{0};
int64_t fakeClock() { return g_nowUs.load(); }

CBvTransfersGlobalConfig& config() { return *CBvTransfersGlobalConfig::getInstance(); }

Json::Value parseBody(const LoggedRequest& r) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(r.body.data(), r.body.data() + r.body.size(), &v, &errors);
  return v;
}

// The sender is one per process and keeps every file id it has seen, so
// each test uses file ids of its own, seeded in the emulator's bucket. The
// counter keeps them apart when tests are repeated in one process.
std::atomic<int> g_fileIdRound{0};

class ProgressSenderTest : public ::testing::Test {
 protected:
  // The log lines of this test only.
  const bv_test_support::LogSince m_log;
  // No proxy for this test; the process's own variables come back.
  const bv_test_support::ScopedProxyEnvironment m_proxyEnv;
  void SetUp() override {
    m_emulator.start();
    config().setRestEndPointUrl(m_emulator.baseUrl());
    const std::string prefix = ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                               std::string("-r") + std::to_string(++g_fileIdRound);
    bv_emulator::SeedBucket bucket;
    bucket.id = kBucket;
    bucket.token = kToken;
    for (int i = 0; i < 3; ++i) {
      m_files.push_back(prefix + "-" + std::to_string(i));
      bucket.files.push_back(bv_emulator::SeedFile{m_files.back(), "", "0123456789", "", 0});
    }
    m_emulator.addBucket(bucket);
    m_sender = CFileProgressSender::getInstance();
    ASSERT_NE(nullptr, m_sender);
    g_nowUs = 1000 * kSecond + 123456;  // Off a whole second on purpose.
    m_sender->setClockForTesting(&fakeClock);
    m_sender->setSendInterval(0);
  }
  void TearDown() override {
    // No pool task may outlive the emulator.
    Poco::ThreadPool::defaultPool().joinAll();
    m_sender->setClockForTesting(nullptr);
    m_emulator.stop();
  }
  // Lets the send it starts, if any, finish: two sends started back to
  // back race for the sender's mutex and may reach the service in either
  // order, which a real interval of seconds rules out.
  void reportAt(int64_t offsetUs, const std::string& fileId, uint64_t progress) {
    g_nowUs = m_start + offsetUs;
    m_sender->reportProgress(fileId, kBucket, kToken, progress);
    Poco::ThreadPool::defaultPool().joinAll();
  }
  // Waits for n file-status requests, lets every started task finish, and
  // returns all of them: none can arrive later.
  std::vector<LoggedRequest> settledStatusRequests(size_t n) {
    m_emulator.waitForRequests(n, std::chrono::seconds(20));
    Poco::ThreadPool::defaultPool().joinAll();
    return m_emulator.requests("file.status");
  }

  bv_emulator::ServiceEmulator m_emulator;
  CFileProgressSender* m_sender = nullptr;
  std::vector<std::string> m_files;
  const int64_t m_start = 1000 * kSecond + 123456;
};

struct IntervalCase {
  unsigned setting;
  int64_t expectedSeconds;
};

TEST_F(ProgressSenderTest, ReportsEverySecondSendOnePerIntervalAfterTheFirst) {
  const IntervalCase cases[] = {{0, 300}, {300, 300}, {1, 1}, {7, 7}};
  for (size_t c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
    const IntervalCase& tc = cases[c];
    SCOPED_TRACE("setting " + std::to_string(tc.setting));
    m_emulator.clearRequests();
    m_sender->setSendInterval(tc.setting);
    const std::string fileId = m_files[0] + "-" + std::to_string(c);
    m_emulator.addFile(kBucket, bv_emulator::SeedFile{fileId, "", "x", "", 0});
    // One report a second, from 0 up to just before the third interval.
    const int64_t base = static_cast<int64_t>(c) * 10000 * kSecond;
    for (int64_t s = 0; s < 3 * tc.expectedSeconds; ++s) reportAt(base + s * kSecond, fileId, s * 100);

    const auto sent = settledStatusRequests(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(tc.expectedSeconds * 100, parseBody(sent[0])["progress"].asInt64());
    EXPECT_EQ(2 * tc.expectedSeconds * 100, parseBody(sent[1])["progress"].asInt64());
    for (const auto& r : sent) {
      EXPECT_EQ(200, r.status);
      EXPECT_EQ("UPLOADING", parseBody(r)["status"].asString());
      EXPECT_EQ(fileId, parseBody(r)["fileId"].asString());
    }
    EXPECT_EQ(2 * tc.expectedSeconds * 100, static_cast<int64_t>(m_emulator.file(kBucket, fileId)->progress));
  }
}

TEST_F(ProgressSenderTest, IntervalCountsWholeSecondsFromTheLastRecordedReport) {
  m_sender->setSendInterval(5);
  const std::string& f = m_files[0];
  reportAt(0, f, 1);                     // Recorded only.
  reportAt(5 * kSecond - 1, f, 2);       // 4 whole seconds: nothing.
  reportAt(5 * kSecond, f, 3);           // Sent; recorded at 5 s.
  reportAt(10 * kSecond - 1, f, 4);      // 4 whole seconds after the send.
  reportAt(10 * kSecond + 500000, f, 5);  // Sent.
  const auto sent = settledStatusRequests(2);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(3u, parseBody(sent[0])["progress"].asUInt64());
  EXPECT_EQ(5u, parseBody(sent[1])["progress"].asUInt64());
}

TEST_F(ProgressSenderTest, EachFileHasItsOwnFirstReportAndInterval) {
  m_sender->setSendInterval(10);
  reportAt(0, m_files[0], 10);
  reportAt(6 * kSecond, m_files[1], 20);
  reportAt(10 * kSecond, m_files[1], 21);  // Only 4 s since its own first report.
  reportAt(10 * kSecond, m_files[0], 11);  // Sent.
  reportAt(16 * kSecond, m_files[1], 22);  // Sent.
  reportAt(16 * kSecond, m_files[2], 30);  // First of its file: recorded only.
  const auto sent = settledStatusRequests(2);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(m_files[0], parseBody(sent[0])["fileId"].asString());
  EXPECT_EQ(11u, parseBody(sent[0])["progress"].asUInt64());
  EXPECT_EQ(m_files[1], parseBody(sent[1])["fileId"].asString());
  EXPECT_EQ(22u, parseBody(sent[1])["progress"].asUInt64());
}

TEST_F(ProgressSenderTest, RejectedReportIsLoggedAndNotRepeatedBeforeTheNextInterval) {
  m_sender->setSendInterval(3);
  const std::string& f = m_files[0];
  m_emulator.addFault(FaultScript::statusCode("file.status", 500));
  reportAt(0, f, 1);
  reportAt(3 * kSecond, f, 2);  // Answered 500.
  m_emulator.waitForRequests(1, std::chrono::seconds(20));
  Poco::ThreadPool::defaultPool().joinAll();
  reportAt(5 * kSecond, f, 3);  // 2 s after the failed one: no retry.
  reportAt(6 * kSecond, f, 4);  // Sent again.
  const auto sent = settledStatusRequests(2);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(500, sent[0].status);
  EXPECT_EQ(200, sent[1].status);
  EXPECT_EQ(4u, parseBody(sent[1])["progress"].asUInt64());
  const std::string log = m_log.text();
  EXPECT_NE(std::string::npos,
            log.find("Error sending progress to server (invalid or no response): file id = " + f));
  EXPECT_EQ(std::string::npos, log.find(kToken));
}

TEST_F(ProgressSenderTest, UnsentReportIsLoggedAndNotRepeatedBeforeTheNextInterval) {
  m_sender->setSendInterval(3);
  const std::string& f = m_files[0];
  config().setRestEndPointUrl("ftp://127.0.0.1/");  // No session can be made: nothing goes out.
  reportAt(0, f, 1);
  reportAt(3 * kSecond, f, 2);
  Poco::ThreadPool::defaultPool().joinAll();
  EXPECT_NE(std::string::npos, m_log.text().find(
                                   "Error sending progress to server: file id = " + f + "\n"));
  config().setRestEndPointUrl(m_emulator.baseUrl());
  reportAt(5 * kSecond, f, 3);
  reportAt(6 * kSecond, f, 4);
  const auto sent = settledStatusRequests(1);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(4u, parseBody(sent[0])["progress"].asUInt64());
}

TEST_F(ProgressSenderTest, HelperSendsTheRegisteredGroupsBucketAndToken) {
  m_sender->setSendInterval(2);
  CFileProgressSenderHelper helper;
  helper.registerGroup(kBucket, kToken);
  const std::string& f = m_files[0];
  g_nowUs = m_start;
  helper.reportProgress(f, 4);
  g_nowUs = m_start + 2 * kSecond;
  helper.reportProgress(f, 8);
  const auto sent = settledStatusRequests(1);
  ASSERT_EQ(1u, sent.size());
  const Json::Value body = parseBody(sent[0]);
  EXPECT_EQ(kBucket, body["bucketId"].asString());
  EXPECT_EQ(kToken, body["token"].asString());
  EXPECT_EQ(8u, m_emulator.file(kBucket, f)->progress);
  EXPECT_EQ("UPLOADING", m_emulator.file(kBucket, f)->status);
}

TEST_F(ProgressSenderTest, UnregisteredHelperSendsEmptyBucketAndToken) {
  m_sender->setSendInterval(2);
  CFileProgressSenderHelper helper;
  const std::string& f = m_files[0];
  g_nowUs = m_start;
  helper.reportProgress(f, 4);
  g_nowUs = m_start + 2 * kSecond;
  helper.reportProgress(f, 8);
  m_emulator.waitForRequests(1, std::chrono::seconds(20));
  Poco::ThreadPool::defaultPool().joinAll();
  // The service knows no such path, so only the head is kept; the body as
  // sent is in the library's log.
  const auto all = m_emulator.requests();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ("/api/v2/bucket//file/" + f + "/status", all[0].path);
  const std::string log = m_log.text();
  EXPECT_NE(std::string::npos, log.find("{\"bucketId\":\"\",\"fileId\":\"" + f + "\",\"progress\":8,"));
  EXPECT_NE(std::string::npos,
            log.find("Error sending progress to server (invalid or no response): file id = " + f));
}

// The real clock, with the shortest interval: bounded by a deadline. The
// sender reads its clock inside reportProgress, so the test reads its own
// after each call returns: a report whose call ended within the first
// second was made within it, whatever the sender's reading.
TEST_F(ProgressSenderTest, RealClockSendsNothingWithinTheFirstSecond) {
  m_sender->setClockForTesting(nullptr);
  m_sender->setSendInterval(1);
  const std::string& f = m_files[0];
  const auto begin = std::chrono::steady_clock::now();  // before the sender's first reading
  m_sender->reportProgress(f, kBucket, kToken, 0);
  uint64_t progress = 1;
  uint64_t lastWithinOneSecond = 0;  // the last progress whose call ended within the first second
  const auto deadline = begin + std::chrono::seconds(20);
  // Reporting stops once a send reached the service; under load a send can
  // take longer than the interval, so a second one may follow.
  while (m_emulator.requests("file.status").empty() && std::chrono::steady_clock::now() < deadline) {
    m_sender->reportProgress(f, kBucket, kToken, progress);
    if (std::chrono::steady_clock::now() - begin < std::chrono::seconds(1)) lastWithinOneSecond = progress;
    ++progress;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto seen = std::chrono::steady_clock::now();
  const auto sent = settledStatusRequests(1);
  ASSERT_GE(sent.size(), 1u);
  EXPECT_GE(seen - begin, std::chrono::seconds(1));
  ASSERT_NE(0u, lastWithinOneSecond) << "no report was made within the first second";
  EXPECT_GT(parseBody(sent[0])["progress"].asUInt64(), lastWithinOneSecond)
      << "the first send carries a report from after the first second";
}

}  // namespace
}  // namespace bv_transfers
