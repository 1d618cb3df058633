/*
 * Runs one download file at a time against a local service emulator and checks what ends up on
 * disk, in the database tables, in the emulator's request log and in the reports to the group. A
 * test puts a file on the emulator, which also makes a recording group, then initialises a
 * download file for that group, prepares it and runs its channels, either directly or through an
 * engine. Channel threads report to the group, and the tests wait on its condition variable.
 * Restart tests release the file, rerun the start-up analysis and rebuild the file from its rows,
 * which works only once the old file has given up its local paths.
 */
#include "files/CDownloadFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/File.h>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/ChildProcess.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-transfers/CSingleton.h"
#include "bvt-core/string_convert.h"
#include "channels/ChannelTestSupport.h"
#include "db/CDatabase.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "db/CDownloadChannelsDbInfo.h"
#include "db/CDownloadFilesDbInfo.h"
#include "db/CDownloadGroupsDbInfo.h"
#include "engine/CDownloadEngine.h"
#include "groups/CDownloadGroup.h"
#include "groups/CDownloadGroupManager.h"
#include "utils/hash_calculate.h"

BV_LIBRARY_TEST_ENVIRONMENT(4000);

namespace bv_transfers {
namespace {

using bv_emulator::FaultScript;
using bv_emulator::ServiceEmulator;
using std::chrono::milliseconds;
using std::chrono::seconds;
typedef CTransferManagerBase TMB;
typedef CDownloadFile::ChannelList ChannelList;

// Upper bound for a wait, not a delay: the waits below return as soon as their condition holds, so
// a long limit costs time only when a test fails.
const seconds kWait(60);
const uint64_t kMiB = 1u << 20;
const int64_t kServerModifiedMs = 1500000000123;  // Whole seconds: 1500000000.

std::wstring wide(const std::string& s) {
  std::wstring w;
  string_convert::StringToWstring(s, w);
  return w;
}

std::string narrow(const std::wstring& w) {
  std::string s;
  string_convert::WStringToString(w, s);
  return s;
}

// Deterministic bytes, different per seed.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // An xorshift generator whose state must not be zero, as shifting and xoring zero gives zero for
  // ever. The small seeds used in these tests cannot cancel the constant. The same seed and length
  // give the same bytes, so a test can repeat a content exactly.
  uint32_t x = 2463534242u ^ seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

bool exists(const std::string& path) {
  // lstat does not follow links, so a dangling symbolic link still counts as an entry that exists.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int64_t mtimeSeconds(const std::string& path) {
  // -1 stands for a path that cannot be read, so comparing a missing file with the server's time
  // fails instead of passing by chance.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

void setMtimeSeconds(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // In a helper this assertion leaves only the helper: the calling test is marked as failed but
  // runs on.
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

std::string md5Of(const std::string& path) {
  std::string digest;
  hash_calculate::Md5CalculateFile(digest, wide(path), 0, 0);
  return digest;
}

// Every entry of folder and below, as paths relative to it.
void listTree(const std::string& folder, const std::string& prefix, std::vector<std::string>& out) {
  std::vector<std::string> names;
  Poco::File(folder).list(names);
  for (const std::string& n : names) {
    // A directory is listed itself before its contents, so "sub/multi.bin" gives "sub" and then
    // "sub/multi.bin".
    out.push_back(prefix + n);
    if (Poco::File(folder + "/" + n).isDirectory()) listTree(folder + "/" + n, prefix + n + "/", out);
  }
}

// The parts of one onDownloadProgress call that the tests check, copied because the state object
// belongs to the caller.
struct Report {
  int32_t status;
  int32_t errorType;
  uint64_t bytesTransferred;
  uint64_t bytesTotal;
  bool unrecoverable;
};

// The download group of these tests: hands out its files prepared, records
// what they report and what the engine hands back. Stores its group row,
// so that the start-up analysis keeps its files' rows.
class TestGroup : public CDownloadGroup {
 public:
  TestGroup(int id, const std::string& bucketId, const std::string& token)
      : m_id(id), m_bucketId(bucketId), m_token(token) {
    CDownloadGroupsDbInfo::GroupInfo row;
    row.bucketUid = bucketId;
    row.bucketToken = token;
    row.bucketType = "DOWNLOAD";
    row.groupId = id;
    CDatabase::getInstance()->getDownloadGroupsInfo()->insert(row);
  }

  // ITransferGroup.
  void pauseGroup() override {}
  // The control operations do nothing here: tests act on the file and its channels directly, or
  // let an engine take the file from popFileForTransfer.
  void resumeGroup(bool) override {}
  void cancelGroup() override {}
  bool isPaused() override { return false; }
  bool isExpired() override { return false; }
  void loadInfoFromDb() override {}
  void setCallback(void*) override {}
  void getBucketId(std::string& id) override { id = m_bucketId; }
  void getBucketToken(std::string& token) override { token = m_token; }
  int getId() override { return m_id; }
  void resumeGroupAsync(bool) override {}
  void setRetryCounter(unsigned, bool) override {}

  // CDownloadGroup.
  void initFiles(std::vector<CDownloadManager::FileDownloadDetails>&) override {}
  // Goes through the queue until a file prepares successfully. A file with another result,
  // DT_CANCELLED for example, leaves the queue without being handed out, and its result stays in
  // m_prepareResults. Null means nothing is left to hand out. The preparation runs with m_mtx
  // held, which is possible because prepareForTransfer takes no lock of the file; a file lock
  // taken here would reverse the order file, then group.
  Poco::SharedPtr<CDownloadFile> popFileForTransfer() override {
    std::lock_guard<std::mutex> lock(m_mtx);
    while (!m_pending.empty()) {
      Poco::SharedPtr<CDownloadFile> f = m_pending.front();
      m_pending.pop_front();
      const dt_error r = f->isPrepareForUploadRequired() ? f->prepareForTransfer() : DT_SUCCESS;
      m_prepareResults.push_back(r);
      m_cv.notify_all();
      if (r == DT_SUCCESS) {
        // Counted under the same lock that took the file off the queue, so isEmpty cannot see the
        // moment between the two and call the group empty.
        ++m_active;
        return f;
      }
    }
    return Poco::SharedPtr<CDownloadFile>();
  }
  // Balances the count made at the hand-over. It keeps the id instead of the pointer, so the
  // record says nothing about how long the file lives.
  void removeFileTransfered(CDownloadFile*, const std::string& id) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    --m_active;
    m_handedBack.push_back(id);
    m_cv.notify_all();
  }
  bool isEmpty() override {
    std::lock_guard<std::mutex> lock(m_mtx);
    // A file that was handed out and not yet handed back still counts, otherwise the group would
    // look finished while its last file is transferring.
    return m_pending.empty() && m_active == 0;
  }
  bool isCanceled() override { return false; }
  // Called on channel threads while the file holds its own mutex, so it must not call back into
  // the file's locking methods such as getFileState. It only stores values and wakes the waiting
  // test. The checks are EXPECT, not ASSERT: an early return would skip the notification and leave
  // the test waiting until its timeout.
  void onDownloadProgress(std::string& fileId, long long delta, TMB::FileState& state,
                          bool unrecoverable) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    EXPECT_EQ(fileId, state.fileId);
    EXPECT_EQ(m_id, state.groupId);
    m_sum += delta;
    m_reports.push_back({state.status, state.errorType, state.bytesTransferred,
                         state.bytesTotal, unrecoverable});
    m_cv.notify_all();
  }

  // Forgets the reports, as a group made again after a restart would.
  void clearReports() {
    // Without this, waitForEnd after a restart would return at once on an end reported earlier,
    // and waitForBytes would count the old bytes. Hand-backs and preparation results are kept.
    std::lock_guard<std::mutex> lock(m_mtx);
    m_reports.clear();
    m_sum = 0;
  }
  void addPending(const Poco::SharedPtr<CDownloadFile>& f) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_pending.push_back(f);
  }
  // Waits for a report whose status is not transferring.
  bool waitForEnd(milliseconds timeout = kWait) {
    // Looks through the stored reports, so an end that arrived before the call is found too. False
    // means the timeout passed.
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, timeout, [&] {
      for (const Report& r : m_reports)
        if (r.status != TMB::FILE_STATUS_TRANSFERRING) return true;
      return false;
    });
  }
  bool waitForBytes(long long atLeast, milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(m_mtx);
    // The sum covers the deltas since the last clearReports, whichever of the file's ranges they
    // came from.
    return m_cv.wait_for(lock, timeout, [&] { return m_sum >= atLeast; });
  }
  bool waitForHandBack(size_t n, milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(m_mtx);
    // Counts from the creation of the group; clearReports does not reset it.
    return m_cv.wait_for(lock, timeout, [&] { return m_handedBack.size() >= n; });
  }
  // The reports whose status is not transferring.
  std::vector<Report> ends() {
    // Returns a copy, so the test can look at the reports without the lock while channel threads
    // may still add more.
    std::lock_guard<std::mutex> lock(m_mtx);
    std::vector<Report> out;
    for (const Report& r : m_reports)
      if (r.status != TMB::FILE_STATUS_TRANSFERRING) out.push_back(r);
    return out;
  }
  long long sum() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_sum;
  }
  std::vector<dt_error> prepareResults() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_prepareResults;
  }

 private:
  const int m_id;
  const std::string m_bucketId;
  const std::string m_token;
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::deque<Poco::SharedPtr<CDownloadFile>> m_pending;
  // Raised only by popFileForTransfer, so it stays at 0 in tests that start the channels
  // themselves.
  int m_active = 0;
  std::vector<std::string> m_handedBack;
  std::vector<Report> m_reports;
  std::vector<dt_error> m_prepareResults;
  long long m_sum = 0;
};

// Makes the inherited appendGroup callable from a test, so that an engine can be built on a
// registry holding the test's own group.
class TestRegistry : public CDownloadGroupManager {
 public:
  void add(const Poco::SharedPtr<ITransferGroup>& g) { appendGroup(g); }
};

// Fixture with one emulator and one temporary directory per test. The helpers work on the current
// file, which is whatever the last addServerFile call set in fileId, bucketId, token, group and
// serverContent. A download file keeps a plain pointer to the group, so a file must be gone before
// addServerFile replaces its group; the looping tests get this by declaring the file inside the
// loop.
class DownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu.start();
    // REST download URLs start with this end point, so it is set before a test creates a file.
    CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(emu.baseUrl());
    folder = dir.file("downloads");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    folderUrl = wide("file://" + folder + "/");
  }

  // A bucket of one file on the service, and a group for it.
  void addServerFile(const std::string& content, const std::string& name = "f.bin") {
    // The counter is shared by the tests of the process, so no two calls reuse an id: the first
    // gives file "f1", bucket "b1", token "tok-1" and group 1001. This matters because the
    // database is shared as well, and a file uid stored for another group is refused by
    // initialize. The name is the server's; the local path comes from details.
    fileId = "f" + std::to_string(++s_counter);
    bucketId = emu.addBucket(
        {"b" + std::to_string(s_counter), "tok-" + std::to_string(s_counter), "INITIALIZED", 0,
         {{fileId, name, content, "", kServerModifiedMs}}});
    token = "tok-" + std::to_string(s_counter);
    group = new TestGroup(1000 + s_counter, bucketId, token);
    serverContent = content;
  }

  CDownloadManager::FileDownloadDetails details(const std::wstring& path, int64_t urlLifetimeMs) {
    CDownloadManager::FileDownloadDetails d;
    d.fileId = fileId;
    d.path = path;
    d.size = serverContent.size();
    d.modified = static_cast<uint64_t>(kServerModifiedMs);
    d.md5Digest = "";
    // Three cases. 0 gives no URL and no expiry, so the file has to ask the service. A positive
    // value gives a URL signed for an hour, with the stated expiry the given time from now. A
    // negative value gives a URL whose signature ran out a second ago, with an expiry in the past:
    // -1000 means one second before now.
    if (urlLifetimeMs != 0) {
      d.url = emu.signedDownloadUrl(bucketId, fileId, urlLifetimeMs > 0 ? 3600 * 1000 : -1000);
      d.expires = static_cast<uint64_t>(bv_emulator::ServiceModel::nowMs() + urlLifetimeMs);
    } else {
      d.expires = 0;
    }
    return d;
  }

  Poco::SharedPtr<CDownloadFile> newFile(const std::wstring& path, uint64_t partSize,
                                         int64_t urlLifetimeMs = 3600 * 1000) {
    Poco::SharedPtr<CDownloadFile> f = new CDownloadFile();
    // A failure is recorded but the file is still returned, so the test goes on with a file that
    // was not set up. The group is passed as a plain pointer and has to outlive the file.
    EXPECT_EQ(DT_SUCCESS, f->initialize(bucketId, token, folderUrl, details(path, urlLifetimeMs),
                                        group.get(), partSize, 0));
    return f;
  }

  // What the group does after a restart: the start-up analysis, then the
  // file from its stored rows.
  Poco::SharedPtr<CDownloadFile> restoreFile() {
    // The caller must release the previous file first: its claim on the final and temporary paths
    // lasts until then, and initFromDb would fail with DT_LOCAL_FILE_ERROR. Unloading before
    // loading makes the analysis read the rows as they are now instead of keeping an earlier
    // snapshot.
    CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
    analyzer->unloadDownloadData();
    analyzer->loadDownloadData();
    std::vector<CDownloadFilesDbInfo::FileInfo> rows;
    analyzer->getFilesForDownloadGroup(group->getId(), rows);
    EXPECT_EQ(1u, rows.size());
    Poco::SharedPtr<CDownloadFile> f = new CDownloadFile();
    // Guards the access to rows[0], because the EXPECT above does not stop the function.
    if (rows.size() == 1) {
      CDownloadManager::FileDownloadDetails d;
      d.fileId = rows[0].fileUid;
      d.path = rows[0].filePath;
      d.size = rows[0].fileSize;
      d.modified = rows[0].modificationDate;
      d.md5Digest = rows[0].md5digest;
      d.url = rows[0].url;
      d.expires = rows[0].urlExpires;
      EXPECT_EQ(DT_SUCCESS, f->initFromDb(bucketId, token, folderUrl, rows[0].tmpFileName,
                                          group.get(), d, 0));
    }
    // Only after initFromDb, which takes the file's channel rows from the loaded analysis.
    analyzer->unloadDownloadData();
    return f;
  }

  // Starts the given channels at once, as an engine would, and waits for
  // the file's end.
  void runChannels(const ChannelList& channels, unsigned retries = 3) {
    // The channels run in parallel. Those started are kept in the fixture's list, so that TearDown
    // can still join their threads when an assertion ends the test early. The list is not emptied
    // here; a looping test clears it itself to let the channels go before its next case.
    for (Poco::SharedPtr<ITransferChannel> c : channels) {
      c->setMaxRetries(retries);
      ASSERT_EQ(0, c->start());
      running.push_back(c);
    }
    // The first end report is enough, and other channels may still be running then. stopAll joins
    // them, so the checks that follow do not race with a channel thread.
    ASSERT_TRUE(group->waitForEnd());
    stopAll();
  }
  // Runs one channel to its end.
  void runOne(Poco::SharedPtr<ITransferChannel> c, unsigned retries = 3) {
    // The recorder has to be in place before the start, or a fast channel could end unseen. The
    // wait is on the channel's own events, because the group hears of no end while other ranges of
    // the file are still missing.
    channel_test::EventRecorder events(*c);
    c->setMaxRetries(retries);
    ASSERT_EQ(0, c->start());
    ASSERT_TRUE(events.waitForEnd(kWait));
    // The join also comes before the recorder goes out of scope, so no event can reach a destroyed
    // recorder.
    c->stop();  // Joins.
  }
  void stopAll() {
    for (Poco::SharedPtr<ITransferChannel> c : running) c->stop();  // Joins.
  }

  // Range headers of the storage requests in the emulator's log; a test that wants only the
  // requests after a restart clears the log first.
  std::vector<std::string> storageRanges() {
    std::vector<std::string> out;
    for (const auto& r : emu.requests("storage.get")) out.push_back(r.header("Range"));
    return out;
  }
  std::vector<CDownloadChannelsDbInfo::ChannelInfo> channelRows() {
    // The table also holds rows left by other tests of the process, so they are filtered by the
    // current file id.
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> all, out;
    CDatabase::getInstance()->getDownloadChannelsInfo()->extractAll(all);
    for (const auto& r : all)
      if (r.fileUid == fileId) out.push_back(r);
    return out;
  }
  size_t fileRows() {
    std::vector<CDownloadFilesDbInfo::FileInfo> all;
    CDatabase::getInstance()->getDownloadFilesInfo()->extractAll(all);
    size_t n = 0;
    for (const auto& r : all) n += r.fileUid == fileId ? 1 : 0;
    return n;
  }
  std::string serverMd5() { return md5Of(emu.file(bucketId, fileId)->contentPath); }

  // Runs even after a failed assertion, and before the members are destroyed: channel threads must
  // have ended while the group and the emulator still exist.
  void TearDown() override { stopAll(); }

  static inline int s_counter = 0;
  bv_test_support::TempDir dir{"bv-dl-file"};
  ServiceEmulator emu;
  std::string folder;
  std::wstring folderUrl;
  std::string fileId, bucketId, token, serverContent;
  Poco::SharedPtr<TestGroup> group;
  // Declared last and so destroyed first, ahead of the group and the emulator that the channels
  // work with.
  ChannelList running;
};

// --- Whole downloads ---

TEST_F(DownloadFileTest, RangesThroughTheEngineWithTwoChannelsGiveTheServersBytesAndTime) {
  // Five full ranges of 1 MiB and a sixth of 4321 bytes.
  addServerFile(pattern(5 * kMiB + 4321, 1));
  Poco::SharedPtr<CDownloadFile> file = newFile(L"sub/multi.bin", kMiB);
  ChannelList channels;
  file->getChannelVector(channels);
  ASSERT_EQ(6u, channels.size());
  // The rows exist right after the initialisation, before anything is prepared or fetched, so a
  // restart at this point would already find the file.
  EXPECT_EQ(6u, channelRows().size());
  EXPECT_EQ(1u, fileRows());
  EXPECT_EQ(narrow(file->getFinalPath()) + ".dl", narrow(file->getTempFilePath()));

  TestRegistry registry;
  registry.add(group);
  group->addPending(file);
  // The test does not call prepareForTransfer itself: the group does so when the engine asks it
  // for a file. The file is therefore queued before filesAdded is called.
  CDownloadEngine engine(registry, 2, 3, 0);
  engine.init();
  engine.filesAdded();
  ASSERT_TRUE(group->waitForEnd());
  // The end report and the hand-back are separate calls, so both are awaited before the engine is
  // shut down.
  ASSERT_TRUE(group->waitForHandBack(1));
  engine.uninit();

  const std::string finalPath = folder + "/sub/multi.bin";
  EXPECT_EQ(serverMd5(), md5Of(finalPath));
  EXPECT_EQ(kServerModifiedMs / 1000, mtimeSeconds(finalPath));
  EXPECT_FALSE(exists(finalPath + ".dl"));
  std::vector<Report> ends = group->ends();
  ASSERT_EQ(1u, ends.size());
  EXPECT_EQ(TMB::FILE_STATUS_COMPLETED, ends[0].status);
  EXPECT_EQ(0, ends[0].errorType);
  EXPECT_FALSE(ends[0].unrecoverable);
  EXPECT_EQ(serverContent.size(), ends[0].bytesTransferred);
  // The deltas of parallel ranges must add up to exactly the file size, so no byte is reported
  // twice or left out.
  EXPECT_EQ(static_cast<long long>(serverContent.size()), group->sum());
  EXPECT_EQ(6u, emu.requests("storage.get").size());
  EXPECT_EQ(0u, emu.requests("file.download").size()) << "the initial URL was valid";
  // Completion leaves the rows in the table; deleting them is a separate call, removeFromDb.
  for (const auto& row : channelRows()) EXPECT_EQ(ITransferChannel::kCompleted, row.state);
}

TEST_F(DownloadFileTest, EmptyFileGetsOneEmptyRangeAndItsName) {
  addServerFile("");
  Poco::SharedPtr<CDownloadFile> file = newFile(L"empty.txt", kMiB);
  ChannelList channels;
  file->getChannelsToTransfer(channels);
  // Even without bytes there is one channel, because the end of the last channel is what triggers
  // the rename and the modification time.
  ASSERT_EQ(1u, channels.size());
  TMB::FileState state;
  file->getFileState(state);
  // With a size of 0 the percentage cannot be a plain quotient; an empty file counts as complete
  // before its channel has run.
  EXPECT_EQ(100.0f, state.percentTransferred);
  ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
  runChannels(channels);
  const std::string finalPath = folder + "/empty.txt";
  ASSERT_TRUE(exists(finalPath));
  EXPECT_EQ("", bv_test_support::readFile(finalPath));
  EXPECT_EQ(kServerModifiedMs / 1000, mtimeSeconds(finalPath));
  EXPECT_FALSE(exists(finalPath + ".dl"));
  ASSERT_EQ(1u, group->ends().size());
  EXPECT_EQ(TMB::FILE_STATUS_COMPLETED, group->ends()[0].status);
}

TEST_F(DownloadFileTest, PartCountIsBoundedAndRangesEndAtTheFileEnd) {
  struct Case {
    uint64_t size, partSize;
    size_t parts;
    uint64_t firstLength, lastLength;
  };
  // In the first case ranges of 1 byte would need 1001 parts, above the limit of 1000. The range
  // grows to 2 bytes, and 500 ranges of 2 and one of 1 make 501. In the third, ten full ranges
  // leave one byte for an eleventh. In the last, the default range of 52428800 bytes is larger
  // than the file, so one range holds it all.
  const Case cases[] = {
      {1001, 1, 501, 2, 1},          // 1000 parts of 2 bytes would pass the end.
      {10 * kMiB, kMiB, 10, kMiB, kMiB},
      {10 * kMiB + 1, kMiB, 11, kMiB, 1},
      {3000, 0, 1, 3000, 3000},      // No part size: the default.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.partSize));
    addServerFile(std::string(c.size, 'x'));
    Poco::SharedPtr<CDownloadFile> file = newFile(L"parts.bin", c.partSize);
    ChannelList channels;
    file->getChannelVector(channels);
    ASSERT_EQ(c.parts, channels.size());
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> rows = channelRows();
    ASSERT_EQ(c.parts, rows.size());
    uint64_t total = 0;
    for (const auto& r : rows) total += r.bytesToTransfer;
    EXPECT_EQ(c.size, total);
    // First and last rely on the rows coming back in the order of their offsets.
    EXPECT_EQ(c.firstLength, rows.front().bytesToTransfer);
    EXPECT_EQ(c.lastLength, rows.back().bytesToTransfer);
    file->removeFromDb();
    EXPECT_TRUE(channelRows().empty());
    EXPECT_EQ(0u, fileRows());
  }
}

// --- URLs ---

TEST_F(DownloadFileTest, MissingOrExpiredInitialUrlAsksTheServiceForTheStorageRedirect) {
  // 0 leaves the file without a URL, -1000 gives it one that expired a second ago; both must take
  // the same way through the service.
  for (int64_t lifetime : {int64_t(0), int64_t(-1000)}) {
    SCOPED_TRACE(lifetime);
    addServerFile(pattern(2 * kMiB + 7, 2));
    emu.clearRequests();
    const std::string name = "late" + std::to_string(lifetime) + ".bin";
    Poco::SharedPtr<CDownloadFile> file = newFile(wide(name), kMiB, lifetime);
    ChannelList channels;
    file->getChannelsToTransfer(channels);
    ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
    // With a single counted attempt, a range that first tried the expired URL would have none
    // left. The three storage requests expected below are one for each range: two of 1 MiB and one
    // of 7 bytes.
    runChannels(channels, 1);
    running.clear();
    EXPECT_EQ(serverMd5(), md5Of(folder + "/" + name));
    auto rest = emu.requests("file.download");
    ASSERT_EQ(1u, rest.size()) << "one redirect target, shared by the channels";
    EXPECT_NE(std::string::npos, rest[0].target.find("action=DOWNLOAD&token=" + token));
    EXPECT_EQ(3u, emu.requests("storage.get").size()) << "the expired URL is not tried";
  }
}

TEST_F(DownloadFileTest, UrlRefusedMidTransferIsRefreshedOnceWithoutACountedAttempt) {
  addServerFile(pattern(3 * kMiB, 3));
  // An initial URL that outlives what the service now accepts; its own
  // lifetime makes it differ from every URL the service hands out later.
  CDownloadManager::FileDownloadDetails d = details(L"refused.bin", 0);
  d.url = emu.signedDownloadUrl(bucketId, fileId, 7200 * 1000);
  d.expires = static_cast<uint64_t>(bv_emulator::ServiceModel::nowMs() + 3600 * 1000);
  Poco::SharedPtr<CDownloadFile> file = new CDownloadFile();
  ASSERT_EQ(DT_SUCCESS, file->initialize(bucketId, token, folderUrl, d, group.get(), kMiB, 0));
  ChannelList channels;
  file->getChannelsToTransfer(channels);
  ASSERT_EQ(3u, channels.size());
  ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
  // The service refuses the initial URL after the first range.
  FaultScript refuse = FaultScript::statusCode("storage.get", 403, FaultScript::kAlways);
  // The fault matches on the query of the initial URL, so the refreshed URL, whose expiry differs,
  // gets through. With after set to 1, the first matching request is still served.
  refuse.match = d.url.substr(d.url.find("?expires="));
  refuse.after = 1;
  emu.addFault(refuse);
  // One counted attempt each: a refresh that counted would fail its range.
  for (Poco::SharedPtr<ITransferChannel> c : channels) runOne(c, 1);
  ASSERT_TRUE(group->waitForEnd());
  EXPECT_EQ(TMB::FILE_STATUS_COMPLETED, group->ends().at(0).status);
  EXPECT_EQ(serverMd5(), md5Of(folder + "/refused.bin"));
  EXPECT_EQ(1u, emu.requests("file.download").size());
  auto gets = emu.requests("storage.get");
  ASSERT_EQ(4u, gets.size());  // Range 1; range 2 refused, then the new URL; range 3.
  EXPECT_EQ(403, gets[1].status);
  EXPECT_EQ(gets[0].target, gets[1].target);
  EXPECT_NE(gets[1].target, gets[2].target);
  EXPECT_EQ(gets[2].target, gets[3].target) << "the refused initial URL is not offered again";
}

TEST_F(DownloadFileTest, UrlLookUpAnswersAreTurnedIntoUrlsOrCodes) {
  addServerFile("abc");
  struct Case {
    FaultScript fault;
    dt_error result;
    bool restUrlItself;  // The REST URL is handed out.
  };
  // The answers are a redirect without a location, a plain success, a refusal, and a redirect to a
  // scheme other than HTTP. The REST URL is handed out in each case, and only the returned code
  // tells them apart: a plain success means that URL can be read directly.
  FaultScript noLocation = FaultScript::statusCode("file.download", 302);
  FaultScript ok = FaultScript::statusCode("file.download", 200);
  FaultScript refused = FaultScript::statusCode("file.download", 404);
  FaultScript odd = FaultScript::redirect("file.download", "ftp://127.0.0.1/x", 1);
  const Case cases[] = {
      {noLocation, DT_REQUEST_REFUSED, true},
      {ok, DT_SUCCESS, true},
      {refused, DT_TRANSFER_ERROR, true},
      {odd, DT_REQUEST_REFUSED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FaultScript::actionName(c.fault.action) + std::to_string(c.fault.status));
    // A lifetime of 0 means there is no initial URL, so even an unforced call has to ask the
    // service and meets the fault.
    Poco::SharedPtr<CDownloadFile> file = newFile(L"url.bin", kMiB, 0);
    emu.clearFaults();
    emu.addFault(c.fault);
    std::string url;
    EXPECT_EQ(c.result, file->refreshDownloadUrl(url, false));
    EXPECT_EQ(emu.restDownloadUrl(bucketId, fileId, token), url);
    file->removeFromDb();
  }
  // The redirect target is fetched once and shared; a forced refresh
  // fetches a new one and ignores a valid initial URL.
  emu.clearFaults();
  emu.clearRequests();
  Poco::SharedPtr<CDownloadFile> file = newFile(L"url.bin", kMiB);
  std::string first, second, forced;
  EXPECT_EQ(DT_SUCCESS, file->refreshDownloadUrl(first, false));
  EXPECT_NE(std::string::npos, first.find("/storage/download/"));
  EXPECT_EQ(0u, emu.requests("file.download").size()) << "the initial URL is valid";
  EXPECT_EQ(DT_SUCCESS, file->refreshDownloadUrl(forced, true));
  EXPECT_NE(std::string::npos, forced.find("/storage/download/"));
  // After the forced call the initial URL is not offered again although it has not expired: an
  // unforced call returns the fetched one without another request to the service.
  EXPECT_EQ(DT_SUCCESS, file->refreshDownloadUrl(second, false));
  EXPECT_EQ(forced, second);
  EXPECT_EQ(1u, emu.requests("file.download").size());
  file->setRedirectedFileUrl("http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(DT_SUCCESS, file->refreshDownloadUrl(second, false));
  EXPECT_EQ("http://127.0.0.1:1/elsewhere", second);
}

TEST_F(DownloadFileTest, RestDownloadUrlEncodesIdsAndTokenAndLogsNoToken) {
  addServerFile("abc");
  // Changed on the client's side only; the emulator still expects the old token. Left unencoded,
  // "&" and "=" would start another parameter and "#" would cut off the rest of the query.
  token = "t&x=1#y";
  Poco::SharedPtr<CDownloadFile> file = newFile(L"enc.bin", kMiB, 0);
  std::string url;
  file->refreshDownloadUrl(url, false);  // Refused by the service (wrong token).
  EXPECT_EQ(emu.baseUrl() + "/api/v2/bucket/" + bucketId + "/file/" + fileId +
                "/download?action=DOWNLOAD&token=t%26x%3D1%23y",
            url);
  EXPECT_EQ(std::string::npos, bv_test_support::LibraryTestEnvironment::logText().find("t&x=1"));
}

// --- The local copy ---

TEST_F(DownloadFileTest, LocalCopyIsSkippedOnlyWithTheSameSizeAndATimeAtLeastTheServers) {
  struct Case {
    const char* name;
    bool sameContent;
    int64_t mtimeDelta;  // Seconds against the server's.
    bool skipped;
  };
  // The times are compared in whole seconds. The server's 1500000000123 ms counts as 1500000000,
  // so a copy with just that time is up to date, while one at 1499999999 is fetched again. A newer
  // time does not help a copy whose size differs.
  const Case cases[] = {
      {"identical", true, 0, true},
      {"identical-newer", true, 100, true},
      {"identical-older", true, -1, false},
      {"other-size-newer", false, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addServerFile(pattern(300000, 4));
    emu.clearRequests();
    const std::string finalPath = folder + "/" + c.name + ".bin";
    const std::string mine = c.sameContent ? serverContent : std::string("the user's own file");
    bv_test_support::writeFile(finalPath, mine);
    setMtimeSeconds(finalPath, kServerModifiedMs / 1000 + c.mtimeDelta);
    Poco::SharedPtr<CDownloadFile> file = newFile(wide(std::string(c.name) + ".bin"), kMiB);
    const dt_error r = file->prepareForTransfer();
    if (c.skipped) {
      // DT_CANCELLED here means that there is nothing to fetch. It is decided before a temporary
      // file is made, which the check for ".dl" below confirms.
      EXPECT_EQ(DT_CANCELLED, r);
      EXPECT_EQ(mine, bv_test_support::readFile(finalPath));
      EXPECT_FALSE(exists(finalPath + ".dl"));
    } else {
      ASSERT_EQ(DT_SUCCESS, r);
      // Kept until the finished download replaces it.
      EXPECT_EQ(mine, bv_test_support::readFile(finalPath));
      ChannelList channels;
      file->getChannelsToTransfer(channels);
      runChannels(channels);
      running.clear();
      EXPECT_EQ(serverContent, bv_test_support::readFile(finalPath));
      EXPECT_EQ(kServerModifiedMs / 1000, mtimeSeconds(finalPath));
    }
    EXPECT_EQ(c.skipped ? 0u : 1u, emu.requests("storage.get").size());
  }
}

TEST_F(DownloadFileTest, FailedDownloadKeepsTheUsersFileAndTheRows) {
  addServerFile(pattern(2 * kMiB, 5));
  const std::string finalPath = folder + "/keep.bin";
  bv_test_support::writeFile(finalPath, "the user's own file");
  // The fault stays in force, so both ranges fail after their one counted attempt. The first
  // failure ends the file, and the group must not hear of the second.
  emu.addFault(FaultScript::statusCode("storage.get", 500, FaultScript::kAlways));
  Poco::SharedPtr<CDownloadFile> file = newFile(L"keep.bin", kMiB);
  ChannelList channels;
  file->getChannelsToTransfer(channels);
  ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
  runChannels(channels, 1);
  std::vector<Report> ends = group->ends();
  ASSERT_EQ(1u, ends.size()) << "later channel events are dropped";
  EXPECT_EQ(TMB::FILE_STATUS_ERRORED, ends[0].status);
  EXPECT_EQ(transfer_defs::FILE_ERROR_CONNECTION_SETUP, ends[0].errorType);
  EXPECT_EQ("the user's own file", bv_test_support::readFile(finalPath));
  // The rows survive the failure, so the file can still be restored and tried again later.
  EXPECT_EQ(2u, channelRows().size());
  EXPECT_EQ(1u, fileRows());
}

TEST_F(DownloadFileTest, ServerPathsStayInsideTheFolderUnderTheirOwnNames) {
  struct Case {
    std::wstring serverPath;
    std::string local;  // Relative to the folder; empty: refused.
  };
  // ".." parts are dropped, not resolved: "a/../../../b.bin" becomes "a/b.bin". A leading slash
  // goes and ":" turns into a space, while "%41" and "#" stay as they are, since the path is not
  // decoded like a URL. A path that ends in a slash or is empty names no file and is refused.
  const Case cases[] = {
      {L"../escape.bin", "escape.bin"},
      {L"/etc/abs.bin", "etc/abs.bin"},
      {L"a/../../../b.bin", "a/b.bin"},
      {L"dir with space/#1 %41 \u6587\u4EF6 \U0001F600.bin", "dir with space/#1 %41 \u6587\u4EF6 \U0001F600.bin"},
      {L"x:y.bin", "x y.bin"},
      {L"../", ""},
      {L"sub/", ""},
      {L"", ""},
      // NUL would cut the path at the system call: "keep" (a sibling) or
      // the folder itself would be written, then removed.
      {std::wstring(L"keep\0.txt", 9), ""},
      {std::wstring(L"\0x", 2), ""},
      {std::wstring(L"sub/\0", 5), ""},
      {L"tab\there.bin", ""},
      {L"del\x7f.bin", ""},
  };
  const std::string keep = folder + "/keep";
  bv_test_support::writeFile(keep, "the user's own file");
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.serverPath));
    addServerFile("content of " + narrow(c.serverPath));
    Poco::SharedPtr<CDownloadFile> file = new CDownloadFile();
    const dt_error r = file->initialize(bucketId, token, folderUrl, details(c.serverPath, 3600000),
                                        group.get(), kMiB, 0);
    if (c.local.empty()) {
      EXPECT_EQ(DT_INVALID_REQUEST, r);
      // The path is checked before the rows are written, so a refused file leaves nothing in the
      // database.
      EXPECT_TRUE(channelRows().empty());
      continue;
    }
    ASSERT_EQ(DT_SUCCESS, r);
    EXPECT_EQ(folder + "/" + c.local, narrow(file->getFinalPath()));
    ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
    ChannelList channels;
    file->getChannelsToTransfer(channels);
    runChannels(channels);
    running.clear();
    EXPECT_EQ(serverContent, bv_test_support::readFile(folder + "/" + c.local));
  }
  EXPECT_EQ("the user's own file", bv_test_support::readFile(keep));
  // Nothing beside the download folder.
  std::vector<std::string> besides;
  // The download folder lies one level below the temporary directory, so a path that climbed out
  // by one step would show up here.
  Poco::File(dir.path()).list(besides);
  EXPECT_EQ(std::vector<std::string>{"downloads"}, besides);
  std::vector<std::string> tree;
  listTree(folder, "", tree);
  for (const std::string& entry : tree) EXPECT_EQ(std::string::npos, entry.find(".dl")) << entry;
}

TEST_F(DownloadFileTest, FilesWhoseLocalPathsCollideAreRefusedUntilTheFirstIsReleased) {
  struct Case {
    std::wstring first, second;
    std::string secondFolderSuffix;  // Another text for the same folder.
  };
  // Two texts collide when they lead to the same entry after clean-up, or when the final path of
  // one is the temporary path of the other: "f.bin" writes into "f.bin.dl", which the second file
  // would use as its own name. The last two cases spell the same folder differently.
  const Case cases[] = {
      {L"x:y.bin", L"x y.bin", ""},
      {L"a//b.bin", L"a/b.bin", ""},
      {L"/abs.bin", L"abs.bin", ""},
      {L"f.bin", L"f.bin.dl", ""},  // The first's temporary file.
      {L"g.bin.dl", L"g.bin", ""},
      {L"same.bin", L"same.bin", ""},  // One bucket queued twice.
      {L"same.bin", L"same.bin", "/./"},
      {L"same.bin", L"same.bin", "//"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.first) + " / " + narrow(c.second) + " " + c.secondFolderSuffix);
    addServerFile(pattern(300000, 10));
    Poco::SharedPtr<CDownloadFile> first = newFile(c.first, kMiB);
    ASSERT_EQ(DT_SUCCESS, first->prepareForTransfer());
    const std::string firstTemp = narrow(first->getTempFilePath());
    const std::wstring otherFolder =
        c.secondFolderSuffix.empty() ? folderUrl : wide("file://" + folder + c.secondFolderSuffix);
    CDownloadManager::FileDownloadDetails d = details(c.second, 3600000);
    // Another id makes sure that the refusal comes from the path claim and not from rows already
    // stored under the same file uid.
    d.fileId += "-again";
    {
      // The refused file is destroyed before the checks, so they also show that its clean-up
      // leaves the first file's temporary file alone.
      CDownloadFile second;
      EXPECT_EQ(DT_LOCAL_FILE_ERROR,
                second.initialize(bucketId, token, otherFolder, d, group.get(), kMiB, 0));
    }
    // The refused file touched nothing of the first's.
    EXPECT_TRUE(exists(firstTemp));
    EXPECT_EQ(1u, channelRows().size());
    // Releasing the file ends its claim, and the same initialisation that was refused above now
    // succeeds.
    first = nullptr;
    CDownloadFile second;
    EXPECT_EQ(DT_SUCCESS, second.initialize(bucketId, token, otherFolder, d, group.get(), kMiB, 0));
    second.removeFromDb();
    // A file released without being cancelled keeps its temporary file, so the test removes it.
    ASSERT_EQ(0, ::unlink(firstTemp.c_str()));
  }
}

TEST_F(DownloadFileTest, CancelledFileRemovesItsTempFileOthersKeepIt) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    addServerFile(pattern(4 * kMiB, 6));
    Poco::SharedPtr<CDownloadFile> file = newFile(L"cancel.bin", 2 * kMiB);
    ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
    const std::string tmp = narrow(file->getTempFilePath());
    ASSERT_TRUE(exists(tmp));
    ChannelList channels;
    file->getChannelsToTransfer(channels);
    Poco::SharedPtr<ITransferChannel> c = channels.front();
    // The limit keeps the 2 MiB range from finishing before the cancel or stop below, which has to
    // hit a running transfer.
    c->setMaxTransferSpeed(256 * 1024);
    ASSERT_EQ(0, c->start());
    ASSERT_TRUE(group->waitForBytes(1));
    if (cancel)
      c->cancel();
    else
      c->stop();
    // Ending the channel does not detach the file from its group; uninitialize does.
    EXPECT_EQ(group.get(), file->getParentGroup());
    file->uninitialize();
    EXPECT_EQ(nullptr, file->getParentGroup()) << "the group may go once the file let go of it";
    file = nullptr;  // Released.
    EXPECT_EQ(!cancel, exists(tmp));
    EXPECT_FALSE(exists(folder + "/cancel.bin"));
    // The test still holds the channel after the file is gone, so the channel's pointer to its
    // parent must have been cleared.
    EXPECT_EQ(nullptr, c->getParent());
    c = nullptr;
    channels.clear();
  }
}

// --- Restarts ---

TEST_F(DownloadFileTest, RestartTrustsTheCompletedRangeAndFetchesTheOtherFromItsStart) {
  addServerFile(pattern(2 * kMiB + 999, 7));
  // The first range has 1049176 bytes and the second the remaining 1048975. The boundary is not a
  // round number, so resuming at a rounded offset would be noticed.
  Poco::SharedPtr<CDownloadFile> file = newFile(L"restart.bin", kMiB + 600);
  ChannelList channels;
  file->getChannelsToTransfer(channels);
  ASSERT_EQ(2u, channels.size());
  ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
  Poco::SharedPtr<ITransferChannel> first = channels.front(), second = channels.back();
  runOne(first);
  ASSERT_EQ(ITransferChannel::kCompleted, channelRows().at(0).state);
  second->setMaxTransferSpeed(512 * 1024);
  ASSERT_EQ(0, second->start());
  // Waits until the first range and 300000 bytes of the second have arrived, so the restart finds
  // a partly fetched range.
  ASSERT_TRUE(group->waitForBytes(static_cast<long long>(kMiB + 600 + 300000)));
  second->stop();  // The process ends: the row stays as it was.
  // The file and the channels held here are released before restoreFile, which needs the local
  // paths to be free.
  file = nullptr;
  first = second = nullptr;
  channels.clear();
  const std::string finalPath = folder + "/restart.bin";
  ASSERT_TRUE(exists(finalPath + ".dl"));

  emu.clearRequests();
  group->clearReports();
  file = restoreFile();
  TMB::FileState state;
  file->getFileState(state);
  // Only the range recorded as completed counts. The part of the second that had arrived is
  // dropped, because its row does not say how much of it reached the storage device.
  EXPECT_EQ(kMiB + 600, state.bytesTransferred);
  EXPECT_EQ(TMB::FILE_STATUS_TRANSFERRING, state.status);
  ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
  file->getChannelsToTransfer(channels);
  ASSERT_EQ(1u, channels.size());
  EXPECT_EQ(kMiB + 600, channels.front()->getOffset());
  runChannels(channels);
  EXPECT_EQ(TMB::FILE_STATUS_COMPLETED, group->ends().at(0).status);
  EXPECT_EQ(serverMd5(), md5Of(finalPath));
  EXPECT_EQ(kServerModifiedMs / 1000, mtimeSeconds(finalPath));
  // One request, from the start of the second range to the last byte: "bytes=1049176-2098150".
  EXPECT_EQ(std::vector<std::string>{"bytes=" + std::to_string(kMiB + 600) + "-" +
                                     std::to_string(serverContent.size() - 1)},
            storageRanges());
}

TEST_F(DownloadFileTest, RestartWithTheTempFileGoneOrShortFetchesTheRangesItLacks) {
  struct Case {
    const char* name;
    bool removeTemp;
    uint64_t keep;  // Bytes the temporary file keeps otherwise.
    size_t refetched;
  };
  const uint64_t part = kMiB;
  // With three ranges of 1 MiB, the shortened file keeps 2097151 bytes. Range 1 ends at 1048576
  // and is kept; range 2 needs 2097152 and is fetched again, as is range 3, which had not run.
  // Without the temporary file no range can be kept.
  const Case cases[] = {
      {"deleted", true, 0, 3},
      {"short", false, 2 * part - 1, 2},  // Range 2 lacks its last byte.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addServerFile(pattern(3 * part, 8));
    Poco::SharedPtr<CDownloadFile> file = newFile(L"gone.bin", part);
    ChannelList channels;
    file->getChannelsToTransfer(channels);
    ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
    // Ranges 1 and 2 arrive, range 3 never starts.
    for (auto it = channels.begin(); it != std::prev(channels.end()); ++it) runOne(*it);
    const std::string tmp = narrow(file->getTempFilePath());
    file = nullptr;
    channels.clear();
    if (c.removeTemp)
      ASSERT_EQ(0, ::unlink(tmp.c_str()));
    else
      ASSERT_EQ(0, ::truncate(tmp.c_str(), static_cast<off_t>(c.keep)));

    emu.clearRequests();
    group->clearReports();
    file = restoreFile();
    ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
    file->getChannelsToTransfer(channels);
    EXPECT_EQ(c.refetched, channels.size());
    for (const auto& row : channelRows()) {
      // The stored rows must be set back too, not just the channels in memory, or another restart
      // could take a lost range for a completed one. This is checked before the channels run,
      // since they will mark the rows completed again.
      if (row.offset >= (c.removeTemp ? 0 : part)) {
        EXPECT_EQ(ITransferChannel::kTransferring, row.state) << row.offset;
      }
    }
    runChannels(channels);
    running.clear();
    channels.clear();
    EXPECT_EQ(TMB::FILE_STATUS_COMPLETED, group->ends().at(0).status);
    EXPECT_EQ(serverMd5(), md5Of(folder + "/gone.bin"));
    EXPECT_EQ(c.refetched, emu.requests("storage.get").size());
    // The next case uses the same name, size and server time: with this copy left in place, its
    // preparation would find an up-to-date file and fetch nothing.
    ASSERT_EQ(0, ::unlink((folder + "/gone.bin").c_str()));
  }
}

TEST_F(DownloadFileTest, RestartWithRowsThatDoNotTileTheFileDownloadsItAgain) {
  struct Case {
    const char* name;
    std::vector<int> ran;   // Ranges that arrived before the restart.
    std::vector<int> rows;  // Rows that were stored (an insert failed).
  };
  // In the first case ranges 1 and 3 are complete and the temporary file reaches its full length,
  // so neither the row states nor the size would reveal the gap. Only the check that the rows
  // cover the file from 0 to its size without a hole finds it.
  const Case cases[] = {
      {"middle row missing", {0, 2}, {0, 2}},  // The middle would stay zero-filled.
      {"last row missing", {0, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addServerFile(pattern(3 * kMiB, 11));
    Poco::SharedPtr<CDownloadFile> file = newFile(L"tiles.bin", kMiB);
    ChannelList channels;
    file->getChannelsToTransfer(channels);
    ASSERT_EQ(3u, channels.size());
    ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
    std::vector<Poco::SharedPtr<ITransferChannel>> byIndex(channels.begin(), channels.end());
    for (int i : c.ran) runOne(byIndex[i]);
    file = nullptr;
    byIndex.clear();
    channels.clear();
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> stored = channelRows();
    ASSERT_EQ(3u, stored.size());
    CDownloadChannelsDbInfo* table = CDatabase::getInstance()->getDownloadChannelsInfo().get();
    // Removes all of the file's rows, then puts back the chosen ones with the states they had, as
    // if the other insert had failed.
    table->remove(fileId);
    for (int i : c.rows) table->insert(stored[i]);

    emu.clearRequests();
    group->clearReports();
    file = restoreFile();
    ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
    file->getChannelsToTransfer(channels);
    // A file that is split again uses the default range size of 52428800 bytes, so its 3 MiB fit
    // into a single range starting at 0.
    ASSERT_EQ(1u, channels.size());
    EXPECT_EQ(0u, channels.front()->getOffset());
    runChannels(channels);
    running.clear();
    channels.clear();
    EXPECT_EQ(TMB::FILE_STATUS_COMPLETED, group->ends().at(0).status);
    EXPECT_EQ(serverMd5(), md5Of(folder + "/tiles.bin"));
    EXPECT_EQ(1u, emu.requests("storage.get").size());
    ASSERT_EQ(1u, channelRows().size()) << "the stale rows were replaced";
    EXPECT_EQ(3 * kMiB, channelRows()[0].bytesToTransfer);
    file = nullptr;
    ASSERT_EQ(0, ::unlink((folder + "/tiles.bin").c_str()));
  }
}

TEST_F(DownloadFileTest, RestartAfterEveryRangeButBeforeTheRenameFinishesWithoutAGet) {
  struct Case {
    const char* name;
    std::string temp;  // Content of the temporary file at the restart.
    dt_error prepared;
    size_t gets;
  };
  // Fills serverContent for the table below. Each case then puts the same bytes on the service
  // again under new ids.
  addServerFile(pattern(2 * kMiB + 3, 9));
  const Case cases[] = {
      {"complete", serverContent, DT_CANCELLED, 0},
      // A size that cannot be right: every range is fetched again.
      {"too long", serverContent + "junk", DT_SUCCESS, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addServerFile(serverContent);
    const std::string finalPath = folder + "/done.bin";
    // Neither the size nor the time of this copy matches the server's, so a DT_CANCELLED below
    // cannot come from finding an up-to-date file.
    bv_test_support::writeFile(finalPath, "an older copy");
    setMtimeSeconds(finalPath, kServerModifiedMs / 1000 - 10);
    {
      Poco::SharedPtr<CDownloadFile> file = newFile(L"done.bin", kMiB);
      // Builds the state left by a process that ended between the last range and the rename,
      // without transferring anything: the temporary file is written by hand and the rows are
      // marked as completed. Leaving the block releases the paths but keeps the temporary file, as
      // the file was not cancelled.
      bv_test_support::writeFile(narrow(file->getTempFilePath()), c.temp);
      for (const auto& row : channelRows())
        CDatabase::getInstance()->getDownloadChannelsInfo()->modifyState(
            fileId, row.offset, ITransferChannel::kCompleted);
    }
    emu.clearRequests();
    group->clearReports();
    Poco::SharedPtr<CDownloadFile> file = restoreFile();
    TMB::FileState state;
    file->getFileState(state);
    // True in both cases: restoring asks only whether the temporary file reaches the end of the
    // ranges, which one with four extra bytes does. The exact size is checked by the preparation.
    EXPECT_EQ(TMB::FILE_STATUS_COMPLETED, state.status);
    // For the complete file, the preparation itself does the size check, the rename and the
    // modification time. For the other, it puts the three ranges (1 MiB, 1 MiB and 3 bytes) back
    // to be fetched.
    ASSERT_EQ(c.prepared, file->prepareForTransfer());
    if (c.prepared == DT_SUCCESS) {
      ChannelList channels;
      file->getChannelsToTransfer(channels);
      runChannels(channels);
      running.clear();
      EXPECT_EQ(TMB::FILE_STATUS_COMPLETED, group->ends().at(0).status);
    }
    EXPECT_EQ(serverContent, bv_test_support::readFile(finalPath));
    EXPECT_EQ(kServerModifiedMs / 1000, mtimeSeconds(finalPath));
    EXPECT_FALSE(exists(finalPath + ".dl"));
    EXPECT_EQ(c.gets, emu.requests("storage.get").size());
    ASSERT_EQ(0, ::unlink(finalPath.c_str()));
  }
}

// --- Local write failures ---

// Runs in a child process under a file-size limit (see the parent test
// below): writes past the limit fail with EFBIG, as on a full disk. Disabled
// so that only the parent runs it.
TEST_F(DownloadFileTest, DISABLED_ChildWritesUnderAFileSizeLimit) {
  const char* limit = std::getenv("BV_DL_CHILD_LIMIT");
  const char* base = std::getenv("BV_DL_CHILD_BASE");
  const char* bucket = std::getenv("BV_DL_CHILD_BUCKET");
  const char* out = std::getenv("BV_DL_CHILD_FOLDER");
  const char* bucketToken = std::getenv("BV_DL_CHILD_TOKEN");
  // The variables are set by the parent test; without them, as when disabled tests are run by
  // hand, there is no service to talk to and no limit to apply.
  if (!limit || !base || !bucket || !out || !bucketToken)
    GTEST_SKIP() << "runs as a child of the test below";
  ::signal(SIGXFSZ, SIG_IGN);
  // Both the soft and the hard limit are lowered, and an unprivileged process cannot raise the
  // hard one again. The limit would also hit later tests, hence the separate process.
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = std::strtoull(limit, nullptr, 10);
  // A write past the limit raises SIGXFSZ, which ends the process by default. Since it is ignored
  // above, the write returns an error that the channel can handle.
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &rl));
  // Points the library at the parent's emulator in place of the one that SetUp started in this
  // process.
  CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(base);
  bucketId = bucket;
  token = bucketToken;
  // Must be the id under which the parent adds the file to its bucket.
  fileId = "f-child";
  folderUrl = wide(std::string("file://") + out + "/");
  group = new TestGroup(7, bucketId, token);
  serverContent = std::string(3 * kMiB, '\0');
  CDownloadManager::FileDownloadDetails d;
  d.fileId = fileId;
  d.path = L"limited.bin";
  d.size = 3 * kMiB;
  d.modified = static_cast<uint64_t>(kServerModifiedMs);
  d.expires = 0;
  Poco::SharedPtr<CDownloadFile> file = new CDownloadFile();
  ASSERT_EQ(DT_SUCCESS, file->initialize(bucketId, token, folderUrl, d, group.get(), kMiB, 0));
  ASSERT_EQ(DT_SUCCESS, file->prepareForTransfer());
  ChannelList channels;
  file->getChannelsToTransfer(channels);
  // The limit is 1.5 MiB: range 1 fits below it, range 2 runs into it halfway and range 3 lies
  // wholly above. The file must therefore end with the local error, not with one of the
  // connection.
  runChannels(channels, 2);
  std::vector<Report> ends = group->ends();
  ASSERT_EQ(1u, ends.size());
  EXPECT_EQ(TMB::FILE_STATUS_ERRORED, ends[0].status);
  EXPECT_EQ(transfer_defs::FILE_ERROR_LOCAL_IO, ends[0].errorType);
  EXPECT_EQ(3u, channelRows().size());
  EXPECT_EQ(1u, fileRows());
  EXPECT_FALSE(exists(std::string(out) + "/limited.bin"));
}

TEST_F(DownloadFileTest, WriteFailureMidRangeEndsWithTheLocalFileErrorAndNoFinalFile) {
  addServerFile(pattern(3 * kMiB, 10));
  // A fixed id and name, so the child can know them without sharing the parent's counter.
  emu.addFile(bucketId, {"f-child", "limited.bin", serverContent, "", kServerModifiedMs});
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate the text it writes; the buffer was passed one byte short to leave
  // room for this.
  self[n] = '\0';
  const std::string output = dir.file("child.log");
  // env sets the variables for the child alone and then runs this same test binary, so the
  // parent's environment is not changed. The limit passed is 1572864 bytes. The filter picks the
  // one test, which also needs the flag for disabled tests.
  const int status = bv_test_support::runProcess(
      {"/usr/bin/env", "BV_DL_CHILD_LIMIT=" + std::to_string(kMiB + kMiB / 2),
       "BV_DL_CHILD_BASE=" + emu.baseUrl(), "BV_DL_CHILD_BUCKET=" + bucketId,
       "BV_DL_CHILD_FOLDER=" + folder, "BV_DL_CHILD_TOKEN=" + token, std::string(self),
       "--gtest_filter=DownloadFileTest.DISABLED_ChildWritesUnderAFileSizeLimit",
       "--gtest_also_run_disabled_tests"},
      output);
  EXPECT_EQ(0, status) << bv_test_support::readFile(output);
  // The exit status is 0 as well when the child's test is skipped or the filter matches nothing;
  // the count of one passed test rules both out.
  EXPECT_NE(std::string::npos, bv_test_support::readFile(output).find("[  PASSED  ] 1 test"))
      << bv_test_support::readFile(output);
  EXPECT_FALSE(exists(folder + "/limited.bin"));
  // A failed file keeps its temporary file, unlike a cancelled one.
  EXPECT_TRUE(exists(folder + "/limited.bin.dl"));
  // Shows that the child reached this emulator and failed while writing data, not before the first
  // request.
  EXPECT_FALSE(emu.requests("storage.get").empty());
}

}  // namespace
}  // namespace bv_transfers
