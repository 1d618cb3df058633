// One run of each engine with real channels against the service emulator:
// the groups and files are small doubles, the channels, sockets and bytes
// are real.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include "bv-emulator/ServiceEmulator.h"
#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bvt-core/string_convert.h"
#include "channels/CDownloadChannel.h"
#include "channels/CUploadChannel.h"
#include "channels/ChannelTestSupport.h"
#include "channels/IDownloadUrlSource.h"
#include "engine/CDownloadEngine.h"
#include "engine/CUploadEngine.h"
#include "engine/EngineTestSupport.h"

// Runs the upload engine and the download engine once each with real channels that talk to a local
// service emulator, and compares the bytes that arrive. Each test cuts a file into two adjoining
// ranges, gives each range its own channel, and hands the file to a registered group before
// filesAdded wakes the engine. The end is recognised by the group leaving the registry. The engine
// lives in an inner block, so it is gone before the test checks the data and drops the channels.
BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

using engine_test::ActiveEvents;
using engine_test::Journal;

std::string md5Hex(const std::string& bytes) {
  Poco::MD5Engine md5;
  md5.update(bytes);
  return Poco::DigestEngine::digestToHex(md5.digest());
}

// A file whose channels the test makes.
template <class Base, class Group>
class RealFileT : public Base {
 public:
  RealFileT(const std::string& uid, Group* group) : m_uid(uid), m_group(group) {}
  void add(const Poco::SharedPtr<ITransferChannel>& c) { m_channels.push_back(c); }
  void getUid(std::string& uid) override { uid = m_uid; }
  void getBucketUid(std::string& bucketUid) override { bucketUid = "bucket"; }
  // Has to equal the id the tests give their group, since the engine looks groups up by address
  // and id.
  int getGroupId() override { return 1; }
  // Appends and leaves what the list already holds. The file keeps its own references, so the
  // channels outlive their removal from the engine.
  void getChannelsToTransfer(engine_test::ChannelList& channels) override {
    channels.insert(channels.end(), m_channels.begin(), m_channels.end());
  }
  void getChannelVector(engine_test::ChannelList& channels) override {
    channels.insert(channels.end(), m_channels.begin(), m_channels.end());
  }
  Group* getParentGroup() override { return m_group; }
  // The channels go before the file: they ask it for its ids while they
  // log their end.
  void dropChannels() { m_channels.clear(); }

 protected:
  const std::string m_uid;
  // Not owned: the group holds its files, and a counted pointer back would keep both alive for
  // good.
  Group* m_group;
  engine_test::ChannelList m_channels;
};

typedef RealFileT<engine_test::UploadFileStubs, CUploadGroup> RealUploadFile;

// The download file's own URL source is replaced by a fixed URL.
class RealDownloadFile : public RealFileT<CDownloadFile, CDownloadGroup> {
 public:
  RealDownloadFile(const std::string& uid, CDownloadGroup* group, const std::string& url,
                   uint64_t size)
      : RealFileT(uid, group), m_url(url), m_size(size) {}
  // Ignores the flag and hands out the same URL on each call, so that URL has to stay valid for
  // the whole run.
  dt_error refreshDownloadUrl(std::string& url, bool) override {
    url = m_url;
    return DT_SUCCESS;
  }
  void setRedirectedFileUrl(const std::string&) override {}
  uint64_t getDownloadFileSize() override { return m_size; }

 private:
  const std::string m_url;
  const uint64_t m_size;
};

class RealDownloadGroup : public engine_test::FakeGroupT<CDownloadGroup, RealDownloadFile> {
 public:
  using FakeGroupT::FakeGroupT;
  void initFiles(std::vector<CDownloadManager::FileDownloadDetails>&) override {}
  Poco::SharedPtr<CDownloadFile> popFileForTransfer() override { return pop(); }
  void removeFileTransfered(CDownloadFile* file, const std::string& id) override {
    // The cast is valid because the test adopts RealDownloadFile objects and no other kind into
    // this group.
    handBack(static_cast<RealDownloadFile*>(file), id);
  }
  void onDownloadProgress(std::string&, long long, CTransferManagerBase::FileState&,
                          bool) override {}
};

class EngineEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { emu.start(); }

  bv_test_support::TempDir dir{"bv-engine-emu"};
  bv_emulator::ServiceEmulator emu;
  Journal journal;
};

TEST_F(EngineEmulatorTest, AnUploadEngineSendsAFileInPartsOverRealChannels) {
  // The sizes are 1048579 and 1048576 bytes, so the second part starts at an offset that is not a
  // multiple of 1 MiB.
  const uint64_t kPart1 = (1u << 20) + 3, kPart2 = 1u << 20;
  const std::string content = channel_test::patternBytes(kPart1 + kPart2, 11);
  const std::string bucketId =
      emu.addBucket({"b-eng-up", "tok", "INITIALIZED", 0, {{"f-up", "a.bin", "x", "", 0}}});
  const std::string path = dir.file("a.bin");
  bv_test_support::writeFile(path, content);
  std::wstring widePath;
  string_convert::StringToWstring(path, widePath);

  Json::Value req;
  req["token"] = "tok";
  req["size"] = Json::UInt64(kPart1 + kPart2);
  for (uint64_t size : {kPart1, kPart2}) {
    Json::Value p;
    // The size is read before the append, so the numbers run 1, 2; on the first round the list is
    // still null and counts as 0.
    p["number"] = req["parts"].size() + 1;
    p["size"] = Json::UInt64(size);
    req["parts"].append(p);
  }
  // Asks the emulator's model directly, without a socket; the reply carries the upload URL of each
  // part, which the channels below need.
  auto init = emu.model().initializeMultipart(bucketId, "f-up", req, false);
  ASSERT_EQ(200, init.status);

  engine_test::TestUploadRegistry registry;
  typedef engine_test::FakeUploadGroupT<RealUploadFile> Group;
  Poco::SharedPtr<Group> group = new Group(journal, 1);
  Poco::SharedPtr<RealUploadFile> file = new RealUploadFile("f-up", group.get());
  Poco::SharedPtr<ITransferBufferManager> buffers = channel_test::makeBuffers();
  const CUploadChannel::HttpHeaders headers = {{"Content-Type", "application/octet-stream"}};
  file->add(new CUploadChannel(init.body["partUploadDetails"][0]["url"].asString(), widePath, 0,
                               kPart1, headers, file.get(), 0, buffers, true));
  // Begins at kPart1, exactly where the first channel's range ends, so the two cover the file
  // without a gap or an overlap.
  file->add(new CUploadChannel(init.body["partUploadDetails"][1]["url"].asString(), widePath,
                               kPart1, kPart2, headers, file.get(), 1, buffers, true));
  group->adopt(file);
  // An upload group that is not marked stays registered after its last file, and the wait below
  // would run into its time limit.
  group->markQueue(false);
  registry.add(group);
  {
    // Two slots, so both parts may be under way together; 3 retries and no speed limit.
    CUploadEngine engine(registry, 2, 3, 0);
    // Declared after the engine and therefore destroyed before it, while there is still an event
    // to detach from.
    ActiveEvents events(engine);
    engine.init();
    engine.filesAdded();
    ASSERT_TRUE(journal.waitFor([&] { return !registry.isGroupInList(group.get()); },
                                std::chrono::seconds(60)))
        << "the marked group leaves once its file is done";
    EXPECT_FALSE(engine.hasActiveTransfers());
    // The group can leave the registry before the worker has raised the closing false. uninit
    // joins the worker, so the list of events is complete when it is read.
    engine.uninit();
    EXPECT_EQ((std::vector<bool>{true, false}), events.events());
  }
  const auto stored = emu.file(bucketId, "f-up");
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(2u, stored->parts.size());
  EXPECT_TRUE(stored->parts[0].uploaded);
  EXPECT_TRUE(stored->parts[1].uploaded);
  // Hashing each range on its own shows up swapped parts or a wrong offset, which a check of the
  // total size would miss.
  EXPECT_EQ(md5Hex(content.substr(0, kPart1)), stored->parts[0].receivedMd5);
  EXPECT_EQ(md5Hex(content.substr(kPart1)), stored->parts[1].receivedMd5);
  file->dropChannels();
}

TEST_F(EngineEmulatorTest, ADownloadEngineFetchesAFileInRangesOverRealChannels) {
  const uint64_t kSize = (3u << 20) + 17;
  const std::string content = channel_test::patternBytes(kSize, 5);
  const std::string bucketId =
      emu.addBucket({"b-eng-dl", "tok", "INITIALIZED", 0, {{"f-dl", "a.bin", content, "", 0}}});
  const std::string path = dir.file("a.bin.dl");
  // The file gets its full size first, because the second channel may write at its offset before
  // the first has filled the space in front of it.
  bv_test_support::writeFile(path, std::string(kSize, '\0'));
  std::wstring widePath;
  string_convert::StringToWstring(path, widePath);

  engine_test::TestDownloadRegistry registry;
  typedef RealDownloadGroup Group;
  Poco::SharedPtr<Group> group = new Group(journal, 1);
  Poco::SharedPtr<RealDownloadFile> file = new RealDownloadFile(
      "f-dl", group.get(), emu.signedDownloadUrl(bucketId, "f-dl", 3600 * 1000), kSize);
  Poco::SharedPtr<ITransferBufferManager> buffers = channel_test::makeBuffers();
  // kSize is 3145745, an odd number: the first range gets 1572872 bytes and the second the
  // remaining 1572873.
  const uint64_t kHalf = kSize / 2;
  file->add(new CDownloadChannel(widePath, 0, kHalf, file.get(), 0, buffers, true));
  file->add(new CDownloadChannel(widePath, kHalf, kSize - kHalf, file.get(), 1, buffers, true));
  group->adopt(file);
  // The group is not marked, unlike the upload one: a download group leaves as soon as it is
  // empty.
  registry.add(group);
  {
    CDownloadEngine engine(registry, 2, 3, 0);
    ActiveEvents events(engine);
    engine.init();
    engine.filesAdded();
    ASSERT_TRUE(journal.waitFor([&] { return !registry.isGroupInList(group.get()); },
                                std::chrono::seconds(60)))
        << "the empty group leaves once its file is done";
    engine.uninit();
    EXPECT_EQ((std::vector<bool>{true, false}), events.events());
  }
  // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two copies of 3
  // MB.
  EXPECT_TRUE(bv_test_support::readFile(path) == content) << "downloaded bytes differ";
  // One request per range: no retry took place and no range was fetched twice.
  EXPECT_EQ(2u, emu.requests("storage.get").size());
  file->dropChannels();
}

}  // namespace
}  // namespace bv_transfers
