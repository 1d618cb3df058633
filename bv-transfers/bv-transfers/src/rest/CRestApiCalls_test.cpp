#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/ScriptedPeer.h"
#include "bv-test-support/TempDir.h"
#include "bv-test-support/TestPki.h"
#include "bv-test-support/TinyProxy.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "net/CPocoSslInitializer.h"
#include "rest/CRestApiBucketAddFiles.h"
#include "rest/CRestApiCallBase.h"
#include "rest/CRestApiBucketInit.h"
#include "rest/CRestApiBucketStatusRetrieve.h"
#include "rest/CRestApiBucketStatusUpdate.h"
#include "rest/CRestApiFileStatusUpdate.h"
#include "rest/CRestApiLogin.h"
#include "rest/CRestApiMultiPartUploadAbort.h"
#include "rest/CRestApiMultiPartUploadComplete.h"
#include "rest/CRestApiMultiPartUploadInitialize.h"
#include "rest/RestJson.h"
#include "rest/error_type_convert.h"

BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

using bv_emulator::FaultScript;
using bv_test_support::LibraryTestEnvironment;

const char kBucket[] = "b-1";
const char kFile[] = "f-1";
const char kToken[] = "tok-Secret-7781";
const char kUser[] = "user@example.invalid";
const char kPassword[] = "pw-Secret-4432";

CBvTransfersGlobalConfig& config() { return *CBvTransfersGlobalConfig::getInstance(); }

// Within a test's ScopedProxyEnvironment, which restores them at its end.
void clearProxyEnvironment() {
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy"}) unsetenv(v);
}

// The calls, each as one send + receive. Ids and tokens are those seeded.
struct Call {
  const char* name;
  const char* route;
  std::function<dt_error()> run;
};

dt_error runFileStatus() {
  CRestApiFileStatusUpdate call;
  CRestApiFileStatusUpdate::RequestDetails d;
  d.fileId = kFile;
  d.bucketId = kBucket;
  d.token = kToken;
  d.progress = 42;
  d.status = CRestApiFileStatusUpdate::RequestDetails::UPLOADING;
  dt_error rc = call.sendRequest(d);
  return rc != DT_SUCCESS ? rc : call.receiveResponse();
}

dt_error runInitialize(CRestApiMultiPartUploadInitialize::Response* out = nullptr) {
  CRestApiMultiPartUploadInitialize call;
  CRestApiMultiPartUploadInitialize::RequestDetails d;
  d.fileId = kFile;
  d.bucketId = kBucket;
  d.token = kToken;
  d.size = 30;
  d.parts = {{1, 10, "aa"}, {2, 10, ""}, {3, 10, "cc"}};
  dt_error rc = call.sendRequest(d);
  CRestApiMultiPartUploadInitialize::Response response;
  if (rc == DT_SUCCESS) rc = call.receiveResponse(response);
  if (out) *out = response;
  return rc;
}

dt_error runComplete(const std::string& uploadId = "") {
  CRestApiMultiPartUploadComplete call;
  CRestApiMultiPartUploadComplete::RequestDetails d;
  d.fileId = kFile;
  d.bucketId = kBucket;
  d.token = kToken;
  d.uploadId = uploadId;
  d.numberOfParts = 3;
  dt_error rc = call.sendRequest(d);
  return rc != DT_SUCCESS ? rc : call.receiveResponse();
}

dt_error runAbort(const std::string& uploadId = "") {
  CRestApiMultiPartUploadAbort call;
  CRestApiMultiPartUploadBase::RequestDetails d{kFile, kBucket, kToken, uploadId};
  dt_error rc = call.sendRequest(d);
  return rc != DT_SUCCESS ? rc : call.receiveResponse();
}

dt_error runBucketStatus(CRestApiBucketStatusRetrieve::ResponseDetails::BucketStatus* status = nullptr,
                         const std::string& bucketId = kBucket, const std::string& token = kToken) {
  CRestApiBucketStatusRetrieve call;
  CRestApiBucketStatusRetrieve::RequestDetails d{bucketId, token};
  dt_error rc = call.sendRequest(d);
  CRestApiBucketStatusRetrieve::ResponseDetails answer;
  if (rc == DT_SUCCESS) rc = call.receiveResponse(answer);
  if (status) *status = answer.status;
  return rc;
}

dt_error runBucketStatusUpdate() {
  CRestApiBucketStatusUpdate call;
  CRestApiBucketStatusUpdate::RequestDetails d{kBucket, kToken, CRestApiBucketStatusUpdate::RequestDetails::COMPLETED};
  dt_error rc = call.sendRequest(d);
  return rc != DT_SUCCESS ? rc : call.receiveResponse();
}

dt_error runLogin(CRestApiLogin::ResponseDetails* out = nullptr) {
  CRestApiLogin call;
  CRestApiLogin::RequestDetails d{kUser, kPassword};
  dt_error rc = call.sendRequest(d);
  CRestApiLogin::ResponseDetails answer;
  if (rc == DT_SUCCESS) rc = call.receiveResponse(answer);
  if (out) *out = answer;
  return rc;
}

dt_error runBucketInit(const std::string& authToken, CRestApiBucketInit::Response* out = nullptr) {
  CRestApiBucketInit call;
  CRestApiAuthBase::RequestDetails d{authToken, 0};
  dt_error rc = call.sendRequest(d);
  CRestApiBucketInit::Response answer;
  if (rc == DT_SUCCESS) rc = call.receiveResponse(answer);
  if (out) *out = answer;
  return rc;
}

dt_error runAddFiles(const std::string& authToken, CRestApiBucketAddFiles::Response* out = nullptr) {
  CRestApiBucketAddFiles call;
  CRestApiBucketAddFiles::RequestDetails d;
  d.authToken = authToken;
  d.bucketId = kBucket;
  d.bucketToken = kToken;
  d.files = {{"new.txt", 12}};
  dt_error rc = call.sendRequest(d);
  CRestApiBucketAddFiles::Response answer;
  if (rc == DT_SUCCESS) rc = call.receiveResponse(answer);
  if (out) *out = answer;
  return rc;
}

class RestCallsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The log lines of this test only.
  const bv_test_support::LogSince m_log;
  // Proxy variables of this test only; the process's own come back.
  const bv_test_support::ScopedProxyEnvironment m_proxyEnv;
  static const bv_test_support::TestPki& pki() { return bv_test_support::sharedTestPki(); }
  void SetUp() override {
    clearProxyEnvironment();
    bv_emulator::EmulatorOptions options;
    if (GetParam()) {
      options.certFile = pki().serverCert;
      options.keyFile = pki().serverKey;
      config().setExtraCaFile(pki().caCert);
      m_tls.reset(new CPocoSslInitializer);
    }
    m_emulator.start(options);
    config().setRestEndPointUrl(m_emulator.baseUrl());
    bv_emulator::SeedBucket bucket;
    bucket.id = kBucket;
    bucket.token = kToken;
    bucket.files.push_back(bv_emulator::SeedFile{kFile, "a.bin", std::string(30, 'x'), "", 0});
    m_emulator.addBucket(bucket);
    m_emulator.model().addUser(kUser, kPassword);
    m_authToken = m_emulator.model().issueAuthToken(3600 * 1000);
  }
  void TearDown() override {
    m_emulator.stop();
    m_tls.reset();
    config().setExtraCaFile("");
  }
  std::vector<Call> calls() {
    const std::string auth = m_authToken;
    return {
        {"fileStatus", "file.status", [] { return runFileStatus(); }},
        {"initialize", "multipart.initialize", [] { return runInitialize(); }},
        {"complete", "multipart.complete", [] { return runComplete(); }},
        {"abort", "multipart.abort", [] { return runAbort(); }},
        {"bucketStatus", "bucket.status.get", [] { return runBucketStatus(); }},
        {"bucketStatusUpdate", "bucket.status.update", [] { return runBucketStatusUpdate(); }},
        {"login", "login", [] { return runLogin(); }},
        {"bucketInit", "bucket.create", [auth] { return runBucketInit(auth); }},
        {"addFiles", "bucket.files.add", [auth] { return runAddFiles(auth); }},
    };
  }
  std::string lastBody(const std::string& route) {
    const auto logged = m_emulator.requests(route);
    return logged.empty() ? std::string() : logged.back().body;
  }

  bv_emulator::ServiceEmulator m_emulator;
  std::unique_ptr<CPocoSslInitializer> m_tls;
  std::string m_authToken;
};

TEST_P(RestCallsTest, EveryCallSucceedsAgainstTheService) {
  // Upload: initialise, complete; a second upload aborted.
  CRestApiMultiPartUploadInitialize::Response init;
  ASSERT_EQ(DT_SUCCESS, runInitialize(&init));
  ASSERT_EQ(3u, init.parts.size());
  EXPECT_FALSE(init.uploadId.empty());
  EXPECT_EQ(1, init.parts[0].number);
  EXPECT_FALSE(init.parts[0].url.empty());
  EXPECT_GT(init.parts[0].expires, 0u);
  ASSERT_EQ(1u, init.parts[0].headers.size());
  EXPECT_EQ("Content-Type", init.parts[0].headers[0].first);
  EXPECT_EQ(DT_SUCCESS, runFileStatus());
  EXPECT_EQ("UPLOADING", m_emulator.file(kBucket, kFile)->status);
  EXPECT_EQ(42u, m_emulator.file(kBucket, kFile)->progress);
  EXPECT_EQ(DT_SUCCESS, runAbort(init.uploadId));
  EXPECT_EQ("ABORTED", m_emulator.file(kBucket, kFile)->uploadState);

  CRestApiBucketStatusRetrieve::ResponseDetails::BucketStatus status;
  EXPECT_EQ(DT_SUCCESS, runBucketStatus(&status));
  EXPECT_EQ(CRestApiBucketStatusRetrieve::ResponseDetails::INITIALIZED, status);
  EXPECT_EQ(DT_SUCCESS, runBucketStatusUpdate());
  EXPECT_EQ("COMPLETED", m_emulator.bucket(kBucket)->status);

  CRestApiLogin::ResponseDetails login;
  ASSERT_EQ(DT_SUCCESS, runLogin(&login));
  EXPECT_FALSE(login.token.empty());
  CRestApiBucketInit::Response created;
  ASSERT_EQ(DT_SUCCESS, runBucketInit(login.token, &created));
  EXPECT_FALSE(created.bucketId.empty());
  EXPECT_TRUE(m_emulator.bucket(created.bucketId).has_value());
  CRestApiBucketAddFiles::Response added;
  ASSERT_EQ(DT_SUCCESS, runAddFiles(login.token, &added));
  ASSERT_EQ(1u, added.files.size());
  EXPECT_FALSE(added.files[0].fileId.empty());
  EXPECT_FALSE(added.files[0].uploadUrl.empty());
}

TEST_P(RestCallsTest, RequestBodiesAndHeadersAreExact) {
  ASSERT_EQ(DT_SUCCESS, runFileStatus());
  EXPECT_EQ(std::string("{\"bucketId\":\"b-1\",\"fileId\":\"f-1\",\"progress\":42,\"status\":\"UPLOADING\",\"token\":\"") +
                kToken + "\"}\n",
            lastBody("file.status"));
  runInitialize();
  EXPECT_EQ(std::string("{\"bucketId\":\"b-1\",\"fileId\":\"f-1\",\"md5Digest\":null,\"parts\":[") +
                "{\"md5Digest\":\"aa\",\"number\":1,\"size\":10},{\"md5Digest\":null,\"number\":2,\"size\":10}," +
                "{\"md5Digest\":\"cc\",\"number\":3,\"size\":10}],\"size\":30,\"token\":\"" + kToken +
                "\",\"uploadId\":null,\"uploader\":\"DESKTOP\"}\n",
            lastBody("multipart.initialize"));
  runComplete("up-9");
  EXPECT_EQ(std::string("{\"bucketId\":\"b-1\",\"fileId\":\"f-1\",\"numberOfParts\":3,\"token\":\"") + kToken +
                "\",\"uploadId\":\"up-9\"}\n",
            lastBody("multipart.complete"));
  runAddFiles(m_authToken);
  EXPECT_EQ(std::string("{\"bucketId\":\"b-1\",\"cloneFiles\":[],\"files\":[{\"created\":\"2008-08-01T02:00:00.000Z\",") +
                "\"modified\":\"2008-08-01T02:00:00.000Z\",\"name\":\"new.txt\",\"path\":null,\"size\":12}],\"token\":\"" +
                kToken + "\",\"uploader\":\"DESKTOP\"}\n",
            lastBody("bucket.files.add"));
  const auto add = m_emulator.requests("bucket.files.add").back();
  EXPECT_EQ(m_authToken, add.header("x-bv-auth-token"));
  EXPECT_EQ("application/json", add.header("Content-Type"));

  runBucketStatus();
  const auto get = m_emulator.requests("bucket.status.get").back();
  EXPECT_EQ("GET", get.method);
  EXPECT_EQ(std::string("/api/v2/bucket/b-1?token=") + kToken + "&detail=false", get.target);
  EXPECT_EQ("5", get.header("Content-Length"));
  EXPECT_EQ("null\n", get.body);
  EXPECT_FALSE(get.header("user-agent").empty());
}

TEST_P(RestCallsTest, IdsAndTokensAreEncodedInPathsAndQueries) {
  EXPECT_EQ(DT_SUCCESS, runBucketStatus(nullptr, "a/b?c d", "t&k=1#"));  // Unknown: deleted.
  EXPECT_EQ("/api/v2/bucket/a%2Fb%3Fc%20d?token=t%26k%3D1%23&detail=false",
            m_emulator.requests("bucket.status.get").back().target);
}

struct AnswerCase {
  const char* name;
  int status;
  std::string body;
};

// Answer -> result, per call, from scripted answers of the service.
TEST_P(RestCallsTest, AnswerToResultTable) {
  const std::vector<AnswerCase> answers = {
      {"404", 404, "{}"},
      {"429", 429, "{}"},
      {"503", 503, "{}"},
      {"html", 200, "<html>busy</html>"},
      {"empty", 200, ""},
      {"missing", 200, "{}"},
      {"wrongIds", 200, "{\"file\":{\"id\":\"x\",\"bucketId\":\"y\"},\"bucket\":{\"id\":\"x\",\"status\":\"COMPLETED\"}}"},
      {"wrongType", 200, "{\"file\":{\"id\":5},\"bucket\":[1],\"token\":{},\"files\":{\"a\":1},\"uploadId\":[]}"},
      {"notObject", 200, "[1,2]"},
  };
  // Expected results, in the order of calls() and of answers.
  const std::map<std::string, std::vector<dt_error>> expected = {
      {"fileStatus", {DT_REQUEST_REFUSED, DT_REQUEST_REFUSED, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE}},
      {"initialize", {DT_REQUEST_REFUSED, DT_REQUEST_REFUSED, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE}},
      {"complete", {DT_REQUEST_REFUSED, DT_REQUEST_REFUSED, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE}},
      {"abort", {DT_REQUEST_REFUSED, DT_REQUEST_REFUSED, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE}},
      {"bucketStatus", {DT_SUCCESS, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE}},
      {"bucketStatusUpdate", {DT_REQUEST_REFUSED, DT_REQUEST_REFUSED, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE}},
      {"login", {DT_REQUEST_REFUSED, DT_REQUEST_REFUSED, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_FAILURE}},
      {"bucketInit", {DT_REQUEST_REFUSED, DT_REQUEST_REFUSED, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_SUCCESS, DT_SUCCESS, DT_FAILURE, DT_FAILURE}},
      {"addFiles", {DT_REQUEST_REFUSED, DT_REQUEST_REFUSED, DT_FAILURE, DT_FAILURE, DT_FAILURE, DT_SUCCESS, DT_SUCCESS, DT_FAILURE, DT_FAILURE}},
  };
  for (const Call& call : calls()) {
    for (size_t i = 0; i < answers.size(); ++i) {
      FaultScript fault = FaultScript::statusCode(call.route, answers[i].status);
      fault.body = answers[i].body;
      m_emulator.addFault(fault);
      EXPECT_EQ(expected.at(call.name)[i], call.run()) << call.name << " answered " << answers[i].name;
      m_emulator.clearFaults();
    }
  }
}

TEST_P(RestCallsTest, FileCheckPassesOnBucketIdAlone) {
  FaultScript fault = FaultScript::statusCode("file.status", 200);
  fault.body = "{\"file\":{\"id\":\"other\",\"bucketId\":\"b-1\"}}";
  m_emulator.addFault(fault);
  EXPECT_EQ(DT_SUCCESS, runFileStatus());
}

TEST_P(RestCallsTest, InitializeAnswerMustNumberPartsOneToN) {
  struct Case {
    const char* body;
    dt_error expected;
    size_t parts;
  };
  const std::string file = "\"file\":{\"id\":\"f-1\"},\"uploadId\":\"u\"";
  const std::vector<Case> cases = {
      {"\"partUploadDetails\":[]", DT_SUCCESS, 0},
      {"\"partUploadDetails\":[{\"number\":2},{\"number\":1}]", DT_SUCCESS, 2},
      {"\"partUploadDetails\":[{\"number\":1},{\"number\":1}]", DT_FAILURE, 0},
      {"\"partUploadDetails\":[{\"number\":2}]", DT_FAILURE, 0},
      {"\"partUploadDetails\":[{\"url\":\"u\"}]", DT_FAILURE, 0},
      {"\"partUploadDetails\":null", DT_FAILURE, 0},
      {"\"other\":1", DT_FAILURE, 0},
  };
  for (const Case& c : cases) {
    FaultScript fault = FaultScript::statusCode("multipart.initialize", 200);
    fault.body = "{" + file + "," + c.body + "}";
    m_emulator.addFault(fault);
    CRestApiMultiPartUploadInitialize::Response response;
    EXPECT_EQ(c.expected, runInitialize(&response)) << c.body;
    EXPECT_EQ(c.parts, response.parts.size()) << c.body;
    m_emulator.clearFaults();
  }
  // The service's own answer in reverse order is still a numbering 1..n.
  m_emulator.addFault(FaultScript::reverseParts());
  CRestApiMultiPartUploadInitialize::Response response;
  EXPECT_EQ(DT_SUCCESS, runInitialize(&response));
  EXPECT_EQ(3, response.parts[0].number);
}

TEST_P(RestCallsTest, AnswerLongerThanTheCapFailsWithNothingRead) {
  const size_t cap = 4 * 1024 * 1024;
  const std::string head = "{\"file\":{\"id\":\"f-1\"},\"uploadId\":\"u-long\",\"pad\":\"";
  const std::string tail = "\",\"partUploadDetails\":[]}";
  struct Case {
    size_t bodyBytes;
    dt_error expected;
  };
  const std::vector<Case> cases = {{cap, DT_SUCCESS}, {cap + 1, DT_FAILURE}, {3 * cap, DT_FAILURE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bodyBytes);
    FaultScript fault = FaultScript::statusCode("multipart.initialize", 200);
    fault.body = head + std::string(c.bodyBytes - head.size() - tail.size(), 'p') + tail;
    m_emulator.addFault(fault);
    CRestApiMultiPartUploadInitialize::Response response;
    EXPECT_EQ(c.expected, runInitialize(&response));
    EXPECT_EQ(c.expected == DT_SUCCESS ? "u-long" : "", response.uploadId);
    m_emulator.clearFaults();
  }
  // The connection is not left half-read: the next call goes through.
  EXPECT_EQ(DT_SUCCESS, runFileStatus());
}

TEST_P(RestCallsTest, LineBreaksNeverReachARequestHead) {
  // A token with a line break is refused before anything is sent.
  for (const std::string& token : {std::string("tok\r\nX-Evil: 1"), std::string("tok\nX"), std::string("t\0k", 3)}) {
    EXPECT_EQ(DT_INVALID_REQUEST, runBucketInit(token));
    EXPECT_EQ(DT_INVALID_REQUEST, runAddFiles(token));
  }
  EXPECT_TRUE(m_emulator.requests().empty());
  EXPECT_NE(std::string::npos, m_log.text().find(
                                   "line break or NUL byte in the value of header x-bv-auth-token"));

  // Headers the service gives for part uploads are refused the same way.
  const std::string file = "{\"file\":{\"id\":\"f-1\"},\"uploadId\":\"u\",\"partUploadDetails\":[{\"number\":1,";
  for (const char* headers : {"\"headers\":{\"Content-Type\":\"a\\r\\nX-Evil: 1\"}",
                              "\"headers\":{\"Content-Type\":\"a\\u0000b\"}",
                              "\"headers\":{\"X-Evil\\n\":\"a\"}"}) {
    FaultScript fault = FaultScript::statusCode("multipart.initialize", 200);
    fault.body = file + headers + "}]}";
    m_emulator.addFault(fault);
    CRestApiMultiPartUploadInitialize::Response response;
    EXPECT_EQ(DT_FAILURE, runInitialize(&response)) << headers;
    m_emulator.clearFaults();
  }
}

TEST_P(RestCallsTest, BucketStatusValues) {
  using S = CRestApiBucketStatusRetrieve::ResponseDetails;
  struct Case {
    int http;
    const char* body;
    dt_error rc;
    S::BucketStatus status;
  };
  const std::vector<Case> cases = {
      {200, "{\"bucket\":{\"id\":\"b-1\",\"status\":\"EXPIRED\"}}", DT_SUCCESS, S::EXPIRED},
      {200, "{\"bucket\":{\"id\":\"b-1\",\"status\":\"DELETED\"}}", DT_SUCCESS, S::DELETED},
      {200, "{\"bucket\":{\"id\":\"b-1\",\"status\":\"COMPLETED\"}}", DT_SUCCESS, S::COMPLETED},
      {200, "{\"bucket\":{\"id\":\"b-1\",\"status\":\"WEIRD\"}}", DT_SUCCESS, S::UNRECOGNIZED},
      {200, "{\"bucket\":{\"id\":\"b-1\"}}", DT_SUCCESS, S::UNRECOGNIZED},
      {200, "{\"bucket\":{\"id\":\"b-1\",\"status\":null}}", DT_FAILURE, S::UNRECOGNIZED},
      {403, "", DT_SUCCESS, S::DELETED},
      {410, "", DT_SUCCESS, S::DELETED},
      {408, "", DT_FAILURE, S::UNRECOGNIZED},
      {425, "", DT_FAILURE, S::UNRECOGNIZED},
  };
  for (const Case& c : cases) {
    FaultScript fault = FaultScript::statusCode("bucket.status.get", c.http);
    fault.body = c.body;
    m_emulator.addFault(fault);
    S::BucketStatus status = S::UNRECOGNIZED;
    EXPECT_EQ(c.rc, runBucketStatus(&status)) << c.http << " " << c.body;
    EXPECT_EQ(c.status, status) << c.http << " " << c.body;
    m_emulator.clearFaults();
  }
}

TEST_P(RestCallsTest, StatusOutsideTheTableSendsNothing) {
  CRestApiFileStatusUpdate fileCall;
  CRestApiFileStatusUpdate::RequestDetails d{kFile, kBucket, kToken, 0,
                                             static_cast<CRestApiFileStatusUpdate::RequestDetails::FileStatus>(7)};
  EXPECT_EQ(DT_INVALID_REQUEST, fileCall.sendRequest(d));
  CRestApiBucketStatusUpdate bucketCall;
  CRestApiBucketStatusUpdate::RequestDetails b{kBucket, kToken,
                                               static_cast<CRestApiBucketStatusUpdate::RequestDetails::BucketStatus>(5)};
  EXPECT_EQ(DT_INVALID_REQUEST, bucketCall.sendRequest(b));
  EXPECT_TRUE(m_emulator.requests().empty());
}

TEST_P(RestCallsTest, DroppedConnectionFailsTheCall) {
  m_emulator.addFault(FaultScript::drop("file.status"));
  EXPECT_EQ(DT_FAILURE, runFileStatus());
}

// The calls' own time limits, short for one test.
class ScopedRestTimeouts {
 public:
  ScopedRestTimeouts(long socketMs, long answerMs) { CRestApiCallBase::setTimeoutsForTesting(socketMs, answerMs); }
  ~ScopedRestTimeouts() { CRestApiCallBase::setTimeoutsForTesting(0, 0); }
};

// Runs call on a thread of its own; a call still waiting after a bound
// long past every limit is reported and ended by stopping the service.
dt_error runBounded(bv_emulator::ServiceEmulator& emulator, const std::function<dt_error()>& call) {
  std::future<dt_error> result = std::async(std::launch::async, call);
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not end by itself";
    emulator.stop();
  }
  return result.get();
}

TEST_P(RestCallsTest, SilentServiceFailsTheCall) {
  // Reads the request and never answers, until the call gives up.
  {
    const ScopedRestTimeouts limits(300, 30000);
    m_emulator.addFault(FaultScript::silent("file.status"));
    EXPECT_EQ(DT_FAILURE, runBounded(m_emulator, [] { return runFileStatus(); }));
  }
  // Under the usual limits: a loaded machine may take longer than the short ones.
  EXPECT_EQ(DT_SUCCESS, runFileStatus()) << "the next call is answered";
}

TEST_P(RestCallsTest, AnswerThatDripsFailsAtTheAnswerLimit) {
  // Each byte comes well within the socket limit; the whole answer does not
  // come within the answer limit.
  {
    const ScopedRestTimeouts limits(5000, 400);
    m_emulator.addFault(FaultScript::slow("file.status", 10));
    EXPECT_EQ(DT_FAILURE, runBounded(m_emulator, [] { return runFileStatus(); }));
    EXPECT_EQ(1, m_log.count("[Error] REST API response not complete after 400 ms"));
  }
  // Under the usual limits: a loaded machine may take longer than the short ones.
  EXPECT_EQ(DT_SUCCESS, runFileStatus()) << "an answer in time passes";
}

TEST_P(RestCallsTest, NoTokenOrPasswordReachesTheLog) {
  runFileStatus();
  runBucketStatus();
  runLogin();
  runAddFiles(m_authToken);
  const std::string log = m_log.text();
  EXPECT_NE(std::string::npos, log.find("Sending REST API request. Server path: /api/v2/bucket/b-1"));
  EXPECT_EQ(std::string::npos, log.find(kToken));
  EXPECT_EQ(std::string::npos, log.find(kPassword));
  EXPECT_EQ(std::string::npos, log.find(m_authToken));
}

INSTANTIATE_TEST_SUITE_P(Transport, RestCallsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

// End point handling, TLS refusal and the proxy, outside the table.
class RestEndPointTest : public RestCallsTest {};

TEST_P(RestEndPointTest, EndPointPathIsPutInFrontUnchanged) {
  config().setRestEndPointUrl(m_emulator.baseUrl() + "/base/");
  EXPECT_EQ(DT_REQUEST_REFUSED, runFileStatus());  // Not a route of the service.
  EXPECT_EQ("/base//api/v2/bucket/b-1/file/f-1/status", m_emulator.requests().back().target);
}

TEST_P(RestEndPointTest, EndPointPathStaysEncoded) {
  config().setRestEndPointUrl(m_emulator.baseUrl() + "/sp%20ace%0D%0A/");
  EXPECT_EQ(DT_REQUEST_REFUSED, runFileStatus());  // Not a route of the service.
  EXPECT_EQ("/sp%20ace%0D%0A//api/v2/bucket/b-1/file/f-1/status", m_emulator.requests().back().target);
}

TEST_P(RestEndPointTest, OtherSchemeGivesNoSession) {
  config().setRestEndPointUrl("ftp://127.0.0.1/");
  EXPECT_EQ(DT_NO_SESSION, runFileStatus());
  CRestApiLogin call;
  CRestApiLogin::ResponseDetails answer;
  EXPECT_EQ(DT_NO_SESSION, call.receiveResponse(answer));
}

TEST_P(RestEndPointTest, CallsGoThroughTinyproxy) {
  bv_test_support::TinyProxy proxy({{m_emulator.port()}, "", ""});
  proxy.start();
  setenv("http_proxy", proxy.url().c_str(), 1);
  setenv("https_proxy", proxy.url().c_str(), 1);
  EXPECT_EQ(DT_SUCCESS, runFileStatus());
  EXPECT_EQ(DT_SUCCESS, runBucketStatus());
  EXPECT_NE(std::string::npos, m_log.text().find("Obtained proxy server URL: http://127.0.0.1:"));
  EXPECT_NE(std::string::npos, proxy.logText().find(GetParam() ? "CONNECT" : "GET")) << proxy.logText();
  clearProxyEnvironment();
}

TEST_P(RestEndPointTest, BasicAuthProxy) {
  const std::string proxyPassword = "prx-Secret-5561";
  bv_test_support::TinyProxy proxy({{m_emulator.port()}, "bvuser", proxyPassword});
  proxy.start();
  const std::string withAuth = "http://bvuser:" + proxyPassword + "@127.0.0.1:" + std::to_string(proxy.port());
  setenv("http_proxy", withAuth.c_str(), 1);
  setenv("https_proxy", withAuth.c_str(), 1);
  EXPECT_EQ(DT_SUCCESS, runFileStatus());
  const std::string wrong = "http://bvuser:nope@127.0.0.1:" + std::to_string(proxy.port());
  setenv("http_proxy", wrong.c_str(), 1);
  setenv("https_proxy", wrong.c_str(), 1);
  EXPECT_NE(DT_SUCCESS, runFileStatus());
  clearProxyEnvironment();
  EXPECT_EQ(std::string::npos, m_log.text().find(proxyPassword));
}

INSTANTIATE_TEST_SUITE_P(Transport, RestEndPointTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

class RestTlsRefusalTest : public ::testing::Test {
 protected:
  // The log lines of this test only.
  const bv_test_support::LogSince m_log;
  // Proxy variables of this test only; the process's own come back.
  const bv_test_support::ScopedProxyEnvironment m_proxyEnv;
  void SetUp() override { clearProxyEnvironment(); }
  dt_error callWith(const std::string& cert, const std::string& key, bool trustCa) {
    bv_emulator::ServiceEmulator emulator;
    bv_emulator::EmulatorOptions options;
    options.certFile = cert;
    options.keyFile = key;
    emulator.start(options);
    bv_test_support::ScopedExtraCaFile extraCa(trustCa ? m_pki.caCert : "");
    CPocoSslInitializer tls;
    config().setRestEndPointUrl(emulator.baseUrl());
    CRestApiLogin call;
    CRestApiLogin::RequestDetails d{kUser, kPassword};
    return call.sendRequest(d);
  }
  const bv_test_support::TestPki& m_pki = bv_test_support::sharedTestPki();
};

TEST_F(RestTlsRefusalTest, RefusedWithoutExtraCa) {
  EXPECT_EQ(DT_FAILURE, callWith(m_pki.serverCert, m_pki.serverKey, false));
  EXPECT_NE(std::string::npos, m_log.text().find("when sending request to rest end-point: "));
}

TEST_F(RestTlsRefusalTest, RefusedForCertificateOfAnotherHost) {
  EXPECT_EQ(DT_FAILURE, callWith(m_pki.otherCert, m_pki.otherKey, true));
}

// A service that answers without end: the body is cut at the cap, long
// before the service would stop sending.
TEST(RestAnswerCapTest, EndlessAnswerFailsAtTheCap) {
  const bv_test_support::ScopedProxyEnvironment noProxy;
  const bv_test_support::LogSince log;
  const ScopedRestTimeouts limits(2000, 30000);
  bv_test_support::ScriptedPeer peer([](bv_test_support::ScriptedPeer::Connection& c) {
    c.readHead();
    c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[");
    const std::string piece(64 * 1024, ' ');
    for (int i = 0; i < 256; ++i) c.send(piece);  // 16 MiB, then silence
    c.waitUntilStopped(std::chrono::seconds(20));
  });
  const std::string saved = config().getRestEndPointUrl();
  config().setRestEndPointUrl("http://127.0.0.1:" + std::to_string(peer.port()) + "/api");
  EXPECT_EQ(DT_FAILURE, runFileStatus());
  config().setRestEndPointUrl(saved);
  peer.stop();
  EXPECT_EQ(1, log.count("[Error] REST API response longer than 4194304 bytes"));
}

TEST(RestJsonTest, HeaderPairsRefuseLineBreaksAndNul) {
  struct Case {
    const char* json;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"{\"A\":\"x\",\"B\":1,\"C\":null}", true},
      {"{\"A\":\"x\\ry\"}", false},
      {"{\"A\":\"x\\ny\"}", false},
      {"{\"A\":\"x\\u0000y\"}", false},
      {"{\"A\\r\\nB\":\"x\"}", false},
  };
  for (const Case& c : cases) {
    Json::Value v;
    ASSERT_TRUE(rest_json::parse(c.json, v)) << c.json;
    if (c.ok) {
      const auto pairs = rest_json::headerPairs(v);
      ASSERT_EQ(3u, pairs.size());
      EXPECT_EQ("x", pairs[0].second);
      EXPECT_EQ("1", pairs[1].second);
      EXPECT_EQ("", pairs[2].second);
    } else {
      EXPECT_THROW(rest_json::headerPairs(v), rest_json::WrongTypeException) << c.json;
    }
  }
}

TEST(ErrorTypeConvertTest, ResultCodesToFileErrorTypes) {
  const std::vector<std::pair<unsigned, int>> table = {{0, 0}, {2, 0}, {8, 0}, {9, 1}, {10, 2}, {11, 5},
                                                       {12, 3}, {13, 4}, {14, 0}, {15, 0}, {16, 6}};
  for (const auto& row : table)
    EXPECT_EQ(row.second, error_type_convert::fileErrorTypeFromDtError(static_cast<dt_error>(row.first))) << row.first;
}

}  // namespace
}  // namespace bv_transfers
