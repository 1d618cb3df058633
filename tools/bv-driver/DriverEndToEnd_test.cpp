// The library end to end as the application drives it: bv-driver runs both
// managers in a child process against the service emulator in this one;
// the tests read its events, kill it and start it again on the same
// folders.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/URI.h>

#include "DriverHarness.h"
#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/TempDir.h"
#include "bv-test-support/TinyProxy.h"

namespace {

using bv_driver_test::cmd;
using bv_driver_test::DriverChild;
using bv_driver_test::groupEvent;
using bv_emulator::FaultScript;

const uint64_t kMiB = 1 << 20;
const int64_t kModified = 1500000000000;

std::string fileUrl(const std::string& path) {
  Poco::URI uri;
  uri.setScheme("file");
  uri.setPath(path);
  return uri.toString();
}

std::string md5Hex(const std::string& bytes) {
  Poco::MD5Engine md5;
  md5.update(bytes);
  return Poco::DigestEngine::digestToHex(md5.digest());
}

// Incompressible bytes.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&s[i], &x, 8);
  }
  return s;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every file below root, relative to it.
void listFiles(const std::string& root, const std::string& rel, std::set<std::string>& out) {
  DIR* d = ::opendir((root + "/" + rel).c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string sub = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::stat((root + "/" + sub).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      listFiles(root, sub, out);
    else
      out.insert(sub);
  }
  ::closedir(d);
}

#ifndef BV_CRASH_TRIALS_DEFAULT
#define BV_CRASH_TRIALS_DEFAULT 20
#endif

// BV_CRASH_TRIALS=100 for a longer run.
int crashTrials() {
  const char* v = std::getenv("BV_CRASH_TRIALS");
  return v ? std::atoi(v) : BV_CRASH_TRIALS_DEFAULT;
}

class DriverEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { makeFolders(); }
  void makeFolders() {
    ::mkdir(base.c_str(), 0700);
    ::mkdir(app().c_str(), 0700);
    ::mkdir(down().c_str(), 0700);
    ::mkdir(src().c_str(), 0700);
    ::mkdir(work().c_str(), 0700);
    startEmulator();
  }
  void startEmulator(bv_emulator::EmulatorOptions options = {}) {
    emu.reset(new bv_emulator::ServiceEmulator());
    emu->start(options);
    driver.reset(new DriverChild(BV_DRIVER_EXE, app(), emu->baseUrl(), work()));
  }

  std::string app() const { return base + "/app"; }
  std::string down() const { return base + "/down"; }
  std::string src() const { return base + "/src"; }
  std::string work() const { return base + "/work"; }

  // A bucket of the emulator; its id (the token is "t" + id).
  std::string bucket(const std::string& id, std::vector<bv_emulator::SeedFile> files = {}) {
    return emu->addBucket({id, "t" + id, "INITIALIZED", 0, files});
  }
  Json::Value createUpload(const std::string& bucketId) {
    Json::Value c;
    c["direction"] = "upload";
    c["bucketId"] = bucketId;
    c["token"] = "t" + bucketId;
    return cmd("createGroup", c);
  }
  Json::Value createDownload(const std::string& bucketId) {
    Json::Value c;
    c["direction"] = "download";
    c["bucketId"] = bucketId;
    c["token"] = "t" + bucketId;
    c["folder"] = fileUrl(down());
    return cmd("createGroup", c);
  }
  // A multi-part upload file of the bucket, written to src/name.
  Json::Value uploadFile(const std::string& bucketId, const std::string& name, const std::string& bytes) {
    writeAll(src() + "/" + name, bytes);
    Json::Value f;
    f["uid"] = emu->addFile(bucketId, {"", name, "", "", 0});
    f["fileUrl"] = fileUrl(src() + "/" + name);
    return f;
  }
  // A single-part upload file, with its upload URL and headers.
  Json::Value singleUploadFile(const std::string& bucketId, const std::string& name, const std::string& bytes) {
    writeAll(src() + "/" + name, bytes);
    const std::string auth = emu->model().issueAuthToken(3600 * 1000);
    Json::Value req;
    req["token"] = "t" + bucketId;
    Json::Value f;
    f["name"] = name;
    f["size"] = Json::UInt64(bytes.size());
    req["files"].append(f);
    const auto a = emu->model().addFiles(auth, bucketId, req);
    const Json::Value& entry = a.body["files"][0];
    Json::Value out;
    out["uid"] = entry["file"]["id"];
    out["fileUrl"] = fileUrl(src() + "/" + name);
    out["uploadUrl"] = entry["uploadDetails"]["put"]["url"];
    out["headers"] = entry["uploadDetails"]["put"]["headers"];
    return out;
  }
  // A file of a download bucket (seeded with it).
  Json::Value downloadFile(const std::string& bucketId, const std::string& fileId, uint64_t size,
                           int64_t urlLifetimeMs = 3600 * 1000) {
    Json::Value f;
    f["fileId"] = fileId;
    f["path"] = fileId + ".bin";
    f["size"] = Json::UInt64(size);
    f["modified"] = Json::Int64(kModified);
    f["url"] = emu->signedDownloadUrl(bucketId, fileId, urlLifetimeMs);
    f["expires"] = Json::Int64(bv_emulator::ServiceModel::nowMs() + urlLifetimeMs);
    return f;
  }
  Json::Value queue(const std::string& direction, const std::string& bucketId, const Json::Value& file) {
    Json::Value c;
    c["direction"] = direction;
    c["bucketId"] = bucketId;
    c["files"].append(file);
    return cmd("queue", c);
  }
  static Json::Value on(const std::string& direction, const std::string& bucketId,
                        Json::Value fields = Json::Value(Json::objectValue)) {
    fields["direction"] = direction;
    fields["bucketId"] = bucketId;
    return fields;
  }
  static Json::Value echo(const std::string& text) {
    Json::Value t;
    t["text"] = text;
    return cmd("echo", t);
  }
  static Json::Value config(uint64_t minMultipart, unsigned concurrent = 2, uint64_t throttle = 0) {
    Json::Value c;
    c["minMultipartSize"] = Json::UInt64(minMultipart);
    c["maxConcurrentTransfers"] = concurrent;
    c["throttleBytesPerSecond"] = Json::UInt64(throttle);
    return cmd("config", c);
  }
  // The uploaded bytes of a finished multi-part upload are the file's.
  void expectUploaded(const std::string& bucketId, const Json::Value& file, const std::string& bytes) {
    const auto stored = emu->file(bucketId, file["uid"].asString());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ("COMPLETED", stored->uploadState);
    uint64_t offset = 0;
    for (const auto& part : stored->parts) {
      EXPECT_EQ(md5Hex(bytes.substr(offset, part.size)), part.receivedMd5) << "part " << part.number;
      offset += part.size;
    }
    EXPECT_EQ(bytes.size(), offset);
  }
  int runToEnd(const std::vector<Json::Value>& script) {
    driver->start(script);
    const int rc = driver->waitExit();
    if (rc != 0) ADD_FAILURE() << driver->output().substr(0, 20000);
    return rc;
  }

  bv_test_support::TempDir root{"bv-e2e"};
  std::string base = root.path();  // Holds the four folders of a run.
  std::unique_ptr<bv_emulator::ServiceEmulator> emu;
  std::unique_ptr<DriverChild> driver;
};

TEST_F(DriverEndToEndTest, AMultipartUploadStaysAtFullPercentUntilMarkedAndThenCompletesAndGoes) {
  const std::string bytes = pattern(120 * kMiB, 1);
  const std::string b = bucket("up120");
  const Json::Value file = uploadFile(b, "big.bin", bytes);
  Json::Value full = on("upload", b);
  full["full"] = true;
  ASSERT_EQ(0, runToEnd({config(52428800, 2), createUpload(b), queue("upload", b, file), cmd("startup"),
                         cmd("wait", full), echo("full"), cmd("mark", on("upload", b)),
                         cmd("wait", on("upload", b))}));
  bool marked = false, sawFullTransferring = false;
  for (const Json::Value& e : driver->events()) {
    if (e["cmd"] == "echo") marked = true;
    if (e["event"] != "group" || e["bucketId"] != b) continue;
    if (!marked) {
      EXPECT_NE(3, e["status"].asInt()) << "not completed before the mark";
      if (e["status"].asInt() == 1 && e["percent"].asFloat() == 100.0f) sawFullTransferring = true;
    }
  }
  EXPECT_TRUE(sawFullTransferring);
  EXPECT_LE(emu->peakInFlight("storage.put"), 2);
  EXPECT_EQ(3u, emu->requests("storage.put").size());
  EXPECT_EQ(1u, emu->requests("multipart.complete").size());
  expectUploaded(b, file, bytes);
  // Its rows are gone: a new run restores nothing.
  ASSERT_EQ(0, runToEnd({cmd("startup")}));
  for (const Json::Value& e : driver->events()) EXPECT_NE("group", e["event"].asString()) << e;
}

TEST_F(DriverEndToEndTest, RangedDownloadsOfSeveralGroupsShareTheLimit) {
  const std::string a = pattern(9 * kMiB + 3, 2), c = pattern(7 * kMiB + 1, 3);
  const std::string ba = bucket("dla", {{"fa", "fa.bin", a, "", kModified}});
  const std::string bc = bucket("dlc", {{"fc", "fc.bin", c, "", kModified}});
  ASSERT_EQ(0, runToEnd({config(2 * kMiB, 2), createDownload(ba), createDownload(bc),
                         queue("download", ba, downloadFile(ba, "fa", a.size())),
                         queue("download", bc, downloadFile(bc, "fc", c.size())), cmd("startup"),
                         cmd("wait", on("download", ba)), cmd("wait", on("download", bc))}));
  EXPECT_TRUE(readAll(down() + "/fa.bin") == a);
  EXPECT_TRUE(readAll(down() + "/fc.bin") == c);
  struct stat st;
  ASSERT_EQ(0, ::stat((down() + "/fa.bin").c_str(), &st));
  EXPECT_EQ(kModified / 1000, static_cast<int64_t>(st.st_mtime));
  const auto gets = emu->requests("storage.get");
  EXPECT_EQ(9u, gets.size()) << "five ranges and four of 2 MiB";
  for (const auto& g : gets) EXPECT_TRUE(g.hasHeader("Range"));
  EXPECT_LE(emu->peakInFlight("storage.get"), 2);
}

// A clean shut-down during the PUTs: the next start sends what was cut,
// whether the body was on its way or sent and not yet answered.
TEST_F(DriverEndToEndTest, AnUploadShutDownMidPartIsSentWholeAtTheNextStart) {
  struct Case {
    const char* name;
    bv_emulator::FaultScript put;
  };
  bv_emulator::FaultScript unanswered = bv_emulator::FaultScript::silent("storage.put", 0, 2);
  unanswered.afterBody = true;
  const Case cases[] = {
      {"no fault", bv_emulator::FaultScript::statusCode("nothing", 500, 0)},
      {"body read slowly", bv_emulator::FaultScript::slowRead("storage.put", kMiB, 2)},
      {"body sent, no answer", unanswered},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base = root.path() + "/s" + std::to_string(n++);
    makeFolders();
    emu->addFault(c.put);
    const std::string bytes = pattern(60 * kMiB + 17, 21);
    const std::string small = pattern(3 * kMiB + 5, 22);
    const std::string b = bucket("upstop");
    const Json::Value file = uploadFile(b, "big.bin", bytes);
    const Json::Value smallFile = singleUploadFile(b, "small.bin", small);
    Json::Value moved = on("upload", b);
    moved["minBytes"] = Json::UInt64(kMiB);
    ASSERT_EQ(0, runToEnd({config(52428800, 2), createUpload(b), queue("upload", b, smallFile),
                           queue("upload", b, file), cmd("mark", on("upload", b)), cmd("startup"),
                           cmd("wait", moved), cmd("shutdown")}));
    auto stored = emu->file(b, file["uid"].asString());
    ASSERT_TRUE(stored.has_value());
    ASSERT_NE("COMPLETED", stored->uploadState) << "the shut-down came too late to test anything";
    const size_t putsBefore = emu->requests("storage.put").size();
    ASSERT_EQ(0, runToEnd({config(52428800, 2), cmd("startup"), cmd("wait", on("upload", b))}));
    EXPECT_LT(putsBefore, emu->requests("storage.put").size()) << "the cut parts go again";
    expectUploaded(b, file, bytes);
    EXPECT_EQ(1u, emu->requests("multipart.complete").size());
    const auto single = emu->file(b, smallFile["uid"].asString());
    ASSERT_TRUE(single.has_value());
    ASSERT_FALSE(single->parts.empty());
    EXPECT_EQ(md5Hex(small), single->parts.back().receivedMd5);
    driver.reset();
    emu.reset();
  }
}

// A download group whose files all went before its own row did (a kill
// in between) completes when it is restored, and its row goes.
TEST_F(DriverEndToEndTest, ARestoredDownloadGroupWithoutFilesCompletesAndGoes) {
  const std::string d = bucket("dlempty");
  ASSERT_EQ(0, runToEnd({createDownload(d)}));
  ASSERT_EQ(0, runToEnd({cmd("startup"), cmd("wait", on("download", d))}));
  ASSERT_EQ(0, runToEnd({cmd("startup")}));
  for (const Json::Value& e : driver->events()) EXPECT_NE("group", e["event"].asString()) << e;
}

// A file queued multi-part under a part size smaller than the default,
// restored before it was prepared (no part rows): it stays multi-part.
TEST_F(DriverEndToEndTest, ARestoredMultipartFileSmallerThanTheDefaultPartIsStillSent) {
  const std::string bytes = pattern(12 * kMiB + 3, 23);
  const std::string b = bucket("upsmallpart");
  const Json::Value file = uploadFile(b, "mid.bin", bytes);
  ASSERT_EQ(0, runToEnd({config(5 * kMiB, 2), createUpload(b), queue("upload", b, file),
                         cmd("mark", on("upload", b))}));
  ASSERT_EQ(0, runToEnd({cmd("startup"), cmd("wait", on("upload", b))}));
  expectUploaded(b, file, bytes);
  EXPECT_EQ(1u, emu->requests("multipart.complete").size());
}

// Bytes of storage requests beyond what the files hold: PUT bodies that
// arrived, GET ranges asked for.
uint64_t sentBytes(const std::vector<bv_emulator::LoggedRequest>& requests, const std::string& needle, bool get) {
  uint64_t n = 0;
  for (const auto& r : requests) {
    if (r.target.find(needle) == std::string::npos) continue;
    if (!get) {
      n += r.bodyBytes;
      continue;
    }
    const std::string range = r.header("Range");
    unsigned long long from = 0, to = 0;
    if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &from, &to) == 2) n += to - from + 1;
  }
  return n;
}

TEST_F(DriverEndToEndTest, SigkillAtRandomMomentsLosesNothingAndResendsAtMostAPartOrRangePerChannel) {
  const int trials = crashTrials();
  const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937 rng(seed);
  std::printf("crash trials: %d, seed %u\n", trials, seed);
  const uint64_t kUpPart = 52428800, kDownRange = 3 * kMiB;
  const std::string big = pattern(60 * kMiB + 17, 11), small = pattern(kMiB + 5, 12), dl = pattern(12 * kMiB + 9, 13);
  uint64_t resentUp = 0, resentDown = 0;
  int killedMidway = 0, completedBeforeKill = 0, sentAgainWhole = 0;
  for (int t = 0; t < trials; ++t) {
    SCOPED_TRACE("trial " + std::to_string(t) + " seed " + std::to_string(seed));
    base = root.path() + "/t" + std::to_string(t);
    makeFolders();
    const std::string ub = bucket("cu" + std::to_string(t));
    const std::string db = bucket("cd" + std::to_string(t), {{"fd", "fd.bin", dl, "", kModified}});
    const Json::Value bigFile = uploadFile(ub, "big.bin", big);
    const Json::Value smallFile = singleUploadFile(ub, "small.bin", small);
    Json::Value upConf = config(52428800, 2, 48 * kMiB);
    upConf["direction"] = "upload";
    Json::Value downConf = config(kDownRange, 2, 12 * kMiB);
    downConf["direction"] = "download";
    driver->start({upConf, downConf, createUpload(ub), queue("upload", ub, bigFile), queue("upload", ub, smallFile),
                   cmd("mark", on("upload", ub)), createDownload(db), queue("download", db, downloadFile(db, "fd", dl.size())),
                   cmd("startup"), echo("started"), cmd("wait", on("upload", ub)), cmd("wait", on("download", db))});
    // Both directions move before the kill: their rows are stored.
    ASSERT_TRUE(driver->waitFor([&](const Json::Value& e) {
      return e["event"] == "file" && e["direction"] == "download" && e["bytesTransferred"].asUInt64() > 0;
    }, std::chrono::seconds(60))) << driver->output().substr(0, 4000);
    ASSERT_TRUE(driver->waitFor([&](const Json::Value& e) {
      return e["event"] == "file" && e["direction"] == "upload" && e["bytesTransferred"].asUInt64() > 0;
    }, std::chrono::seconds(60)));
    // A random moment of the remaining second or so (a kill picks it, the
    // workload does not wait for it).
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1400)(rng)));
    if (!driver->waitFor(bv_driver_test::isExit, std::chrono::milliseconds(0))) ++killedMidway;
    driver->kill();
    // A completion the service answered before the kill, whether or not the
    // answer was stored: the restarted file may find no such upload then.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (emu->inFlight("multipart.complete") != 0 && std::chrono::steady_clock::now() < settled)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(0, emu->inFlight("multipart.complete")) << "a completion still in progress";
    size_t completedFirst = 0;
    for (const auto& r : emu->requests("multipart.complete")) completedFirst += r.status == 200;
    if (completedFirst != 0) ++completedBeforeKill;
    // Restarted on the same folders: every restored group ends completed
    // (the wait also ends on an errored group, which fails below).
    Json::Value all;
    all["groups"] = 0;
    all["statusIn"].append(3);
    all["statusIn"].append(2);
    driver->start({cmd("startup"), cmd("wait", all)});
    if (driver->waitExit() != 0) {
      std::string calls;
      for (const auto& r : emu->requests())
        if (r.route.rfind("multipart", 0) == 0 || r.route == "file.status")
          calls += r.route + " " + std::to_string(r.status) + " " + r.body + "\n";
      if (const char* keep = std::getenv("BV_E2E_KEEP_LOG")) writeAll(keep, readAll(app() + "/bv_transfers.log"));
      FAIL() << driver->output().substr(0, 20000) << "\nservice calls:\n" << calls;
    }

    std::map<std::string, int> lastGroupStatus;
    for (const Json::Value& e : driver->events()) {
      if (e["event"] == "group") lastGroupStatus[e["bucketId"].asString()] = e["status"].asInt();
      if (e["event"] == "file") {
        EXPECT_NE(2, e["status"].asInt()) << "no file ends errored: " << e;
      }
    }
    for (const auto& g : lastGroupStatus) EXPECT_EQ(3, g.second) << "group of bucket " << g.first;
    // A second initialise: the restarted file found the upload completed
    // and sent the whole file again under a new one.
    size_t initializes = 0;
    for (const auto& r : emu->requests("multipart.initialize")) initializes += r.status == 200;
    const bool wholeAgain = initializes > 1;
    if (wholeAgain) {
      ++sentAgainWhole;
      EXPECT_NE(0u, completedFirst) << "sent again although no completion went through before the kill";
    }
    expectUploaded(ub, bigFile, big);
    const auto single = emu->file(ub, smallFile["uid"].asString());
    ASSERT_TRUE(single.has_value());
    ASSERT_FALSE(single->parts.empty());
    EXPECT_EQ(md5Hex(small), single->parts.back().receivedMd5);
    EXPECT_TRUE(readAll(down() + "/fd.bin") == dl) << "downloaded bytes differ";
    std::set<std::string> files;
    listFiles(base, "", files);
    for (const std::string& f : files) {
      const bool chosen = f.rfind("app/", 0) == 0 || f.rfind("work/", 0) == 0 || f == "down/fd.bin" ||
                          f == "src/big.bin" || f == "src/small.bin";
      EXPECT_TRUE(chosen) << "written outside the chosen files: " << f;
    }
    EXPECT_TRUE(readAll(src() + "/big.bin") == big) << "a source changed";

    const auto requests = emu->requests("storage.put");
    const uint64_t bigSent = sentBytes(requests, "/" + bigFile["uid"].asString() + "/", false);
    const uint64_t smallSent = sentBytes(requests, "/" + smallFile["uid"].asString() + "/", false);
    // Both channels may be on the big file's two parts when the kill
    // comes: what they sent but had not stored as done goes again.
    if (wholeAgain) {
      EXPECT_LE(bigSent, 2 * big.size()) << "the parts, then the whole file once again";
    } else {
      EXPECT_LE(bigSent, big.size() + 2 * kUpPart) << "at most one part per channel again";
    }
    EXPECT_LE(smallSent, 2 * small.size()) << "at most the one part again";
    const uint64_t dlSent = sentBytes(emu->requests("storage.get"), "/fd", true);
    EXPECT_LE(dlSent, dl.size() + 2 * kDownRange) << "at most one range per channel again";
    resentUp += bigSent + smallSent - big.size() - small.size();
    resentDown += dlSent - dl.size();
    driver.reset();
    emu.reset();
  }
  std::printf(
      "crash trials: %d (%d killed mid-way), bytes sent again: upload %llu, download %llu; "
      "completions answered before the kill: %d, of which sent again whole after the restart: %d\n",
      trials, killedMidway, static_cast<unsigned long long>(resentUp), static_cast<unsigned long long>(resentDown),
      completedBeforeKill, sentAgainWhole);
}

}  // namespace

namespace {

// Handshake files: the driver waits for them (waitForFile).
class Gate {
 public:
  explicit Gate(std::string path) : m_path(std::move(path)) {}
  Json::Value wait() const {
    Json::Value c;
    c["path"] = m_path;
    return cmd("waitForFile", c);
  }
  void open() const { writeAll(m_path, "go"); }

 private:
  std::string m_path;
};

bool echoed(const DriverChild& d, const std::string& text) {
  return d.waitFor([&](const Json::Value& e) { return e["cmd"] == "echo" && e["text"] == text; });
}

TEST_F(DriverEndToEndTest, SleepStopsTransfersAndWakeResumesThemOnceTheHostIsReachable) {
  const std::string bytes = pattern(6 * kMiB, 21);
  const std::string b = bucket("sw");
  const Json::Value file = uploadFile(b, "s.bin", bytes);
  Gate slept(work() + "/slept"), woke(work() + "/woke");
  Json::Value moving = on("upload", b);
  moving["minBytes"] = 1;
  Json::Value unreachable, reachable;
  unreachable["value"] = false;
  reachable["value"] = true;
  driver->start({config(kMiB, 2, 2 * kMiB), createUpload(b), queue("upload", b, file), cmd("mark", on("upload", b)),
                 cmd("startup"), cmd("wait", moving), cmd("reachable", unreachable), cmd("sleep"), echo("slept"),
                 slept.wait(), cmd("wake"), echo("woke"), woke.wait(), cmd("reachable", reachable),
                 cmd("wait", on("upload", b))});
  ASSERT_TRUE(echoed(*driver, "slept")) << driver->output();
  // The client closed its connections before the notice returned; the
  // service notices it a moment later.
  const size_t putsAsleep = emu->requests("storage.put").size();
  EXPECT_TRUE(driver->waitFor([&](const Json::Value&) { return emu->inFlight("storage.put") == 0; },
                              std::chrono::seconds(10)))
      << "nothing moves once the system may sleep";
  slept.open();
  ASSERT_TRUE(echoed(*driver, "woke"));
  EXPECT_EQ(putsAsleep, emu->requests("storage.put").size()) << "no start while the host is unreachable";
  woke.open();
  if (driver->waitExit() != 0) {
    std::string calls;
    for (const auto& r : emu->requests())
      calls += r.route + " " + std::to_string(r.status) + " " + std::to_string(r.bodyBytes) + " " + r.target +
               " " + r.body.substr(0, 300) + "\n";
    FAIL() << driver->output() << "\nservice calls:\n" << calls;
  }
  expectUploaded(b, file, bytes);
  EXPECT_GT(emu->requests("storage.put").size(), putsAsleep);
}

TEST_F(DriverEndToEndTest, PauseResumeAndCancelAtEachStage) {
  const std::string bytes = pattern(6 * kMiB, 22), other = pattern(6 * kMiB, 23);
  const std::string b = bucket("pr"), c = bucket("pc");
  const Json::Value file = uploadFile(b, "p.bin", bytes);
  const Json::Value cancelled = uploadFile(c, "c.bin", other);
  Gate checked(work() + "/checked");
  Json::Value moving = on("upload", b);
  moving["minBytes"] = 1;
  Json::Value paused = on("upload", b);
  paused["status"] = 4;
  Json::Value movingC = on("upload", c);
  movingC["minBytes"] = 1;
  Json::Value cancelledC = on("upload", c);
  cancelledC["cancelled"] = true;
  driver->start({config(kMiB, 2, 4 * kMiB), createUpload(b), cmd("pause", on("upload", b)),
                         queue("upload", b, file), cmd("startup"), echo("paused before start"), checked.wait(),
                         cmd("resume", on("upload", b)), cmd("wait", moving), cmd("pause", on("upload", b)),
                         cmd("wait", paused), cmd("resume", on("upload", b)), cmd("mark", on("upload", b)),
                         cmd("wait", on("upload", b)), createUpload(c), queue("upload", c, cancelled),
                         cmd("wait", movingC), cmd("cancel", on("upload", c)), cmd("wait", cancelledC)});
  ASSERT_TRUE(echoed(*driver, "paused before start")) << driver->output();
  EXPECT_TRUE(emu->requests("storage.put").empty()) << "a group paused before the start sends nothing";
  checked.open();
  ASSERT_EQ(0, driver->waitExit()) << driver->output();
  expectUploaded(b, file, bytes);
  EXPECT_EQ(1u, emu->requests("multipart.abort").size()) << "the cancelled upload is aborted";
}

TEST_F(DriverEndToEndTest, AnExpiredBucketIsFoundOnResumeAndAFailedGroupIsRestartedByTheRestarter) {
  const std::string bytes = pattern(4 * kMiB, 24), second = pattern(512 * 1024, 25);
  const std::string e = bucket("ex", {{"fe", "fe.bin", bytes, "", kModified}});
  const std::string r = bucket("rs", {{"fr", "fr.bin", second, "", kModified}});
  Gate expired(work() + "/expired"), cleared(work() + "/cleared");
  Json::Value moving = on("download", e);
  moving["minBytes"] = 1;
  Json::Value paused = on("download", e);
  paused["status"] = 4;
  Json::Value errored = on("download", e);
  errored["status"] = 2;
  errored["errorType"] = 1;
  Json::Value failed = on("download", r);
  failed["status"] = 2;
  Json::Value interval, retries;
  interval["seconds"] = 1;
  retries["maxTransferRetries"] = 1;
  retries["throttleBytesPerSecond"] = Json::UInt64(2 * kMiB);
  driver->start({cmd("restartInterval", interval), config(kMiB, 2, 2 * kMiB), cmd("config", retries),
                 createDownload(e), queue("download", e, downloadFile(e, "fe", bytes.size())), cmd("startup"),
                 cmd("wait", moving), cmd("pause", on("download", e)), cmd("wait", paused), echo("paused"),
                 expired.wait(), cmd("resume", on("download", e)), cmd("wait", errored), createDownload(r),
                 queue("download", r, downloadFile(r, "fr", second.size())), cmd("wait", failed), echo("failed"),
                 cleared.wait(), cmd("wait", on("download", r))});
  ASSERT_TRUE(echoed(*driver, "paused")) << driver->output();
  emu->model().setBucketExpiry(e, bv_emulator::ServiceModel::nowMs() - 1000);
  emu->addFault(FaultScript::statusCode("storage.get", 500, FaultScript::kAlways));
  expired.open();
  ASSERT_TRUE(echoed(*driver, "failed")) << driver->output();
  emu->clearFaults();
  cleared.open();
  ASSERT_EQ(0, driver->waitExit()) << driver->output();
  EXPECT_TRUE(readAll(down() + "/fr.bin") == second);
  bool restarted = false;
  for (const Json::Value& ev : driver->events())
    if (ev["event"] == "group" && ev["bucketId"] == r && ev["status"].asInt() == 3)
      restarted = ev["retryCounter"].asUInt() >= 1;
  EXPECT_TRUE(restarted) << "completed by an automatic resume";
}

// The service answers the completion with 404 (it knows no such upload)
// after the last part and again when the restarter's resume tries it: the
// resume sends the file again under a new upload and the group completes.
TEST_F(DriverEndToEndTest, AnUploadTheServiceNoLongerKnowsIsSentAgainByTheRestartersResume) {
  const std::string bytes = pattern(3 * kMiB + 11, 26);
  const std::string b = bucket("nsu");
  const Json::Value file = uploadFile(b, "n.bin", bytes);
  emu->addFault(FaultScript::statusCode("multipart.complete", 404, 4));
  Json::Value interval;
  interval["seconds"] = 1;
  ASSERT_EQ(0, runToEnd({cmd("restartInterval", interval), config(kMiB, 2), createUpload(b), queue("upload", b, file),
                         cmd("mark", on("upload", b)), cmd("startup"), cmd("wait", on("upload", b))}))
      << driver->output().substr(0, 6000);
  expectUploaded(b, file, bytes);
  std::vector<int> fileEnds;
  unsigned retries = 0;
  for (const Json::Value& e : driver->events()) {
    const int status = e["status"].asInt();
    if (e["event"] == "file" && (status == 1 || status == 2)) {
      if (fileEnds.empty() || fileEnds.back() != status) fileEnds.push_back(status);
      if (status == 2) {
        EXPECT_EQ(5, e["errorType"].asInt()) << e;
      }
    }
    if (e["event"] == "group" && e["status"].asInt() == 3) retries = e["retryCounter"].asUInt();
  }
  EXPECT_EQ((std::vector<int>{2, 1}), fileEnds) << "refused after the last part, then completed";
  EXPECT_GE(retries, 1u) << "completed by an automatic resume";
  const auto inits = emu->requests("multipart.initialize");
  ASSERT_EQ(2u, inits.size()) << "a new upload for the resume";
  const auto completes = emu->requests("multipart.complete");
  ASSERT_EQ(5u, completes.size());
  EXPECT_EQ(200, completes.back().status);
}

}  // namespace

namespace {

// Sets environment variables for one scope (the driver inherits them).
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const auto& kv : values) {
      const char* old = std::getenv(kv.first.c_str());
      m_saved.push_back({kv.first, old != nullptr, old ? old : ""});
      ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& kv : m_saved) {
      if (kv.had)
        ::setenv(kv.name.c_str(), kv.value.c_str(), 1);
      else
        ::unsetenv(kv.name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> m_saved;
};

// One fault against one direction: what the transfer ends in.
struct FaultCase {
  const char* name;
  bool upload;
  std::function<FaultScript(const bv_emulator::ServiceEmulator&)> fault;
  int status;     // the group's final status: 3 completed, 2 errored
  int fileError;  // the file's error type when errored (3: the connection could not be set up)
};

class FaultMatrixTest : public DriverEndToEndTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultMatrixTest, EndsAsThePartsSay) {
  const FaultCase& fc = GetParam();
  const std::string bytes = pattern(3 * kMiB + 5, 31);
  std::string b;
  if (fc.upload) {
    b = bucket("fu");
  } else {
    bv_emulator::SeedFile seed;
    seed.id = "ff";
    seed.name = "ff.bin";
    seed.content = bytes;
    seed.modifiedMs = kModified;
    b = bucket("fd", {seed});
  }
  const FaultScript fault = fc.fault(*emu);
  emu->addFault(fault);
  const std::string dir = fc.upload ? "upload" : "download";
  Json::Value end = on(dir, b);
  end["statusIn"].append(2);
  end["statusIn"].append(3);
  std::vector<Json::Value> script;
  script.push_back(config(kMiB, 2));
  Json::Value file;
  if (fc.upload) {
    file = uploadFile(b, "f.bin", bytes);
    script.push_back(createUpload(b));
    script.push_back(queue(dir, b, file));
    script.push_back(cmd("mark", on(dir, b)));
  } else {
    file = downloadFile(b, "ff", bytes.size());
    script.push_back(createDownload(b));
    script.push_back(queue(dir, b, file));
  }
  script.push_back(cmd("startup"));
  script.push_back(cmd("wait", end));
  ASSERT_EQ(0, runToEnd(script));
  int finalStatus = 0, fileError = -1;
  for (const Json::Value& e : driver->events()) {
    if (e["event"] == "group" && e["bucketId"] == b) finalStatus = e["status"].asInt();
    if (e["event"] == "file" && e["status"].asInt() == 2) fileError = e["errorType"].asInt();
  }
  EXPECT_EQ(fc.status, finalStatus) << driver->output().substr(0, 6000);
  if (fc.status == 3) {
    if (fc.upload)
      expectUploaded(b, file, bytes);
    else
      EXPECT_TRUE(readAll(down() + "/ff.bin") == bytes);
  } else {
    EXPECT_EQ(fc.fileError, fileError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothDirections, FaultMatrixTest,
    ::testing::Values(
        FaultCase{"UploadDropMidBody", true,
                  [](const bv_emulator::ServiceEmulator&) {
                    return FaultScript::closeAfterRequestBytes("storage.put", 300000);
                  },
                  3, 0},
        FaultCase{"Upload503", true,
                  [](const bv_emulator::ServiceEmulator&) { return FaultScript::statusCode("storage.put", 503); }, 3,
                  0},
        FaultCase{"Upload417", true,
                  [](const bv_emulator::ServiceEmulator&) { return FaultScript::noContinue("storage.put"); }, 3, 0},
        FaultCase{"UploadWrongEtag", true,
                  [](const bv_emulator::ServiceEmulator&) { return FaultScript::wrongEtag("storage.put"); }, 3, 0},
        FaultCase{"UploadSilence", true,
                  [](const bv_emulator::ServiceEmulator&) { return FaultScript::silent("storage.put", 0, 1); }, 3, 0},
        FaultCase{"UploadRedirectLoop", true,
                  [](const bv_emulator::ServiceEmulator& emu) {
                    return FaultScript::redirect("storage.put", emu.baseUrl() + "/storage/upload/loop", FaultScript::kAlways);
                  },
                  2, 3},
        FaultCase{"DownloadDropMidBody", false,
                  [](const bv_emulator::ServiceEmulator&) {
                    return FaultScript::closeAfterResponseBytes("storage.get", 300000);
                  },
                  3, 0},
        FaultCase{"Download500", false,
                  [](const bv_emulator::ServiceEmulator&) { return FaultScript::statusCode("storage.get", 500); }, 3,
                  0},
        FaultCase{"DownloadSilence", false,
                  [](const bv_emulator::ServiceEmulator&) { return FaultScript::silent("storage.get", 0, 1); }, 3, 0},
        FaultCase{"DownloadExpiredUrl", false,
                  [](const bv_emulator::ServiceEmulator&) { return FaultScript::statusCode("storage.get", 403); }, 3,
                  0},
        FaultCase{"DownloadRedirectLoop", false,
                  [](const bv_emulator::ServiceEmulator& emu) {
                    return FaultScript::redirect("storage.get", emu.baseUrl() + "/storage/download/loop", FaultScript::kAlways);
                  },
                  2, 3}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(DriverEndToEndTest, BothDirectionsGoThroughAProxyThatAsksForCredentials) {
  bv_test_support::TinyProxy proxy({{emu->port()}, "bvuser", "proxy-pass"});
  proxy.start();
  const std::string withAuth = "http://bvuser:proxy-pass@127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv env({{"http_proxy", withAuth}, {"https_proxy", withAuth}});
  const std::string up = pattern(3 * kMiB, 41), dl = pattern(3 * kMiB + 1, 42);
  const std::string ub = bucket("xu"), db = bucket("xd", {{"fx", "fx.bin", dl, "", kModified}});
  const Json::Value file = uploadFile(ub, "x.bin", up);
  ASSERT_EQ(0, runToEnd({config(kMiB, 2), createUpload(ub), queue("upload", ub, file), cmd("mark", on("upload", ub)),
                         createDownload(db), queue("download", db, downloadFile(db, "fx", dl.size())), cmd("startup"),
                         cmd("wait", on("upload", ub)), cmd("wait", on("download", db))}));
  expectUploaded(ub, file, up);
  EXPECT_TRUE(readAll(down() + "/fx.bin") == dl);
  EXPECT_EQ(std::string::npos, readAll(app() + "/bv_transfers.log").find("proxy-pass")) << "credentials logged";
}

}  // namespace
