/*
 * Drives multi-part upload files against an emulated service and the database, then checks what
 * was requested, stored and reported. Some tests run a file to its end through the engine, others
 * stop after prepareForUpload and inspect channels and rows. A restart is imitated by letting the
 * first file object go and building a second one from the rows that the dump analyzer loads. The
 * emulator's request log is cleared between phases or cases, so the call counts belong to the step
 * being checked.
 */
#include "files/upload/CUploadFileMultiPart.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-transfers/CSingleton.h"
#include "channels/ChannelTestSupport.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "db/CGroupsDbInfo.h"
#include "files/upload/CUploadFileSinglePart.h"
#include "files/upload/UploadFileTestSupport.h"

namespace bv_transfers {
namespace {

using bv_emulator::FaultScript;
using upload_test::channelRows;
using upload_test::fileRow;
using upload_test::kWait;
using upload_test::md5Hex;
using upload_test::parseJson;
using upload_test::patternBytes;

class MultiPartUploadTest : public upload_test::UploadFileFixture {};

// A part's offset must come from its number and not from its place in the answer. If it followed
// the place, the reversed list would give part 4 the first bytes of the file and the MD5
// comparison per part would fail.
TEST_F(MultiPartUploadTest, PartsLandAtTheirNumbersWhateverOrderTheServiceListsThem) {
  // Four parts, the last one short; the service lists them backwards.
  const std::string content = patternBytes(3 * kPartSize + 1000, 1);
  const std::string path = writeLocal("rev.bin", content);
  const CUploadManager::FileDesc desc = multiDesc(path);
  emu.addFault(FaultScript::reverseParts());
  Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
  ASSERT_NE(nullptr, dynamic_cast<CUploadFileMultiPart*>(file.get()));
  startEngine(2);
  run(file);
  ASSERT_TRUE(group->waitForEnd(desc.uid));
  // The end report and the removal are separate events; the checks below start only after both.
  ASSERT_TRUE(group->waitForRemoval(desc.uid));

  const auto ends = group->ends(desc.uid);
  ASSERT_EQ(1u, ends.size());
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, ends[0].state.status);
  EXPECT_EQ(content.size(), ends[0].state.bytesTransferred);
  EXPECT_FLOAT_EQ(100.0f, ends[0].state.percentTransferred);

  auto info = emu.file(bucketId, desc.uid);
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(4u, info->parts.size());
  for (const auto& part : info->parts) {
    SCOPED_TRACE(part.number);
    EXPECT_TRUE(part.uploaded);
    // Part numbers start at 1, so part 4 begins at 3 * kPartSize and holds the last 1000 bytes.
    EXPECT_EQ(md5Hex(content.substr((part.number - 1) * kPartSize, part.size)), part.receivedMd5);
  }
  EXPECT_EQ("COMPLETED", info->uploadState);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary contents in full on a
  // mismatch.
  EXPECT_TRUE(content == uploadedContent(desc.uid)) << "the joined parts differ from the file";
  EXPECT_EQ(4u, emu.requests("storage.put").size());
  const auto completes = emu.requests("multipart.complete");
  ASSERT_EQ(1u, completes.size());
  const Json::Value body = parseJson(completes[0].body);
  // The count sent is the number of completed channels, so 4 also shows that the completion waited
  // for the last part.
  EXPECT_EQ(4u, body["numberOfParts"].asUInt());
  EXPECT_EQ(info->uploadId, body["uploadId"].asString());

  CFilesDbInfo::FileInfo row;
  ASSERT_TRUE(fileRow(desc.uid, row));
  EXPECT_TRUE(row.completed);
  EXPECT_EQ(info->uploadId, row.uploadId);
}

// Checks the factory's choice of kind together with the division done in initialize. Preparation
// is enough for this: the sizes are read from the channels, the rows and the request, and the
// engine is not started.
TEST_F(MultiPartUploadTest, PartCountRules) {
  struct Case {
    const char* name;
    uint64_t partSize;
    uint64_t fileSize;
    bool multi;
    uint32_t parts;
    uint64_t dividedPartSize;
  };
  // 8193 / 4096 is 2 with a remainder, so three parts of 4096, 4096 and 1 bytes. In the last case
  // 1024001 / 1024 would need 1001 parts, one above the cap, so the part size is recomputed as
  // 1024001 / 1000 rounded up, 1025. That gives 999 parts of 1025 bytes and a last one of 26.
  const std::vector<Case> cases = {
      {"exactly the part size", 4096, 4096, false, 1, 4096},
      {"one byte more", 4096, 4097, true, 2, 4096},
      {"twice the part size and one byte", 4096, 8193, true, 3, 4096},
      {"more than 1000 part sizes", 1024, 1000 * 1024 + 1, true, 1000, 1025},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu.clearRequests();
    ++n;
    const std::string path = writeLocal("count" + std::to_string(n), patternBytes(c.fileSize, n));
    const CUploadManager::FileDesc desc =
        c.multi ? multiDesc(path) : singleDesc(path, c.fileSize);
    Poco::SharedPtr<IUploadFile> file = newFile(desc, c.fileSize, c.partSize);
    ASSERT_FALSE(file.isNull());
    EXPECT_EQ(c.multi, dynamic_cast<CUploadFileMultiPart*>(file.get()) != nullptr);
    EXPECT_EQ(!c.multi, dynamic_cast<CUploadFileSinglePart*>(file.get()) != nullptr);
    ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());

    std::list<Poco::SharedPtr<ITransferChannel>> channels;
    file->getChannelVector(channels);
    EXPECT_EQ(c.parts, channels.size());
    const auto rows = channelRows(desc.uid);
    ASSERT_EQ(c.parts, rows.size());
    uint64_t sum = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Relies on channelRows listing the rows in part order, so that index i stands for part i +
      // 1.
      EXPECT_EQ(i * c.dividedPartSize, rows[i].localOffset);
      // Full parts come first and the last row takes what is left, which may be a whole part, as
      // with 4096 bytes in one part.
      const uint64_t expected =
          i + 1 < rows.size() ? c.dividedPartSize : c.fileSize - i * c.dividedPartSize;
      EXPECT_EQ(expected, rows[i].bytesToUpload) << "part " << i + 1;
      sum += rows[i].bytesToUpload;
    }
    EXPECT_EQ(c.fileSize, sum);
    const auto inits = emu.requests("multipart.initialize");
    // Only a multi-part file asks the service for URLs; a single-part file already carries its own
    // in the descriptor.
    if (c.multi) {
      ASSERT_EQ(1u, inits.size());
      const Json::Value body = parseJson(inits[0].body);
      EXPECT_EQ(c.fileSize, body["size"].asUInt64());
      ASSERT_EQ(c.parts, body["parts"].size());
      EXPECT_EQ(c.parts, body["parts"][c.parts - 1]["number"].asUInt());
      EXPECT_TRUE(body["parts"][0]["md5Digest"].isNull()) << "no digests are computed";
      EXPECT_EQ(c.dividedPartSize,
                dynamic_cast<CUploadFileMultiPart*>(file.get())->partSize());
    } else {
      EXPECT_TRUE(inits.empty());
    }
    file->uninitialize();
  }
}

// A call that fails is sent once more, so one fault is survived and two are not. After a failure
// there must be no channels, no channel rows and no upload id, or a later restore would find a
// half-made upload.
TEST_F(MultiPartUploadTest, InitializeIsTriedTwiceAndAFailureLeavesNothing) {
  // Well-formed JSON made too long by 5242880 filler bytes. Its id is not empty and its part list
  // is, so if it were accepted the part count check would send an abort; the zero aborts expected
  // below show that it is turned down earlier.
  const std::string longBody =
      "{\"file\":{\"id\":\"x\"},\"uploadId\":\"u-long\",\"pad\":\"" + std::string(5 << 20, 'p') +
      "\",\"partUploadDetails\":[]}";
  // Armed for two calls, so that the second try meets the same answer as the first.
  FaultScript tooLong = FaultScript::statusCode("multipart.initialize", 200, 2);
  tooLong.body = longBody;
  FaultScript partMissing = FaultScript::statusCode("multipart.initialize", 200, 2);
  struct Case {
    const char* name;
    FaultScript fault;
    bool missingPart;  // fill in the body of partMissing for this file
    dt_error expected;
    size_t initializeCalls;
    size_t abortCalls;
  };
  const std::vector<Case> cases = {
      {"refused once", FaultScript::statusCode("multipart.initialize", 500, 1), false, DT_SUCCESS,
       2, 0},
      {"refused twice", FaultScript::statusCode("multipart.initialize", 500, 2), false,
       DT_REQUEST_REFUSED, 2, 0},
      {"dropped once", FaultScript::drop("multipart.initialize", 1), false, DT_SUCCESS, 2, 0},
      {"dropped twice", FaultScript::drop("multipart.initialize", 2), false, DT_REQUEST_REFUSED,
       2, 0},
      {"answer too long twice", tooLong, false, DT_REQUEST_REFUSED, 2, 0},
      // The service opened an upload: it is aborted, not left behind.
      {"answer without the last part", partMissing, true, DT_REQUEST_REFUSED, 1, 1},
  };
  int n = 0;
  // Copied by value because the body of the last case is filled in below.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    emu.clearRequests();
    emu.clearFaults();
    const std::string content = patternBytes(2 * kPartSize + 10, ++n);
    const CUploadManager::FileDesc desc =
        multiDesc(writeLocal("init" + std::to_string(n), content));
    // The body names the file's uid, which exists only once the descriptor is made. It lists two
    // parts where 2 * kPartSize + 10 bytes need three. The answer itself is readable, so the call
    // is not repeated; the count check refuses it.
    if (c.missingPart)
      c.fault.body = "{\"file\":{\"id\":\"" + desc.uid +
                     "\"},\"uploadId\":\"u-short\",\"partUploadDetails\":[{\"number\":1,"
                     "\"url\":\"http://127.0.0.1:1/p\",\"expires\":1,\"headers\":{}},{\"number\":"
                     "2,\"url\":\"http://127.0.0.1:1/p\",\"expires\":1,\"headers\":{}}]}";
    emu.addFault(c.fault);
    Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
    EXPECT_EQ(c.expected, file->prepareForUpload());
    EXPECT_EQ(c.initializeCalls, emu.requests("multipart.initialize").size());
    const auto aborts = emu.requests("multipart.abort");
    // This abort is sent without a retry, hence one call at most for each case.
    ASSERT_EQ(c.abortCalls, aborts.size());
    if (!aborts.empty()) {
      // The id comes straight from the answer, since the refusal happens before the file stores
      // any upload id.
      EXPECT_EQ("u-short", parseJson(aborts[0].body)["uploadId"].asString());
    }
    EXPECT_EQ(c.expected == DT_SUCCESS, upload_test::poolAllocated(*file))
        << "a failed preparation keeps no pool";
    std::list<Poco::SharedPtr<ITransferChannel>> channels;
    file->getChannelVector(channels);
    CFilesDbInfo::FileInfo row;
    ASSERT_TRUE(fileRow(desc.uid, row));
    if (c.expected == DT_SUCCESS) {
      EXPECT_EQ(3u, channels.size());
      EXPECT_EQ(emu.file(bucketId, desc.uid)->uploadId, row.uploadId);
    } else {
      EXPECT_TRUE(channels.empty());
      EXPECT_TRUE(channelRows(desc.uid).empty());
      EXPECT_EQ("", row.uploadId);
      EXPECT_TRUE(file->isPrepareForUploadRequired()) << "a later resume initialises again";
    }
    file->uninitialize();
  }
}

// Parts finished before the restart must count as done and not be sent again, and the rest must go
// to the URLs stored in their rows, because a second initialise would open another upload.
TEST_F(MultiPartUploadTest, RestoredFilePutsOnlyItsUnfinishedPartsWithoutASecondInitialize) {
  const std::string content = patternBytes(3 * kPartSize + 333, 7);
  const std::string path = writeLocal("restore.bin", content);
  const CUploadManager::FileDesc desc = multiDesc(path);
  CGroupsDbInfo::GroupInfo groupRow;
  groupRow.bucketUid = bucketId;
  groupRow.bucketToken = token;
  groupRow.bucketType = "message";
  groupRow.groupId = groupId;
  CDatabase::getInstance()->getGroupsInfo()->insert(groupRow);

  // Before the restart: the first two parts go up, then the file goes.
  {
    Poco::SharedPtr<IUploadFile> first = newFile(desc, content.size());
    ASSERT_EQ(DT_SUCCESS, first->prepareForUpload());
    std::list<Poco::SharedPtr<ITransferChannel>> channels;
    first->getChannelVector(channels);
    ASSERT_EQ(4u, channels.size());
    std::vector<Poco::SharedPtr<ITransferChannel>> started;
    std::vector<std::unique_ptr<channel_test::EventRecorder>> events;
    for (auto& c : channels) {
      // Starts the parts at offsets 0 and kPartSize only; parts 3 and 4 keep their rows but are
      // never started here.
      if (c->getOffset() >= 2 * kPartSize) continue;
      c->setMaxRetries(3);
      // The recorder is attached before start, so that a quick completion cannot be missed.
      events.emplace_back(new channel_test::EventRecorder(*c));
      ASSERT_EQ(0, c->start());
      started.push_back(c);
    }
    for (auto& e : events) ASSERT_TRUE(e->waitForState(ITransferChannel::kCompleted, kWait));
    // Stopped before the recorders are destroyed, as each recorder was built on its channel.
    for (auto& c : started) c->stop();
    events.clear();
    size_t completedRows = 0;
    for (const auto& r : channelRows(desc.uid))
      completedRows += r.state == ITransferChannel::kCompleted ? 1 : 0;
    EXPECT_EQ(2u, completedRows);
    group->detach(first);
  }
  EXPECT_TRUE(group->ends(desc.uid).empty()) << "two parts of four do not end the file";
  const auto before = emu.file(bucketId, desc.uid);
  ASSERT_TRUE(before.has_value());
  const std::string uploadId = before->uploadId;
  std::vector<std::string> storedUrls;
  // Kept in part order: storedUrls[2] is the URL of part 3, which the target check below depends
  // on.
  for (const auto& r : channelRows(desc.uid)) storedUrls.push_back(r.url);
  emu.clearRequests();

  // After the restart: rebuilt from the rows.
  CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
  analyzer->loadUploadData();
  std::vector<CFilesDbInfo::FileInfo> files;
  analyzer->getFilesForUploadGroup(groupId, files);
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(uploadId, files[0].uploadId);
  std::vector<CChannelsDbInfo::ChannelInfo> stored;
  analyzer->getChannelsForUploadFile(desc.uid, stored);
  ASSERT_EQ(4u, stored.size());
  // Four rows select the multi-part kind. The part size given by the factory does not matter here,
  // since offsets and sizes come from the rows.
  Poco::SharedPtr<IUploadFile> restored(
      CUploadFileFactory::create(desc, group.get(), static_cast<unsigned>(stored.size())));
  ASSERT_NE(nullptr, dynamic_cast<CUploadFileMultiPart*>(restored.get()));
  // Called while the analyzer still holds the loaded data; unloading comes after it.
  restored->initFromDb(files[0].uploadId, false, files[0].completed);
  analyzer->unloadUploadData();
  CTransferManagerBase::FileState state;
  restored->getFileState(state);
  // The two finished parts count as transferred before the engine has started, and the total
  // already covers all four.
  EXPECT_EQ(2 * kPartSize, state.bytesTransferred);
  EXPECT_EQ(content.size(), state.bytesTotal);
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_TRANSFERRING, state.status);

  startEngine(2);
  run(restored);
  ASSERT_TRUE(group->waitForEnd(desc.uid));
  const auto ends = group->ends(desc.uid);
  ASSERT_EQ(1u, ends.size());
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, ends[0].state.status);
  EXPECT_EQ(content.size(), ends[0].state.bytesTransferred);

  EXPECT_TRUE(emu.requests("multipart.initialize").empty());
  const auto puts = emu.requests("storage.put");
  ASSERT_EQ(2u, puts.size());
  // A set, because the two remaining parts may arrive in either order.
  std::set<std::string> targets;
  for (const auto& p : puts) {
    targets.insert(p.target);
    EXPECT_EQ("application/octet-stream", p.header("Content-Type")) << "the stored headers";
  }
  for (size_t i = 2; i < 4; ++i) {
    // Only path and query are compared, the form in which the request target is recorded.
    const std::string target = Poco::URI(storedUrls[i]).getPathAndQuery();
    EXPECT_EQ(1u, targets.count(target)) << "part " << i + 1 << " goes to its stored URL "
                                          << target << " not " << *targets.begin();
  }
  const auto completes = emu.requests("multipart.complete");
  ASSERT_EQ(1u, completes.size());
  // All four parts are reported, including the two that were sent before the restart.
  EXPECT_EQ(4u, parseJson(completes[0].body)["numberOfParts"].asUInt());
  EXPECT_TRUE(content == uploadedContent(desc.uid));
}

// The stored rows describe byte ranges of the file as it was first divided, so a source of another
// size must be refused. One byte less or more is enough; the same size is accepted.
TEST_F(MultiPartUploadTest, RestoredFileWhoseSourceChangedFailsItsPreparation) {
  const std::string content = patternBytes(2 * kPartSize + 1, 9);
  const std::string path = writeLocal("changed.bin", content);
  const CUploadManager::FileDesc desc = multiDesc(path);
  CGroupsDbInfo::GroupInfo groupRow;
  groupRow.bucketUid = bucketId;
  groupRow.bucketToken = token;
  groupRow.groupId = groupId;
  CDatabase::getInstance()->getGroupsInfo()->insert(groupRow);
  {
    Poco::SharedPtr<IUploadFile> first = newFile(desc, content.size());
    ASSERT_EQ(DT_SUCCESS, first->prepareForUpload());
    // Let go without sending anything, so the three rows stay unfinished and serve each case
    // below.
    group->detach(first);
  }
  struct Case {
    const char* name;
    std::string bytes;
    dt_error expected;
  };
  const std::vector<Case> cases = {
      {"shrank", content.substr(0, content.size() - 1), DT_FILE_SIZE_MISMATCH},
      {"grew", content + "x", DT_FILE_SIZE_MISMATCH},
      {"same size", content, DT_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten before the file is rebuilt, so the preparation meets the changed size.
    bv_test_support::writeFile(path, c.bytes);
    CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
    analyzer->loadUploadData();
    std::vector<CChannelsDbInfo::ChannelInfo> stored;
    analyzer->getChannelsForUploadFile(desc.uid, stored);
    ASSERT_EQ(3u, stored.size());
    Poco::SharedPtr<IUploadFile> restored(CUploadFileFactory::create(desc, group.get(), 3u));
    // The case ends with the preparation and no part is sent, so this id need not match the stored
    // one.
    std::string uploadId = "u";
    restored->initFromDb(uploadId, false, false);
    analyzer->unloadUploadData();
    EXPECT_EQ(c.expected, restored->prepareForUpload());
    // A refused preparation leaves the file still asking for one, while a successful one clears
    // the need.
    EXPECT_EQ(c.expected == DT_SUCCESS, !restored->isPrepareForUploadRequired());
    group->detach(restored);
  }
  // Looked up once after the loop, as the text may come from either of the two mismatching cases.
  EXPECT_NE(std::string::npos, bv_test_support::LibraryTestEnvironment::logText().find(
                                   "Size of the file has changed since the first time"));
}

}  // namespace
}  // namespace bv_transfers
