#ifndef BV_TRANSFERS_FILES_UPLOAD_UPLOAD_FILE_TEST_SUPPORT_H_
#define BV_TRANSFERS_FILES_UPLOAD_UPLOAD_FILE_TEST_SUPPORT_H_

// For the upload file tests: an upload group of the tests' own, which hands
// its files to the real upload engine as the library's group does (the
// preparation under its mutex) and records every report it gets, a
// registry to put it in, and small helpers for local files.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/SharedPtr.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bv-transfers/CTransferManagerBase.h"
#include "bvt-core/string_convert.h"
#include "db/CChannelsDbInfo.h"
#include "db/CDatabase.h"
#include "db/CFilesDbInfo.h"
#include "engine/CUploadEngine.h"
#include "files/IUploadFile.h"
#include "files/upload/CUploadFileBase.h"
#include "files/upload/CUploadFileFactory.h"
#include "groups/CGroupManager.h"
#include "groups/CUploadGroup.h"

namespace bv_transfers {
namespace upload_test {

using std::chrono::milliseconds;
const milliseconds kWait(60000);

// Whether the file holds its buffer pool. The pool goes on a channel
// thread when the file's last transferring channel stops, with no report
// to wait for: waitForPool rechecks in short steps, bounded.
inline bool poolAllocated(IUploadFile& file) {
  CUploadFileBase* base = dynamic_cast<CUploadFileBase*>(&file);
  return base != nullptr && base->isPoolAllocatedForTesting();
}
inline bool waitForPool(IUploadFile& file, bool allocated, milliseconds timeout = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (poolAllocated(file) != allocated) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// One call of onUploadProgress.
struct Report {
  std::string uid;
  long long delta;
  CTransferManagerBase::FileState state;
  bool unrecoverable;
  std::thread::id thread;
};

class TestUploadGroup : public CUploadGroup {
 public:
  TestUploadGroup(int id, const std::string& bucket, const std::string& token)
      : CUploadGroup(params(id, bucket, token)), m_id(id), m_bucket(bucket), m_token(token) {}
  // The tests store the group's row themselves where they need it.
  static TransferGroupInitParams params(int id, const std::string& bucket,
                                        const std::string& token) {
    TransferGroupInitParams p;
    p.bucketId = bucket;
    p.bucketToken = token;
    p.groupId = id;
    p.newGroup = false;
    return p;
  }
  // Detaches the files it still holds, without its mutex (as a group must).
  ~TestUploadGroup() override {
    std::vector<Poco::SharedPtr<IUploadFile>> files;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      files.assign(m_pending.begin(), m_pending.end());
      files.insert(files.end(), m_handed.begin(), m_handed.end());
    }
    for (auto& f : files) f->uninitialize();
  }

  // A file restored under the uid of a detached one may report again.
  void add(Poco::SharedPtr<IUploadFile> file) {
    std::string uid;
    file->getUid(uid);
    std::lock_guard<std::mutex> lock(m_mtx);
    m_detached.erase(uid);
    m_pending.push_back(file);
  }

  // As the library's group: pending files are prepared here, with the
  // group's mutex held, and one whose preparation fails is skipped.
  Poco::SharedPtr<IUploadFile> popFileForUpload() override {
    std::unique_lock<std::mutex> lock(m_mtx);
    m_holder = std::this_thread::get_id();
    Poco::SharedPtr<IUploadFile> out;
    while (!m_pending.empty()) {
      Poco::SharedPtr<IUploadFile> file = m_pending.front();
      m_pending.pop_front();
      dt_error r = DT_SUCCESS;
      if (file->isPrepareForUploadRequired()) r = file->prepareForUpload();
      m_prepareResults.push_back(r);
      if (r != DT_SUCCESS) continue;
      m_handed.push_back(file);
      out = file;
      break;
    }
    m_holder = std::thread::id();
    m_cv.notify_all();
    return out;
  }

  // The file is detached after the mutex is let go.
  void removeFileUploaded(IUploadFile* file, const std::string& uid) override {
    Poco::SharedPtr<IUploadFile> found;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      for (auto it = m_handed.begin(); it != m_handed.end(); ++it) {
        if (it->get() == file) {
          found = *it;
          m_handed.erase(it);
          break;
        }
      }
      m_removed.push_back(uid);
    }
    if (!found.isNull()) detach(found);
    std::lock_guard<std::mutex> lock(m_mtx);
    m_cv.notify_all();
  }

  // Uninitialises the file; a report of it after that is a fault.
  void detach(Poco::SharedPtr<IUploadFile> file) {
    file->uninitialize();
    std::string uid;
    file->getUid(uid);
    std::lock_guard<std::mutex> lock(m_mtx);
    m_detached.insert(uid);
  }

  void onUploadProgress(std::string& fileId, long long bytesDelta,
                        CTransferManagerBase::FileState& fileState, bool unrecoverable) override {
    if (m_holder == std::this_thread::get_id()) {
      // The library's group would wait for its own mutex for ever.
      ADD_FAILURE() << "a file reported on the thread that holds the group's mutex";
      return;
    }
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_detached.count(fileId) != 0) ADD_FAILURE() << "report of a detached file " << fileId;
    fileState.groupId = m_id;
    fileState.bucketId = m_bucket;
    fileState.fileId = fileId;
    m_reports.push_back({fileId, bytesDelta, fileState, unrecoverable, std::this_thread::get_id()});
    m_cv.notify_all();
  }

  bool isQueueMarked() override { return false; }
  bool isEmpty() override {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_pending.empty() && m_handed.empty();
  }
  bool isCanceled() override { return false; }
  void markQueue(bool) override {}

  void pauseGroup() override {}
  void resumeGroup(bool) override {}
  void cancelGroup() override {}
  bool isPaused() override { return false; }
  bool isExpired() override { return false; }
  void loadInfoFromDb() override {}
  void setCallback(void*) override {}
  void getBucketId(std::string& id) override { id = m_bucket; }
  void getBucketToken(std::string& token) override { token = m_token; }
  int getId() override { return m_id; }
  void resumeGroupAsync(bool) override {}
  void setRetryCounter(unsigned, bool) override {}

  // Waits (bounded) until done() holds; done runs with the group's mutex.
  bool waitFor(const std::function<bool()>& done, milliseconds timeout = kWait) {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, timeout, done);
  }
  // Reports of uid whose status is not transferring: the ends.
  size_t endsLocked(const std::string& uid) const {
    size_t n = 0;
    for (const Report& r : m_reports)
      n += r.uid == uid && r.state.status != CTransferManagerBase::FILE_STATUS_TRANSFERRING ? 1 : 0;
    return n;
  }
  bool waitForEnd(const std::string& uid, size_t count = 1, milliseconds timeout = kWait) {
    return waitFor([&] { return endsLocked(uid) >= count; }, timeout);
  }
  bool waitForRemoval(const std::string& uid, milliseconds timeout = kWait) {
    return waitFor([&] {
      return std::find(m_removed.begin(), m_removed.end(), uid) != m_removed.end();
    }, timeout);
  }

  std::vector<Report> reports(const std::string& uid) {
    std::lock_guard<std::mutex> lock(m_mtx);
    return reportsLocked(uid);
  }
  // For waitFor's predicates, which run with the mutex held.
  std::vector<Report> reportsLocked(const std::string& uid) const {
    std::vector<Report> out;
    for (const Report& r : m_reports)
      if (r.uid == uid) out.push_back(r);
    return out;
  }
  std::vector<Report> ends(const std::string& uid) {
    std::vector<Report> out;
    for (const Report& r : reports(uid))
      if (r.state.status != CTransferManagerBase::FILE_STATUS_TRANSFERRING) out.push_back(r);
    return out;
  }
  long long deltaSum(const std::string& uid) {
    long long sum = 0;
    for (const Report& r : reports(uid)) sum += r.delta;
    return sum;
  }
  std::vector<dt_error> prepareResults() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_prepareResults;
  }
  std::vector<std::string> removed() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_removed;
  }

 private:
  const int m_id;
  const std::string m_bucket;
  const std::string m_token;
  std::mutex m_mtx;
  std::condition_variable m_cv;
  // The engine thread while it prepares files (written under m_mtx, read
  // by the reporting thread to tell its own thread apart).
  std::atomic<std::thread::id> m_holder{std::thread::id()};
  std::deque<Poco::SharedPtr<IUploadFile>> m_pending;
  std::list<Poco::SharedPtr<IUploadFile>> m_handed;
  std::vector<Report> m_reports;
  std::vector<dt_error> m_prepareResults;
  std::vector<std::string> m_removed;
  std::set<std::string> m_detached;
};

// A registry the test fills.
class TestRegistry : public CGroupManager {
 public:
  void add(const Poco::SharedPtr<ITransferGroup>& group) { appendGroup(group); }
};

inline std::wstring wide(const std::string& s) {
  std::wstring w;
  string_convert::StringToWstring(s, w);
  return w;
}

inline std::wstring fileUrlOf(const std::string& path) {
  Poco::URI uri;
  uri.setScheme("file");
  uri.setPath(path);
  return wide(uri.toString());
}

inline std::string md5Hex(const std::string& bytes) {
  Poco::MD5Engine md5;
  md5.update(bytes);
  return Poco::DigestEngine::digestToHex(md5.digest());
}

// Deterministic bytes, different per seed.
inline std::string patternBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

inline Json::Value parseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &v, &errors);
  return v;
}

// The stored channel rows of a file, by offset.
inline std::vector<CChannelsDbInfo::ChannelInfo> channelRows(const std::string& uid) {
  std::vector<CChannelsDbInfo::ChannelInfo> all, out;
  CDatabase::getInstance()->getChannelsInfo()->extractAll(all);
  for (const auto& r : all)
    if (r.fileUid == uid) out.push_back(r);
  std::sort(out.begin(), out.end(),
            [](const CChannelsDbInfo::ChannelInfo& a, const CChannelsDbInfo::ChannelInfo& b) {
              return a.localOffset < b.localOffset;
            });
  return out;
}

inline bool fileRow(const std::string& uid, CFilesDbInfo::FileInfo& out) {
  std::vector<CFilesDbInfo::FileInfo> all;
  CDatabase::getInstance()->getFilesInfo()->extractAll(all);
  for (const auto& f : all) {
    if (f.fileUid == uid) {
      out = f;
      return true;
    }
  }
  return false;
}

// The emulator, one bucket with a group of the test's own in a registry,
// and an upload engine started on demand. Every test gets a fresh bucket
// and group id, so the rows of one test never meet another's.
class UploadFileFixture : public ::testing::Test {
 protected:
  static const uint64_t kPartSize = 256 * 1024;

  void SetUp() override {
    static int counter = 0;
    ++counter;
    emu.start();
    CBvTransfersGlobalConfig::getInstance()->setRestEndPointUrl(emu.baseUrl());
    name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(counter);
    for (char& c : name)
      if (!isalnum(static_cast<unsigned char>(c))) c = '-';
    token = "tok-" + name;
    bucketId = emu.addBucket({"b-" + name, token, "INITIALIZED", 0, {}});
    groupId = 5000 + counter;
    group = new TestUploadGroup(groupId, bucketId, token);
    registry.add(group);
    authToken = emu.model().issueAuthToken(3600 * 1000);
  }
  void TearDown() override { engine.reset(); }

  std::string writeLocal(const std::string& fileName, const std::string& bytes) {
    const std::string path = dir.file(fileName);
    bv_test_support::writeFile(path, bytes);
    return path;
  }
  // A file the service knows (a multi-part upload initialises it).
  CUploadManager::FileDesc multiDesc(const std::string& path) {
    CUploadManager::FileDesc desc;
    desc.uid = emu.addFile(bucketId,
                           {"m-" + name + "-" + std::to_string(++m_files), "m-" + name, "", "", 0});
    desc.fileUrl = fileUrlOf(path);
    return desc;
  }
  // A file added with its single-part upload URL and headers.
  CUploadManager::FileDesc singleDesc(const std::string& path, uint64_t size) {
    Json::Value req;
    req["token"] = token;
    Json::Value f;
    f["name"] = "s-" + name;
    f["size"] = Json::UInt64(size);
    req["files"].append(f);
    const auto a = emu.model().addFiles(authToken, bucketId, req);
    EXPECT_EQ(200, a.status);
    const Json::Value& entry = a.body["files"][0];
    CUploadManager::FileDesc desc;
    desc.uid = entry["file"]["id"].asString();
    // Every emulator counts its ids from 1: rows an earlier test left for
    // the same id are not this file's.
    CDatabase::getInstance()->getChannelsInfo()->remove(desc.uid);
    CDatabase::getInstance()->getFilesInfo()->remove(desc.uid);
    desc.fileUrl = fileUrlOf(path);
    desc.uploadUrl = entry["uploadDetails"]["put"]["url"].asString();
    const Json::Value& headers = entry["uploadDetails"]["put"]["headers"];
    for (const auto& key : headers.getMemberNames())
      desc.headers.emplace_back(key, headers[key].asString());
    return desc;
  }
  Poco::SharedPtr<IUploadFile> newFile(const CUploadManager::FileDesc& desc, uint64_t size,
                                       uint64_t partSize = kPartSize) {
    return Poco::SharedPtr<IUploadFile>(
        CUploadFileFactory::create(desc, group.get(), partSize, size));
  }
  void startEngine(unsigned concurrency = 2, unsigned retries = 3, uint64_t speed = 0) {
    engine.reset(new CUploadEngine(registry, concurrency, retries, speed));
    engine->init();
  }
  void run(const Poco::SharedPtr<IUploadFile>& file) {
    group->add(file);
    engine->filesAdded();
  }
  // What the service holds for the file once its upload completed.
  std::string uploadedContent(const std::string& uid) {
    auto f = emu.file(bucketId, uid);
    return f ? bv_test_support::readFile(f->contentPath) : std::string();
  }

  bv_test_support::TempDir dir{"bv-upload-file"};
  bv_emulator::ServiceEmulator emu;
  TestRegistry registry;
  Poco::SharedPtr<TestUploadGroup> group;
  std::unique_ptr<CUploadEngine> engine;
  std::string name, token, bucketId, authToken;
  int groupId = 0;
  int m_files = 0;
};

}  // namespace upload_test
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_FILES_UPLOAD_UPLOAD_FILE_TEST_SUPPORT_H_
