/*
 * Drives a ServiceEmulator through real sockets and checks it from two sides: the bytes a client
 * receives, and the state and request log read directly from the object. JSON bodies go out
 * through a raw HTTP client whose answers are split into status, headers and body; signed URLs
 * found in those answers feed the next request. Uploads therefore run in order: initialise, PUT
 * the parts, then complete or abort. Fault scripts are queued before the request they should
 * disturb. A second fixture repeats key calls over TLS with certificates generated for the run,
 * and the last test launches the emulator executable as a child process.
 */
#include "bv-emulator/ServiceEmulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <Poco/DigestEngine.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <json/json.h>

using namespace bv_emulator;

namespace {

// Gives lower-case hex without quotes. ETag checks wrap the result in double quotes themselves, so
// a bare digest and a quoted one stay distinguishable.
std::string md5Hex(const std::string& s) {
  Poco::MD5Engine e;
  e.update(s);
  return Poco::DigestEngine::digestToHex(e.digest());
}

// mkdtemp overwrites the six X characters in place, so the template has to be a writable array
// rather than a pointer to a literal. The caller owns the directory and has to remove it.
std::string makeTempDir() {
  char tmpl[] = "/tmp/bv-emulator-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  return tmpl;
}

// Bad JSON is recorded as a test failure but not thrown, so the calling test carries on with
// whatever value was parsed.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::istringstream in(text);
  if (!Json::parseFromStream(b, in, &v, &errs)) ADD_FAILURE() << "not JSON: " << text;
  return v;
}

// An empty indentation makes jsoncpp write everything on one line. The added newline is part of
// the body and counts in Content-Length: {"a":1} goes out as 8 bytes, not 7.
std::string compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v) + "\n";
}

// One parsed answer. Looking up an absent header gives the same empty string as a header with an
// empty value; has() is what tells the two apart, which the missing-ETag check depends on.
struct Response {
  // Stays 0 when the connection ended before a whole head arrived, so an expected status also
  // catches a missing answer.
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool has(const std::string& h) const { return headers.count(h) != 0; }
  // Uses find() instead of the map's own operator[], so a lookup works on a const Response and
  // never adds an entry that has() would then report.
  std::string operator[](const std::string& h) const {
    auto it = headers.find(h);
    return it == headers.end() ? "" : it->second;
  }
};

// A byte-exact HTTP client on one connection; every read is bounded by a
// 5 s receive time-out, so a test never hangs.
class RawClient {
 public:
  explicit RawClient(uint16_t port, Poco::Net::Context::Ptr tls = nullptr) {
    Poco::Net::SocketAddress addr("127.0.0.1", port);
    // Poco sockets are handles to a shared implementation, so assigning a SecureStreamSocket to
    // the plain StreamSocket member keeps its TLS behaviour. The other methods need no separate
    // path for HTTPS.
    if (tls)
      m_socket = Poco::Net::SecureStreamSocket(addr, tls);
    else
      m_socket = Poco::Net::StreamSocket(addr);
    m_socket.setReceiveTimeout(Poco::Timespan(5, 0));
  }

  void send(const std::string& s) {
    // sendBytes may accept fewer bytes than offered, so the offset moves on by what was really
    // taken until the whole string is out. Multi-megabyte bodies rely on this.
    size_t off = 0;
    while (off < s.size()) off += static_cast<size_t>(m_socket.sendBytes(s.data() + off, static_cast<int>(s.size() - off)));
  }

  // Reads up to and including the empty line; empty when the peer closed first.
  std::string readHead() {
    // The search covers the whole buffer after each read, so a terminator split across two reads
    // is still found.
    while (m_buf.find("\r\n\r\n") == std::string::npos)
      if (!fill()) return "";
    // The 4 covers the terminator itself. For "HTTP/1.1 100 Continue" and its empty line, find
    // gives 21 and the head is 25 bytes. Bytes after it stay buffered for the next read.
    size_t end = m_buf.find("\r\n\r\n") + 4;
    std::string head = m_buf.substr(0, end);
    m_buf.erase(0, end);
    return head;
  }

  // Returns fewer than n bytes when the stream ends or times out first. Asking for more than can
  // arrive is therefore a way to collect everything a cut connection delivered.
  std::string readN(size_t n) {
    while (m_buf.size() < n)
      if (!fill()) break;
    std::string out = m_buf.substr(0, std::min(n, m_buf.size()));
    m_buf.erase(0, out.size());
    return out;
  }

  // True when the peer closed (EOF) with no further bytes.
  bool closedByPeer() {
    // Bytes left over from an earlier read mean the peer sent more than the test consumed, so the
    // answer is false without touching the socket.
    if (!m_buf.empty()) return false;
    return !fill() && m_buf.empty();
  }

  // True when nothing arrives within ms and the connection is still open.
  bool quietFor(int ms) {
    // Timespan takes seconds and microseconds, hence the factor: 300 ms becomes 300000. The short
    // limit applies to this one probe only.
    m_socket.setReceiveTimeout(Poco::Timespan(0, ms * 1000));
    char c;
    bool quiet = false;
    try {
      quiet = false;
      int n = m_socket.receiveBytes(&c, 1);
      // The probe byte goes into the buffer, so a failed quiet check doesn't swallow the start of
      // an answer. An orderly close gives n == 0 and leaves quiet false.
      if (n > 0) m_buf.push_back(c);
    } catch (const Poco::TimeoutException&) {
      quiet = true;
    }
    // Restores the limit set in the constructor; otherwise later reads on this connection would
    // give up after the probe's short time.
    m_socket.setReceiveTimeout(Poco::Timespan(5, 0));
    return quiet;
  }

  // Reads exactly one response and leaves later bytes buffered, so an interim 100 and the final
  // answer take two calls. A connection closed before the head gives a default Response with
  // status 0.
  Response readResponse() {
    Response r;
    std::string head = readHead();
    if (head.empty()) return r;
    // "HTTP/1.1 " is nine characters, so the three digits of the status start at offset 9.
    r.status = std::stoi(head.substr(9, 3));
    size_t pos = head.find("\r\n") + 2;
    // The last two bytes of the head are the empty line, so the loop stops in front of them. A
    // head without headers, such as the 25-byte 100 Continue, starts at pos 23 with a limit of 23
    // and skips the loop.
    while (pos < head.size() - 2) {
      size_t next = head.find("\r\n", pos);
      std::string line = head.substr(pos, next - pos);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      // The cast to unsigned char matters because tolower is undefined for negative values other
      // than EOF, and plain char may be signed.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Skips the colon and one space, so values are expected in the form "Name: value". A header
      // that occurs twice keeps its last value.
      r.headers[name] = line.substr(colon + 2);
      pos = next + 2;
    }
    // The body is taken by Content-Length alone, and a missing length counts as zero. A 100
    // carries no body; what follows it belongs to the final response.
    if (r.status != 100) r.body = readN(std::stoull(r["content-length"].empty() ? "0" : r["content-length"]));
    return r;
  }

  Response request(const std::string& method, const std::string& target, const std::string& body = "",
                   const std::string& extraHeaders = "") {
    // extraHeaders is pasted in as it is, so each header in it must end with its own CRLF.
    // Content-Length is written for a non-empty body and for every POST, giving an empty POST an
    // explicit 0, while an empty GET or PUT carries no length at all.
    send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
         (body.empty() && method != "POST" ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" +
         body);
    return readResponse();
  }

 private:
  // Does one receive and appends the result to m_buf. End of stream, a time-out and other Poco
  // exceptions all come back as false, so callers end their loops without handling exceptions.
  bool fill() {
    char buf[64 * 1024];
    int n = 0;
    try {
      n = m_socket.receiveBytes(buf, sizeof buf);
    } catch (const Poco::Exception&) {
      return false;
    }
    if (n <= 0) return false;
    m_buf.append(buf, static_cast<size_t>(n));
    return true;
  }

  Poco::Net::StreamSocket m_socket;
  // Bytes received but not yet handed out. They must survive between calls, since one receive can
  // bring the end of one message together with the start of the next.
  std::string m_buf;
};

std::string targetOf(const std::string& url) { return Poco::URI(url).getPathEtc(); }

// GoogleTest builds a new fixture object for each test, so every test gets its own running
// emulator with one seeded bucket, an empty request log and no leftover faults.
class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = emu.start();
    SeedBucket b;
    b.id = "b1";
    b.token = "t1";
    b.files.push_back({"f1", "a.txt", content, "", 1600000000000});
    emu.addBucket(b);
  }

  // Opens a fresh connection for each call and closes it on return, so only the emulator's own
  // state links two calls. Tests about kept-alive connections hold a RawClient instead.
  Response rest(const std::string& method, const std::string& target, const Json::Value& body,
                const std::string& extraHeaders = "") {
    RawClient c(port);
    return c.request(method, target, compact(body), extraHeaders);
  }

  // The three fields shared by the file calls, with at most one more. An empty extraKey adds
  // nothing; callers needing several extra fields set them on the returned value.
  Json::Value fileBody(const std::string& extraKey = "", const Json::Value& extra = Json::Value()) {
    Json::Value v;
    v["bucketId"] = "b1";
    v["fileId"] = "f1";
    v["token"] = "t1";
    if (!extraKey.empty()) v[extraKey] = extra;
    return v;
  }

  // Initialises a two-part upload of `a` + `b`; returns the part URLs by number.
  std::map<int, std::string> initTwoParts(const std::string& a, const std::string& b, std::string& uploadId) {
    Json::Value req = fileBody();
    req["size"] = Json::UInt64(a.size() + b.size());
    req["md5Digest"] = Json::Value();
    req["uploadId"] = Json::Value();
    req["uploader"] = "DESKTOP";
    for (int i = 0; i < 2; ++i) {
      Json::Value p;
      p["md5Digest"] = Json::Value();
      // Part numbers on the wire start at 1, whereas the parts vector read back from the emulator
      // is indexed from 0: part 2 is parts[1].
      p["number"] = i + 1;
      p["size"] = Json::UInt64(i == 0 ? a.size() : b.size());
      req["parts"].append(p);
    }
    Response r = rest("POST", "/api/v2/bucket/b1/file/f1/upload/multipart/initialize", req);
    // EXPECT instead of ASSERT, because GoogleTest's fatal assertions return without a value and
    // can't be used in a function that returns one.
    EXPECT_EQ(200, r.status) << r.body;
    Json::Value v = parse(r.body);
    uploadId = v["uploadId"].asString();
    std::map<int, std::string> urls;
    // Keyed by the number in the answer rather than by position, so callers get the right URL even
    // when the details are listed in another order.
    for (const auto& p : v["partUploadDetails"]) urls[p["number"].asInt()] = p["url"].asString();
    return urls;
  }

  // PUT with "Expect: 100-continue": waits for the go-ahead, then sends the body.
  Response put(RawClient& c, const std::string& url, const std::string& body) {
    c.send("PUT " + targetOf(url) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nExpect: 100-continue\r\n\r\n");
    // An empty body has nothing to hold back, so the emulator answers finally at once and no
    // interim response is awaited.
    if (!body.empty()) {
      Response go = c.readResponse();
      // Anything but 100 is already the final answer, such as 403, 404 or 417. Returning here
      // keeps the body unsent, which is how tests show that a refusal came before the go-ahead.
      if (go.status != 100) return go;
      c.send(body);
    }
    return c.readResponse();
  }

  // 36 bytes whose offsets are easy to work out: digits at 0 to 9, then a to z at 10 to 35. The
  // range and cut-off tests depend on this layout and length.
  const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz";
  ServiceEmulator emu;
  uint16_t port = 0;
};

TEST_F(EmulatorTest, FileCallsAnswerWithTheFileAndRecordWhatTheySet) {
  Json::Value req = fileBody("progress", 1234);
  req["status"] = "UPLOADING";
  Response r = rest("POST", "/api/v2/bucket/b1/file/f1/status", req);
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ("application/json", r["content-type"]);
  Json::Value v = parse(r.body);
  EXPECT_EQ("f1", v["file"]["id"].asString());
  EXPECT_EQ("b1", v["file"]["bucketId"].asString());
  // Reads the emulator's state directly, so the test shows that the values were stored and not
  // merely acknowledged.
  EXPECT_EQ("UPLOADING", emu.file("b1", "f1")->status);
  EXPECT_EQ(1234u, emu.file("b1", "f1")->progress);

  // Each row departs from the accepted request in a single point, so the status code can be traced
  // to that one change.
  struct Case {
    const char* what;
    std::string target;
    std::string token;
    std::string status;
    int expected;
  } cases[] = {
      {"wrong token", "/api/v2/bucket/b1/file/f1/status", "nope", "UPLOADING", 403},
      {"unknown bucket", "/api/v2/bucket/b9/file/f1/status", "t1", "UPLOADING", 404},
      {"unknown file", "/api/v2/bucket/b1/file/f9/status", "t1", "UPLOADING", 404},
      {"status outside the table", "/api/v2/bucket/b1/file/f1/status", "t1", "RUNNING", 400},
  };
  for (const auto& c : cases) {
    // The body keeps bucketId b1 and fileId f1 in every row, so the two 404 rows come from the ids
    // in the path.
    Json::Value bad = fileBody("status", c.status);
    bad["token"] = c.token;
    EXPECT_EQ(c.expected, rest("POST", c.target, bad).status) << c.what;
  }
  RawClient raw(port);
  EXPECT_EQ(400, raw.request("POST", "/api/v2/bucket/b1/file/f1/status", "<html>").status);
}

TEST_F(EmulatorTest, MultipartUploadInitialiseUploadCompleteThenDownload) {
  std::string uploadId;
  auto urls = initTwoParts("hello ", "world", uploadId);
  ASSERT_EQ(2u, urls.size());
  EXPECT_FALSE(uploadId.empty());

  RawClient c(port);  // both parts on one kept-alive connection
  // Part 2 is sent first on purpose. The download further down must still read "hello world",
  // which shows that parts are joined by number and not by arrival.
  Response p2 = put(c, urls[2], "world");
  Response p1 = put(c, urls[1], "hello ");
  EXPECT_EQ(200, p1.status);
  EXPECT_EQ("\"" + md5Hex("hello ") + "\"", p1["etag"]);
  EXPECT_EQ("\"" + md5Hex("world") + "\"", p2["etag"]);

  Json::Value done = fileBody("uploadId", uploadId);
  done["numberOfParts"] = 2;
  Response r = rest("POST", "/api/v2/bucket/b1/file/f1/upload/multipart/complete", done);
  ASSERT_EQ(200, r.status) << r.body;
  EXPECT_EQ("f1", parse(r.body)["file"]["id"].asString());
  auto info = emu.file("b1", "f1");
  EXPECT_EQ("COMPLETED", info->uploadState);
  EXPECT_EQ(md5Hex("world"), info->parts[1].receivedMd5);

  RawClient d(port);
  EXPECT_EQ("hello world", d.request("GET", targetOf(emu.signedDownloadUrl("b1", "f1", 60000))).body);
}

TEST_F(EmulatorTest, MultipartCompleteRefusesMissingPartsAndAbortEndsTheUpload) {
  std::string uploadId;
  auto urls = initTwoParts("aaa", "bbb", uploadId);
  RawClient c(port);
  ASSERT_EQ(200, put(c, urls[1], "aaa").status);
  Json::Value done = fileBody("uploadId", uploadId);
  done["numberOfParts"] = 2;
  // Only one of the two declared parts has arrived. The refusal leaves the upload open, since the
  // abort that follows with the same uploadId succeeds.
  EXPECT_EQ(400, rest("POST", "/api/v2/bucket/b1/file/f1/upload/multipart/complete", done).status);

  Response a = rest("POST", "/api/v2/bucket/b1/file/f1/upload/multipart/abort", fileBody("uploadId", uploadId));
  ASSERT_EQ(200, a.status);
  EXPECT_EQ("f1", parse(a.body)["file"]["id"].asString());
  EXPECT_EQ("ABORTED", emu.file("b1", "f1")->uploadState);
  RawClient c2(port);
  EXPECT_EQ(404, put(c2, urls[2], "bbb").status);  // refused before the go-ahead
}

TEST_F(EmulatorTest, MultipartInitialiseValidatesTheParts) {
  Json::Value req = fileBody("size", 10);
  Json::Value p;
  // This single part covers only 4 of the declared 10 bytes, so the sizes don't add up and the
  // call is refused.
  p["number"] = 1;
  p["size"] = 4;
  req["parts"].append(p);
  EXPECT_EQ(400, rest("POST", "/api/v2/bucket/b1/file/f1/upload/multipart/initialize", req).status);
  req["parts"] = Json::Value();  // null parts: one part of the whole size
  Response r = rest("POST", "/api/v2/bucket/b1/file/f1/upload/multipart/initialize", req);
  ASSERT_EQ(200, r.status);
  EXPECT_EQ(1u, parse(r.body)["partUploadDetails"].size());
}

TEST_F(EmulatorTest, BucketStatusIsAGetWithANullBody) {
  RawClient c(port);
  Response r = c.request("GET", "/api/v2/bucket/b1?token=t1&detail=false", "null\n",
                         "Content-Type: application/json\r\n");
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("b1", parse(r.body)["bucket"]["id"].asString());
  EXPECT_EQ("INITIALIZED", parse(r.body)["bucket"]["status"].asString());
  // The GET carries five body bytes, and the log keeps them exactly as sent, including the
  // newline.
  EXPECT_EQ("null\n", emu.requests("bucket.status.get").back().body);

  // An expiry one millisecond in the past makes the bucket expired for every call below. Reading
  // its status still answers 200, while a bad token or an unknown id is refused as before.
  emu.model().setBucketExpiry("b1", ServiceModel::nowMs() - 1);
  EXPECT_EQ("EXPIRED", parse(c.request("GET", "/api/v2/bucket/b1?token=t1&detail=false", "null\n").body)["bucket"]["status"].asString());
  EXPECT_EQ(403, c.request("GET", "/api/v2/bucket/b1?token=bad&detail=false", "null\n").status);
  EXPECT_EQ(404, c.request("GET", "/api/v2/bucket/b9?token=t1&detail=false", "null\n").status);
  // Expired buckets refuse file calls.
  Json::Value req = fileBody("status", "UPLOADING");
  EXPECT_EQ(403, rest("POST", "/api/v2/bucket/b1/file/f1/status", req).status);
}

TEST_F(EmulatorTest, BucketStatusUpdateLoginBucketCreationAndAddFiles) {
  Json::Value up;
  up["bucketId"] = "b1";
  up["status"] = "COMPLETED";
  up["token"] = "t1";
  Response r = rest("POST", "/api/v2/bucket/b1/status", up);
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("b1", parse(r.body)["bucket"]["id"].asString());
  EXPECT_EQ("COMPLETED", emu.bucket("b1")->status);

  emu.model().addUser("user", "secret");
  Json::Value login;
  login["userId"] = "user";
  login["password"] = "wrong";
  EXPECT_EQ(401, rest("POST", "/login", login).status);
  login["password"] = "secret";
  Json::Value auth = parse(rest("POST", "/login", login).body);
  ASSERT_TRUE(auth["token"].isString());
  EXPECT_GT(auth["tokenExpires"].asUInt64(), 0u);
  const std::string authHeader = "x-bv-auth-token: " + auth["token"].asString() + "\r\n";

  Json::Value create;
  create["type"] = "message";
  create["summary"] = "Test";
  // The header is present but its token was never issued by a login, so the call fails with 401
  // before any bucket is made.
  EXPECT_EQ(401, rest("POST", "/api/v2/bucket/message", create, "x-bv-auth-token: forged\r\n").status);
  Json::Value bucket = parse(rest("POST", "/api/v2/bucket/message", create, authHeader).body);
  const std::string bid = bucket["bucketId"].asString();
  ASSERT_TRUE(emu.bucket(bid));
  // The token handed to the client must be the one the emulator stored, because the later file
  // calls on this bucket are checked against it.
  EXPECT_EQ(emu.bucket(bid)->token, bucket["token"].asString());

  Json::Value add;
  add["bucketId"] = bid;
  add["token"] = bucket["token"];
  Json::Value f;
  f["name"] = "x.bin";
  f["size"] = 3;
  add["files"].append(f);
  Json::Value added = parse(rest("POST", "/api/v2/bucket/" + bid + "/files", add, authHeader).body);
  ASSERT_EQ(1u, added["files"].size());
  const std::string fid = added["files"][0]["file"]["id"].asString();
  const Json::Value& putDetails = added["files"][0]["uploadDetails"]["put"];
  EXPECT_EQ("application/octet-stream", putDetails["headers"]["Content-Type"].asString());
  EXPECT_GT(putDetails["expires"].asUInt64(), 0u);

  // Files added this way get a direct upload URL, so a single PUT finishes the job without the
  // initialise and complete calls of a multipart upload.
  RawClient c(port);
  EXPECT_EQ("\"" + md5Hex("xyz") + "\"", put(c, putDetails["url"].asString(), "xyz")["etag"]);
  EXPECT_EQ(3u, emu.file(bid, fid)->size);
}

TEST_F(EmulatorTest, DownloadRequestRedirectsToASignedStorageUrl) {
  RawClient c(port);
  Response r = c.request("GET", "/api/v2/bucket/b1/file/f1/download?action=DOWNLOAD&token=t1");
  ASSERT_EQ(302, r.status);
  const std::string location = r["location"];
  // rfind with start position 0 can match only at the very beginning, so comparing with 0 is a
  // starts-with test. It is used the same way for other URLs here.
  EXPECT_EQ(0u, location.rfind(emu.baseUrl() + "/storage/download/b1/f1?expires=", 0)) << location;
  EXPECT_EQ(403, c.request("GET", "/api/v2/bucket/b1/file/f1/download?action=DOWNLOAD&token=bad").status);
  EXPECT_EQ(400, c.request("GET", "/api/v2/bucket/b1/file/f1/download?action=VIEW&token=t1").status);

  Response whole = c.request("GET", targetOf(location));
  EXPECT_EQ(200, whole.status);
  EXPECT_EQ(content, whole.body);
  EXPECT_FALSE(whole.has("content-range"));

  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  } cases[] = {
      {"bytes=10-15", 206, "bytes 10-15/36", "abcdef"},
      {"bytes=30-", 206, "bytes 30-35/36", "uvwxyz"},
      {"bytes=-3", 206, "bytes 33-35/36", "xyz"},
      {"bytes=30-99", 206, "bytes 30-35/36", "uvwxyz"},
      {"bytes=36-40", 416, "bytes */36", ""},
  };
  for (const auto& k : cases) {
    // One signed URL serves all the rows, which also shows that it can be used repeatedly while it
    // is valid.
    Response p = c.request("GET", targetOf(location), "", "Range: " + k.range + "\r\n");
    EXPECT_EQ(k.status, p.status) << k.range;
    EXPECT_EQ(k.contentRange, p["content-range"]) << k.range;
    EXPECT_EQ(k.body, p.body) << k.range;
  }
}

TEST_F(EmulatorTest, FixtureAppMakesBucketsHandsOutTheirFilesAndLogsReports) {
  RawClient c(port);
  Response page = c.request("GET", "/app");
  EXPECT_EQ(200, page.status);
  EXPECT_NE(std::string::npos, page.body.find("nativeAppBridge_IPC"));
  EXPECT_NE(std::string::npos, page["content-type"].find("text/html"));

  Json::Value req;
  Json::Value f;
  f["name"] = "a.bin";
  f["size"] = 5;
  req["files"].append(f);
  Response made = rest("POST", "/fixture/bucket", req);
  ASSERT_EQ(200, made.status) << made.body;
  Json::Value bucket = parse(made.body);
  ASSERT_EQ(1u, bucket["files"].size());
  // Here the URL sits directly under uploadDetails, unlike the answer of the add-files call, which
  // nests it one level deeper under "put".
  const std::string url = bucket["files"][0]["uploadDetails"]["url"].asString();
  EXPECT_EQ(0u, url.rfind(emu.baseUrl() + "/storage/upload/", 0)) << url;
  EXPECT_EQ("message", bucket["bucketType"].asString());
  RawClient uploader(port);
  EXPECT_EQ(200, put(uploader, url, "hello").status);

  const std::string files = "/fixture/bucket/" + bucket["bucketId"].asString() + "?token=";
  EXPECT_EQ(403, c.request("GET", files + "wrong").status);
  Response listed = c.request("GET", files + bucket["token"].asString());
  ASSERT_EQ(200, listed.status);
  Json::Value entry = parse(listed.body)["files"][0];
  EXPECT_EQ("a.bin", entry["path"].asString());
  EXPECT_EQ(5u, entry["size"].asUInt64());
  Response got = c.request("GET", targetOf(entry["downloadDetails"]["url"].asString()));
  EXPECT_EQ("hello", got.body);

  EXPECT_EQ(200, c.request("POST", "/fixture/report", "ready").status);
  bool seen = false;
  for (const LoggedRequest& r : emu.requests()) seen = seen || (r.route == "fixture.report" && r.body == "ready");
  EXPECT_TRUE(seen);

  EXPECT_EQ("{}\n", c.request("GET", "/fixture/scenario").body);
  // "[1]" is valid JSON but not an object, so it is refused.
  EXPECT_EQ(400, c.request("POST", "/_emulator/fixture/scenario", "[1]").status);
  EXPECT_EQ(200, c.request("POST", "/_emulator/fixture/scenario", "{\"prompt\": true}").status);
  // The scenario was sent with a space after the colon and comes back without it and with a
  // newline: it is stored as a JSON value and written out again, not echoed byte for byte.
  EXPECT_EQ("{\"prompt\":true}\n", c.request("GET", "/fixture/scenario").body);
}

TEST_F(EmulatorTest, StorageGetRedirectsToTheExternalBaseOnlyWithAGoodSignature) {
  // Nothing has to listen at this address, because RawClient doesn't follow redirects; only the
  // Location header is examined.
  emu.model().setStorageRedirectBase("http://127.0.0.1:9/files/");
  RawClient c(port);
  const std::string location = emu.signedDownloadUrl("b1", "f1", 60000);
  Response r = c.request("GET", targetOf(location), "", "Range: bytes=0-3\r\n");
  ASSERT_EQ(302, r.status);
  const std::string path = emu.file("b1", "f1")->contentPath;
  // Just the file name of the stored content is appended, so the redirect base needs its trailing
  // slash.
  EXPECT_EQ("http://127.0.0.1:9/files/" + path.substr(path.rfind('/') + 1), r["location"]);
  EXPECT_EQ("", r.body);
  // Still refused while a redirect base is set, so an expired link can't reach the external
  // address either.
  EXPECT_EQ(403, c.request("GET", targetOf(emu.signedDownloadUrl("b1", "f1", -1))).status);
  emu.model().setStorageRedirectBase("");
  EXPECT_EQ(content, c.request("GET", targetOf(location)).body);
}

TEST_F(EmulatorTest, StorageUrlsAreRefusedOnceExpiredOrTampered) {
  RawClient c(port);
  EXPECT_EQ(403, c.request("GET", targetOf(emu.signedDownloadUrl("b1", "f1", -1))).status);
  std::string url = emu.signedDownloadUrl("b1", "f1", 60000);
  // Picks a digit that differs from the present last character, so the URL is certain to change
  // whatever the signature ends in.
  url.back() = url.back() == '0' ? '1' : '0';
  EXPECT_EQ(403, c.request("GET", targetOf(url)).status);
  // Another file's path with this file's signature.
  std::string good = targetOf(emu.signedDownloadUrl("b1", "f1", 60000));
  // f2 was never seeded, yet the answer is 403 and not 404: the signature covers the path and is
  // judged before the file is looked up.
  EXPECT_EQ(403, c.request("GET", "/storage/download/b1/f2" + good.substr(good.find('?'))).status);

  // A part URL handed out already expired is refused before the go-ahead.
  emu.model().setUrlLifetimeMs(-1);
  std::string uploadId;
  auto urls = initTwoParts("a", "b", uploadId);
  RawClient p(port);
  EXPECT_EQ(403, put(p, urls[1], "a").status);
}

TEST_F(EmulatorTest, PutWaitsForTheGoAheadAndHashesWhatArrives) {
  std::string uploadId;
  // 3145745 bytes, which no single 64 KiB read can hold and which is not a multiple of a round
  // buffer size, so hashing has to work across many reads and a short last one.
  const std::string big(3 * 1024 * 1024 + 17, 'q');
  auto urls = initTwoParts(big, "", uploadId);
  RawClient c(port);
  c.send("PUT " + targetOf(urls[1]) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(big.size()) +
         "\r\nExpect: 100-continue\r\n\r\n");
  // Compares the raw head instead of a parsed status, so an extra header or a different reason
  // phrase in the interim answer would fail too.
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", c.readHead());
  c.send(big);
  Response r = c.readResponse();
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("\"" + md5Hex(big) + "\"", r["etag"]);

  // An empty part gets its final answer at once, with the MD5 of no bytes.
  Response empty = put(c, urls[2], "");
  EXPECT_EQ(200, empty.status);
  EXPECT_EQ("\"d41d8cd98f00b204e9800998ecf8427e\"", empty["etag"]);
  auto info = emu.file("b1", "f1");
  EXPECT_TRUE(info->parts[0].uploaded);
  EXPECT_TRUE(info->parts[1].uploaded);
}

// ---- faults ----

TEST_F(EmulatorTest, StatusFaultReplacesTheAnswerWithoutRunningTheHandler) {
  emu.addFault(FaultScript::statusCode("file.status", 503));
  Json::Value req = fileBody("status", "UPLOADING");
  EXPECT_EQ(503, rest("POST", "/api/v2/bucket/b1/file/f1/status", req).status);
  // The request asked for UPLOADING, so the unchanged status shows that the fault answered in
  // place of the handler.
  EXPECT_EQ("INITIALIZED", emu.file("b1", "f1")->status);
  EXPECT_EQ(200, rest("POST", "/api/v2/bucket/b1/file/f1/status", req).status);  // fired once
  EXPECT_EQ("status", emu.requests("file.status").front().fault);
  EXPECT_EQ("", emu.requests("file.status").back().fault);

  // A status on a PUT comes after the whole body, go-ahead included.
  std::string uploadId;
  auto urls = initTwoParts("abc", "def", uploadId);
  FaultScript f = FaultScript::statusCode("storage.put", 500);
  f.body = "{\"error\":1}";
  emu.addFault(f);
  RawClient c(port);
  Response r = put(c, urls[1], "abc");
  EXPECT_EQ(500, r.status);
  EXPECT_EQ("{\"error\":1}", r.body);
  // The body was received in full before the 500, but the part must not count as uploaded, so a
  // client has to send it again.
  EXPECT_FALSE(emu.file("b1", "f1")->parts[0].uploaded);
}

TEST_F(EmulatorTest, NoContinueAnswers417BeforeAnyBodyByteAndCloses) {
  std::string uploadId;
  auto urls = initTwoParts("abc", "def", uploadId);
  emu.addFault(FaultScript::noContinue("storage.put"));
  RawClient c(port);
  Response r = put(c, urls[1], "abc");
  EXPECT_EQ(417, r.status);
  EXPECT_EQ("close", r["connection"]);
  EXPECT_TRUE(c.closedByPeer());
  // The client was never told to go on, so no body byte may have reached the emulator.
  EXPECT_EQ(0u, emu.requests("storage.put").back().bodyBytes);
}

TEST_F(EmulatorTest, EtagFaults) {
  std::string uploadId;
  auto urls = initTwoParts("abc", "def", uploadId);
  const std::string good = "\"" + md5Hex("abc") + "\"";
  struct Case {
    FaultScript fault;
    bool present;
    std::string value;
  } cases[] = {
      {FaultScript::wrongEtag("storage.put"), true, "\"00000000000000000000000000000000\""},
      {FaultScript::wrongEtag("storage.put", md5Hex("abc")), true, md5Hex("abc")},  // unquoted
      {FaultScript::missingEtag("storage.put"), false, ""},
  };
  for (const auto& k : cases) {
    emu.addFault(k.fault);
    RawClient c(port);
    Response r = put(c, urls[1], "abc");
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(k.present, r.has("etag")) << FaultScript::actionName(k.fault.action);
    EXPECT_EQ(k.value, r["etag"]);
  }
  // Each fault fires once, so all three are used up by now and the same part uploaded a fourth
  // time gets its normal ETag.
  RawClient c(port);
  EXPECT_EQ(good, put(c, urls[1], "abc")["etag"]);
}

TEST_F(EmulatorTest, CloseAfterRequestBytesCutsTheUploadShort) {
  std::string uploadId;
  auto urls = initTwoParts("0123456789abcdefghij", "x", uploadId);
  emu.addFault(FaultScript::closeAfterRequestBytes("storage.put", 10));
  RawClient c(port);
  // Written by hand because put() would send the whole body, whereas this test announces 20 bytes
  // and delivers only 10.
  c.send("PUT " + targetOf(urls[1]) + " HTTP/1.1\r\nHost: h\r\nContent-Length: 20\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(100, c.readResponse().status);
  c.send("0123456789");
  EXPECT_TRUE(c.closedByPeer());
  // The client can see the close before the emulator has logged the request, so the test waits for
  // both entries, the initialise call and the PUT, before reading the log.
  ASSERT_TRUE(emu.waitForRequests(2, std::chrono::seconds(5)));
  LoggedRequest logged = emu.requests("storage.put").back();
  EXPECT_EQ(10u, logged.bodyBytes);
  // Status 0 in the log stands for a request that never got a final answer.
  EXPECT_EQ(0, logged.status);
  EXPECT_FALSE(emu.file("b1", "f1")->parts[0].uploaded);
}

TEST_F(EmulatorTest, CloseAfterResponseBytesCutsTheDownloadShort) {
  emu.addFault(FaultScript::closeAfterResponseBytes("storage.get", 5));
  RawClient c(port);
  c.send("GET " + targetOf(emu.signedDownloadUrl("b1", "f1", 60000)) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string head = c.readHead();
  // The head still announces all 36 bytes, so a client can notice the loss only by counting what
  // arrives.
  EXPECT_NE(std::string::npos, head.find("Content-Length: 36\r\n")) << head;
  EXPECT_EQ("01234", c.readN(100));
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(EmulatorTest, DropClosesWithoutAnAnswer) {
  emu.addFault(FaultScript::drop("bucket.status.get"));
  RawClient c(port);
  c.send("GET /api/v2/bucket/b1?token=t1 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(EmulatorTest, SilentStaysQuietUntilItsTimeOrTheStop) {
  emu.addFault(FaultScript::silent("storage.get", 200));
  RawClient timed(port);
  timed.send("GET " + targetOf(emu.signedDownloadUrl("b1", "f1", 60000)) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(timed.closedByPeer());  // closed after the 200 ms, no byte sent

  // "*" matches any route, and without a duration the silence lasts until the emulator stops.
  emu.addFault(FaultScript::silent("*"));
  RawClient forever(port);
  forever.send("GET /api/v2/bucket/b1?token=t1 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(forever.quietFor(300));
  emu.stop();  // must not wait for the silent connection
  EXPECT_TRUE(forever.closedByPeer());
}

TEST_F(EmulatorTest, SilentAfterBodyReadsThePartThenSaysNothing) {
  std::string uploadId;
  auto urls = initTwoParts("abc", "d", uploadId);
  FaultScript f = FaultScript::silent("storage.put", 200);
  // Moves the silence behind the body: the go-ahead is still sent and the three bytes are read,
  // and only the final answer is withheld until the connection closes.
  f.afterBody = true;
  emu.addFault(f);
  RawClient c(port);
  c.send("PUT " + targetOf(urls[1]) + " HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(100, c.readResponse().status);
  c.send("abc");
  EXPECT_TRUE(c.closedByPeer());
  EXPECT_EQ(3u, emu.requests("storage.put").back().bodyBytes);
}

TEST_F(EmulatorTest, SlowReadTakesThePartInSlicesAndAnswersAsUsual) {
  std::string uploadId;
  auto urls = initTwoParts("abc", "defghij", uploadId);
  emu.addFault(FaultScript::slowRead("storage.put", 40));  // 2 bytes a slice
  RawClient c(port);
  c.send("PUT " + targetOf(urls[2]) + " HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(100, c.readResponse().status);
  // At two bytes a slice the seven bytes take four reads: 2, 2, 2 and 1. The ETag must still match
  // the digest of the whole part.
  c.send("defghij");
  Response r = c.readResponse();
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("\"" + md5Hex("defghij") + "\"", r["etag"]);
  EXPECT_EQ("slowRead", emu.requests("storage.put").back().fault);
  EXPECT_TRUE(emu.file("b1", "f1")->parts[1].uploaded);
}

TEST_F(EmulatorTest, SlowAndRedirectFaults) {
  emu.addFault(FaultScript::slow("storage.get", 400));
  RawClient c(port);
  const std::string target = targetOf(emu.signedDownloadUrl("b1", "f1", 60000));
  EXPECT_EQ(content, c.request("GET", target).body);  // all bytes, just later
  EXPECT_EQ("slow", emu.requests("storage.get").back().fault);

  emu.addFault(FaultScript::redirect("storage.get", "http://127.0.0.1:1/elsewhere"));
  Response r = c.request("GET", target);
  EXPECT_EQ(302, r.status);
  EXPECT_EQ("http://127.0.0.1:1/elsewhere", r["location"]);
  EXPECT_EQ(200, c.request("GET", target).status);
}

TEST_F(EmulatorTest, ReversePartsListsTheDetailsBackwards) {
  emu.addFault(FaultScript::reverseParts());
  std::string uploadId;
  initTwoParts("a", "b", uploadId);
  // The log holds the request, not the answer, so this only confirms that two parts were sent. The
  // map from initTwoParts hides the order of the answer, which is why a second request follows.
  Json::Value v = parse(emu.requests("multipart.initialize").back().body);
  EXPECT_EQ(2u, v["parts"].size());
  // The answer itself:
  RawClient c(port);
  // The first script was spent on the initialise call above, so this request needs its own.
  emu.addFault(FaultScript::reverseParts());
  Json::Value req = fileBody("size", 2);
  for (int i = 1; i <= 2; ++i) {
    Json::Value p;
    p["number"] = i;
    p["size"] = 1;
    req["parts"].append(p);
  }
  Json::Value ans = parse(c.request("POST", "/api/v2/bucket/b1/file/f1/upload/multipart/initialize", compact(req)).body);
  EXPECT_EQ(2, ans["partUploadDetails"][0]["number"].asInt());
  EXPECT_EQ(1, ans["partUploadDetails"][1]["number"].asInt());
}

// Asks the fault list directly, without starting the emulator. Scripts are tried in the order they
// were added and the first that applies wins.
TEST(FaultBook, AfterCountMatchAndOrder) {
  ServiceEmulator emu;
  FaultScript a = FaultScript::statusCode("storage.put", 500, 2);
  // Lets one matching request pass before the two that fail. The first call below is for part 1
  // and doesn't match, so it doesn't use up this allowance; calls two to five then give Drop, 500,
  // 500, Drop.
  a.after = 1;
  a.match = "/2?";
  emu.addFault(a);
  emu.addFault(FaultScript::drop("*", FaultScript::kAlways));
  EXPECT_EQ(FaultScript::Action::Drop, emu.takeFault("storage.put", "/storage/upload/b/f/u/1?x")->action);
  EXPECT_EQ(FaultScript::Action::Drop, emu.takeFault("storage.put", "/storage/upload/b/f/u/2?x")->action);  // let through by `after`
  EXPECT_EQ(500, emu.takeFault("storage.put", "/storage/upload/b/f/u/2?x")->status);
  EXPECT_EQ(500, emu.takeFault("storage.put", "/storage/upload/b/f/u/2?x")->status);
  EXPECT_EQ(FaultScript::Action::Drop, emu.takeFault("storage.put", "/storage/upload/b/f/u/2?x")->action);
  // The 500 script is gone once its count is used up; the one added with kAlways remains.
  EXPECT_EQ(1u, emu.faults().size());
  emu.clearFaults();
  EXPECT_FALSE(emu.takeFault("login", "/login"));

  Json::Value j = parse("{\"route\":\"file.status\",\"action\":\"closeAfterResponseBytes\",\"bytes\":7,\"count\":-1}");
  FaultScript parsed = FaultScript::fromJson(j);
  EXPECT_EQ(FaultScript::Action::CloseAfterResponseBytes, parsed.action);
  EXPECT_EQ(7u, parsed.bytes);
  EXPECT_EQ(FaultScript::kAlways, parsed.count);
  // The JSON names no status, so 417 is the default that belongs to this action.
  EXPECT_EQ(417, FaultScript::fromJson(parse("{\"action\":\"noContinue\"}")).status);
  EXPECT_THROW(FaultScript::fromJson(parse("{\"action\":\"explode\"}")), std::invalid_argument);
}

TEST_F(EmulatorTest, RequestLogKeepsEveryHeadWithItsSecrets) {
  RawClient c(port);
  c.request("GET", "/api/v2/bucket/b1/file/f1/download?action=DOWNLOAD&token=t1", "", "x-bv-auth-token: s3cret\r\n");
  c.request("GET", "/nowhere");
  c.request("PUT", "/api/v2/bucket/b1/status");
  c.request("GET", "/_emulator/requests");  // control routes stay out of the log
  ASSERT_TRUE(emu.waitForRequests(3, std::chrono::seconds(5)));
  auto log = emu.requests();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("file.download", log[0].route);
  // Asked for in upper case although it was sent in lower case: header lookup in the log ignores
  // case.
  EXPECT_EQ("s3cret", log[0].header("X-BV-AUTH-TOKEN"));
  EXPECT_NE(std::string::npos, log[0].head.find("token=t1"));
  EXPECT_EQ(302, log[0].status);
  // Both requests used the same kept-alive connection, and the log records that.
  EXPECT_EQ(log[0].connection, log[1].connection);
  // An unknown path has no route name and gets 404, while a known path with the wrong method gets
  // 405.
  EXPECT_EQ("", log[1].route);
  EXPECT_EQ(404, log[1].status);
  EXPECT_EQ(405, log[2].status);
  emu.clearRequests();
  EXPECT_TRUE(emu.requests().empty());
}

// ---- HTTPS ----

class HttpsEmulatorTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, as generating RSA keys is slow; the tests share the files. It
  // makes a test CA and a server certificate signed by it.
  static void SetUpTestSuite() {
    dir = new std::string(makeTempDir());
    const std::string d = *dir;
    const std::string cmd =
        "cd " + d + " && ("
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=bv test CA' && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf)";
    ASSERT_EQ(0, std::system((cmd + " >openssl.log 2>&1").c_str())) << "openssl failed, see " << d;
  }
  static void TearDownTestSuite() {
    Poco::File(*dir).remove(true);
    delete dir;
  }
  void SetUp() override {
    // Port 0 lets the system choose a free port, and start() returns the one in use. Passing the
    // certificate and key is what makes the emulator speak TLS.
    port = emu.start(0, *dir + "/server.pem", *dir + "/server.key");
    emu.addBucket({"b1", "t1", "INITIALIZED", 0, {{"f1", "a", "secure bytes", "", 0}}});
    Poco::Net::initializeSSL();
  }
  void TearDown() override {
    // Stopping comes first, so the emulator's own TLS connections are finished before SSL support
    // is released.
    emu.stop();
    Poco::Net::uninitializeSSL();
  }
  Poco::Net::Context::Ptr trusting() const {
    // Trusts the suite's ca.pem and nothing else, since loading the default CAs is switched off.
    // The returned smart pointer owns the context.
    return new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", *dir + "/ca.pem",
                                  Poco::Net::Context::VERIFY_RELAXED, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
  }

  // Allocated in SetUpTestSuite and deleted in TearDownTestSuite, so it is valid only while tests
  // of this suite run.
  static std::string* dir;
  ServiceEmulator emu;
  uint16_t port = 0;
};
std::string* HttpsEmulatorTest::dir = nullptr;

TEST_F(HttpsEmulatorTest, RestCallOverTlsWithATrustedCertificate) {
  EXPECT_EQ(0u, emu.baseUrl().rfind("https://127.0.0.1:", 0));
  Poco::Net::HTTPSClientSession session("127.0.0.1", port, trusting());
  Poco::Net::HTTPRequest req("GET", "/api/v2/bucket/b1?token=t1&detail=false", "HTTP/1.1");
  // Counts the five bytes of "null\n". The request goes through Poco's own HTTPS client here, so
  // the emulator is also checked against an independent HTTP implementation.
  req.setContentLength(5);
  session.sendRequest(req) << "null\n";
  Poco::Net::HTTPResponse resp;
  std::string body;
  Poco::StreamCopier::copyToString(session.receiveResponse(resp), body);
  EXPECT_EQ(200, resp.getStatus());
  EXPECT_EQ("b1", parse(body)["bucket"]["id"].asString());
  EXPECT_TRUE(emu.requests().back().tls);
}

TEST_F(HttpsEmulatorTest, UntrustedClientFailsTheHandshake) {
  // No CA file and no default CAs, so the server's certificate can't be traced to anything
  // trusted. The check below wraps both connecting and requesting, since the failure may surface
  // in either.
  Poco::Net::Context::Ptr strict = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", "",
                                                          Poco::Net::Context::VERIFY_RELAXED, 9, false);
  EXPECT_ANY_THROW(RawClient(port, strict).request("GET", "/api/v2/bucket/b1?token=t1"));
}

TEST_F(HttpsEmulatorTest, PutAndRangedGetOverTlsWhileAnIdleConnectionWaits) {
  // A client that connects and never starts TLS must not hold up the others.
  Poco::Net::StreamSocket idle(Poco::Net::SocketAddress("127.0.0.1", port));

  RawClient c(port, trusting());
  // In "secure bytes" the second word occupies offsets 7 to 11.
  Response r = c.request("GET", targetOf(emu.signedDownloadUrl("b1", "f1", 60000)), "", "Range: bytes=7-11\r\n");
  EXPECT_EQ(206, r.status);
  EXPECT_EQ("bytes", r.body);

  Json::Value init;
  init["bucketId"] = "b1";
  init["fileId"] = "f1";
  init["token"] = "t1";
  init["size"] = 4;
  // Null parts ask for a single part of the whole size, so entry 0 is the only URL needed for the
  // four bytes.
  init["parts"] = Json::Value();
  Json::Value ans = parse(c.request("POST", "/api/v2/bucket/b1/file/f1/upload/multipart/initialize", compact(init)).body);
  const std::string url = ans["partUploadDetails"][0]["url"].asString();
  EXPECT_EQ(0u, url.rfind("https://", 0));
  c.send("PUT " + targetOf(url) + " HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(100, c.readResponse().status);
  c.send("data");
  EXPECT_EQ("\"" + md5Hex("data") + "\"", c.readResponse()["etag"]);
}

// ---- the program ----

TEST(EmulatorProgram, RunsAsAChildWithPortFileSeedAndControlRoutes) {
  const std::string dir = makeTempDir();
  {
    // The inner scope closes the stream, so the seed is fully on disk before the child starts and
    // reads it.
    std::ofstream seed(dir + "/seed.json");
    seed << R"({"buckets":[{"id":"b1","token":"t1","files":[{"id":"f1","content":"child bytes"}]}]})";
  }
  Poco::Pipe inPipe, outPipe;
  Poco::Process::Args args = {"--port-file", dir + "/port", "--seed", dir + "/seed.json", "--data-dir", dir + "/data",
                              "--log-file", dir + "/heads.log"};
  Poco::ProcessHandle child = Poco::Process::launch(BV_EMULATOR_EXE, args, &inPipe, &outPipe, nullptr);
  Poco::PipeInputStream out(outPipe);
  std::string line;
  // Blocks until the child prints its first line, which serves as the ready signal. The port file
  // is read right afterwards, so it has to be written before that line appears.
  std::getline(out, line);
  ASSERT_EQ(0u, line.rfind("listening on 127.0.0.1:", 0)) << line;
  std::ifstream portFile(dir + "/port");
  int port = 0;
  portFile >> port;
  ASSERT_EQ(line, "listening on 127.0.0.1:" + std::to_string(port));

  {
    RawClient c(static_cast<uint16_t>(port));
    EXPECT_EQ(200, c.request("POST", "/_emulator/faults", R"({"route":"storage.get","action":"status","status":429})").status);
    const std::string target = "/api/v2/bucket/b1/file/f1/download?action=DOWNLOAD&token=t1";
    Response redirect = c.request("GET", target);
    ASSERT_EQ(302, redirect.status);
    // The fault queued through the control route fires once: this download gets 429 and the next,
    // with the same URL, gets the content.
    EXPECT_EQ(429, c.request("GET", targetOf(redirect["location"])).status);
    EXPECT_EQ("child bytes", c.request("GET", targetOf(redirect["location"])).body);
    Json::Value log = parse(c.request("GET", "/_emulator/requests").body);
    // The redirect and the two downloads. Control calls aren't counted, which puts the faulted
    // download at index 1.
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("status", log[1]["fault"].asString());
  }
  // The child is still running at this point, so heads have to reach the file as requests come in
  // and not only at exit.
  std::ifstream heads(dir + "/heads.log");
  std::stringstream text;
  text << heads.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("token=t1"));

  inPipe.close(Poco::Pipe::CLOSE_WRITE);  // stdin closes: the emulator ends
  // tryWait gives -1 while the child is running. 200 rounds of 25 ms allow it about five seconds
  // to end by itself.
  int rc = -1;
  for (int i = 0; i < 200 && (rc = child.tryWait()) == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (rc == -1) {
    // Keeps a child that ignored the closed input from outliving the test; wait() then collects
    // it. rc stays -1, so the check below still fails.
    Poco::Process::kill(child);
    child.wait();
  }
  EXPECT_EQ(0, rc) << "the emulator did not end when its standard input closed";
  Poco::File(dir).remove(true);
}

}  // namespace
