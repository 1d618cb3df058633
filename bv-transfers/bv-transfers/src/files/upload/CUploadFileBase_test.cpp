/*
 * These tests drive upload files against an emulated service and check preparation, sending,
 * completion, start-over and restoration from the database rows. A file is either run by an engine
 * or prepared by hand, with its channels started by the test, so that nothing but the file itself
 * controls them. The outcome is read in three places: the ends and reports that the group records
 * for the file's uid, the requests and files held by the emulator, and the stored file and channel
 * rows. Ends add up over one uid, also across a restore, so a wait for a later end passes a higher
 * number. Faults with a count are used up by the requests they hit, which decides the attempt that
 * succeeds.
 */
#include "files/upload/CUploadFileBase.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Base64Encoder.h>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-transfers/CSingleton.h"
#include "channels/ChannelTestSupport.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "db/CGroupsDbInfo.h"
#include "files/upload/CUploadFileMultiPart.h"
#include "files/upload/CUploadFileSinglePart.h"
#include "files/upload/UploadFileTestSupport.h"

BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

namespace bv_transfers {
namespace {

using bv_emulator::FaultScript;
using bv_test_support::LibraryTestEnvironment;
using upload_test::channelRows;
using upload_test::kWait;
using upload_test::parseJson;
using upload_test::patternBytes;
using upload_test::poolAllocated;
using upload_test::waitForPool;
using ChannelList = std::list<Poco::SharedPtr<ITransferChannel>>;

// Adds the helpers for reading the log, sending by hand and restoring. A mark for logSince is the
// log's size taken before the step under test, so text from earlier cases cannot satisfy or spoil
// a check.
class UploadFileBaseTest : public upload_test::UploadFileFixture {
 protected:
  // The log written since mark.
  static std::string logSince(size_t mark) {
    // The comparison keeps substr in range: a mark beyond the end would throw, and one at the end
    // means that nothing was logged since.
    const std::string text = LibraryTestEnvironment::logText();
    return mark < text.size() ? text.substr(mark) : std::string();
  }
  // The tests that rebuild a file from its rows store this row first, with the bucket, token and
  // group id of the fixture.
  void storeGroupRow() {
    CGroupsDbInfo::GroupInfo row;
    row.bucketUid = bucketId;
    row.bucketToken = token;
    row.groupId = groupId;
    CDatabase::getInstance()->getGroupsInfo()->insert(row);
  }
  // Starts the channels the file hands out (every channel when all), waits
  // for the file's end number n and stops them; sent (when given) keeps them.
  void sendChannels(IUploadFile& file, const std::string& uid, size_t n, bool all = false,
                    ChannelList* sent = nullptr) {
    // The assertions here return from this helper only, not from the test. A caller that must not
    // go on after a failure wraps the call in ASSERT_NO_FATAL_FAILURE.
    ChannelList channels;
    if (all)
      file.getChannelVector(channels);
    else
      file.getChannelsToTransfer(channels);
    // An empty list would start nothing, and the wait below could then only time out.
    ASSERT_FALSE(channels.empty());
    for (auto& ch : channels) {
      ch->setMaxRetries(3);
      ASSERT_EQ(0, ch->start());
    }
    // The number counts all ends of the uid since the test began, so a second sending of the same
    // file waits for 2, not for 1.
    ASSERT_TRUE(group->waitForEnd(uid, n));
    for (auto& ch : channels) ch->stop();
    // Copies the shared pointers, which keeps the channels alive after the file has moved on to
    // other ones. A failed assertion above leaves the caller's list untouched.
    if (sent != nullptr) *sent = channels;
  }
  // The file rebuilt from its rows, as after a restart.
  Poco::SharedPtr<IUploadFile> restore(const CUploadManager::FileDesc& desc) {
    // The rows are loaded anew on each call, so a second restore in one test sees what the first
    // restored file has written since.
    CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
    analyzer->loadUploadData();
    std::vector<CFilesDbInfo::FileInfo> files;
    analyzer->getFilesForUploadGroup(groupId, files);
    std::vector<CChannelsDbInfo::ChannelInfo> channels;
    analyzer->getChannelsForUploadFile(desc.uid, channels);
    // The number of stored channel rows goes to the factory, so the rows must be read before the
    // file is created.
    Poco::SharedPtr<IUploadFile> file(
        CUploadFileFactory::create(desc, group.get(), static_cast<unsigned>(channels.size())));
    // The rows cover the whole group, so the file's own is picked by uid. It brings back the
    // upload id and the completed flag; without a matching row the file stays as the factory made
    // it.
    for (auto& f : files)
      if (f.fileUid == desc.uid) file->initFromDb(f.uploadId, false, f.completed);
    analyzer->unloadUploadData();
    return file;
  }
};

// The size given when the file was queued is compared with the size on disk during preparation,
// and any difference counts, in either direction: 1000 bytes growing to 1004 or shrinking to 999,
// or a single byte added to a multi-part file.
TEST_F(UploadFileBaseTest, SourceThatChangedSinceQueueingIsNotSent) {
  struct Case {
    const char* name;
    bool multi;
    std::string appended;
    bool shrink;
  };
  const std::vector<Case> cases = {
      {"single part grew", false, "more", false},
      {"multi-part grew", true, "x", false},
      {"single part shrank", false, "", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu.clearRequests();
    const std::string content = patternBytes(c.multi ? 2 * kPartSize + 5 : 1000, ++n);
    const std::string path = writeLocal("grew" + std::to_string(n), content);
    const CUploadManager::FileDesc desc =
        c.multi ? multiDesc(path) : singleDesc(path, content.size());
    // The file is created with the old size before the source is rewritten; in the other order
    // both sizes would agree and nothing would be detected.
    Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
    bv_test_support::writeFile(path, c.shrink ? content.substr(1) : content + c.appended);
    const size_t mark = LibraryTestEnvironment::logText().size();
    EXPECT_EQ(DT_FILE_SIZE_MISMATCH, file->prepareForUpload());
    EXPECT_NE(std::string::npos,
              logSince(mark).find("Upload File: Size of the file has changed since the first time "
                                  "it has been added to the group!"));
    ChannelList channels;
    file->getChannelVector(channels);
    // No channel and no initialize request: the mismatch is found before the service is asked to
    // open an upload.
    EXPECT_TRUE(channels.empty());
    EXPECT_TRUE(emu.requests("multipart.initialize").empty());
    group->detach(file);
  }
}

// The path is never written, so preparation cannot read the source. It must answer with the local
// file code rather than the size mismatch code, and before any upload is opened at the service.
TEST_F(UploadFileBaseTest, UnreadableSourceFailsWithTheLocalFileCode) {
  const CUploadManager::FileDesc desc = multiDesc(dir.file("never-written.bin"));
  Poco::SharedPtr<IUploadFile> file = newFile(desc, 0xFFFFFFFFull);
  ASSERT_NE(nullptr, dynamic_cast<CUploadFileMultiPart*>(file.get()));
  EXPECT_EQ(DT_LOCAL_FILE_ERROR, file->prepareForUpload());
  EXPECT_TRUE(emu.requests("multipart.initialize").empty());
  group->detach(file);
}

// One channel sends three parts at a limited rate while the source disappears. Both ways of losing
// it must end the file once with the local error, but they keep different byte counts.
TEST_F(UploadFileBaseTest, LocalFailuresWhileSendingReachTheFileAsLocalFileErrors) {
  struct Case {
    const char* name;
    bool truncate;  // else deleted
    // The bytes that still count at the end. Only whole parts are kept: the deleted file finishes
    // its first part and keeps kPartSize, the truncated one finishes none and keeps 0.
    uint64_t keptBytes;
  };
  // Deleted: the part being read still reads the unlinked file; the next
  // part cannot open it. Truncated: the part being read runs dry.
  const std::vector<Case> cases = {{"deleted", false, kPartSize}, {"truncated", true, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = patternBytes(3 * kPartSize, ++n);
    const std::string path = writeLocal("gone" + std::to_string(n), content);
    const CUploadManager::FileDesc desc = multiDesc(path);
    Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
    startEngine(1, 3, kPartSize / 2);  // two seconds per part
    run(file);
    // Waits for the first bytes to move, so that the source vanishes while part one is being sent.
    // Earlier, the failure could come from preparation; much later, a second part could already be
    // complete.
    ASSERT_TRUE(group->waitFor([&] {
      for (const auto& r : group->reportsLocked(desc.uid))
        if (r.delta > 0) return true;
      return false;
    }));
    if (c.truncate)
      ASSERT_EQ(0, ::truncate(path.c_str(), 0));
    else
      ASSERT_EQ(0, ::unlink(path.c_str()));
    ASSERT_TRUE(group->waitForEnd(desc.uid));
    engine.reset();
    const auto ends = group->ends(desc.uid);
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(CTransferManagerBase::FILE_STATUS_ERRORED, ends[0].state.status);
    EXPECT_EQ(transfer_defs::FILE_ERROR_LOCAL_IO, ends[0].state.errorType);
    // In the truncated case progress above zero was reported before, as the wait shows, yet 0 is
    // expected here: bytes of a part that failed no longer count.
    EXPECT_EQ(c.keptBytes, ends[0].state.bytesTransferred);
    // Releasing the buffers goes together with requiring a new preparation, since a resumed file
    // would otherwise send without a pool.
    EXPECT_TRUE(waitForPool(*file, false)) << "the pool went with the failure";
    EXPECT_TRUE(file->isPrepareForUploadRequired());
    group->detach(file);
  }
}

// The buffer pool is shared by the file's channels, so it may only go once none of them reads from
// it. The failed part must therefore make the file pause its siblings first, and the test looks
// for the log lines that a channel would leave when asking a released pool for a buffer.
TEST_F(UploadFileBaseTest, FailedPartPausesTheOthersSoThatNoneSpinsOnTheReleasedPool) {
  // Parts larger than the socket buffers, read slowly: the other channels
  // are still sending when the refused one fails.
  const uint64_t part = 8 << 20;
  // Three parts of 8388608 bytes each, one channel per part.
  const std::string content = patternBytes(3 * part, 3);
  const CUploadManager::FileDesc desc = multiDesc(writeLocal("spin.bin", content));
  Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size(), part);
  ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());
  ASSERT_TRUE(poolAllocated(*file));
  // Refuses part two on every attempt, so that its retry cannot rescue it. The match on the
  // request's URL leaves the other parts alone.
  FaultScript refused = FaultScript::noContinue("storage.put", FaultScript::kAlways);
  refused.match = "/2?";
  emu.addFault(refused);
  emu.addFault(FaultScript::slowRead("storage.put", 256 * 1024, FaultScript::kAlways));

  // No engine: nobody but the file stops the other channels.
  ChannelList channels;
  file->getChannelVector(channels);
  ASSERT_EQ(3u, channels.size());
  std::vector<std::unique_ptr<channel_test::EventRecorder>> others;
  const size_t mark = LibraryTestEnvironment::logText().size();
  for (auto& ch : channels) {
    ch->setMaxRetries(1);
    // The refused part is the one starting at offset 8388608, the second. The recorders watch the
    // two others and are attached before any channel starts, so no state change is missed.
    if (ch->getOffset() != part) others.emplace_back(new channel_test::EventRecorder(*ch));
  }
  for (auto& ch : channels) ASSERT_EQ(0, ch->start());

  ASSERT_TRUE(group->waitForEnd(desc.uid));
  // Without an engine, the pause seen here can only come from the file reacting to the failed
  // part.
  for (auto& rec : others) EXPECT_TRUE(rec->waitForState(ITransferChannel::kPaused, kWait));
  const auto ends = group->ends(desc.uid);
  ASSERT_EQ(1u, ends.size());
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_ERRORED, ends[0].state.status);
  EXPECT_EQ(transfer_defs::FILE_ERROR_CONNECTION_SETUP, ends[0].state.errorType);
  EXPECT_TRUE(waitForPool(*file, false)) << "the pool went once the others paused";
  EXPECT_TRUE(file->isPrepareForUploadRequired());
  // Read after the pool has gone, so the text covers the whole time in which a channel could have
  // met the released pool.
  const std::string log = logSince(mark);
  EXPECT_EQ(std::string::npos, log.find("Exception caught when retrieving buffer"));
  EXPECT_EQ(std::string::npos, log.find("Received NULL or empty buffer"));

  // Stopping raises further channel events after the file has ended; the count of one end below
  // shows that they are not reported again. The recorders refer to the channels and are cleared
  // only after the stop.
  for (auto& ch : channels) ch->stop();
  others.clear();
  EXPECT_EQ(1u, group->ends(desc.uid).size()) << "later events are dropped";
  group->detach(file);
}

// Follows one upload through a refused completion, a restart that completes it, and a second
// restart that finds it done. The expected request counts show that preparation and reset share
// one completion instead of each sending their own.
TEST_F(UploadFileBaseTest, CompletionIsRetriedOnceAndAPreparedOneIsNotRepeated) {
  storeGroupRow();
  const std::string content = patternBytes(2 * kPartSize + 9, 4);
  const CUploadManager::FileDesc desc = multiDesc(writeLocal("complete.bin", content));
  // One completion is sent up to twice, so two refusals use up both tries and end the file as
  // errored. The fault is then spent, and the completion after the restart gets through.
  emu.addFault(FaultScript::statusCode("multipart.complete", 500, 2));
  Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
  startEngine(3);
  run(file);
  ASSERT_TRUE(group->waitForEnd(desc.uid));
  auto ends = group->ends(desc.uid);
  ASSERT_EQ(1u, ends.size());
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_ERRORED, ends[0].state.status);
  EXPECT_EQ(transfer_defs::FILE_ERROR_SERVER_REFUSED, ends[0].state.errorType);
  EXPECT_EQ(2u, emu.requests("multipart.complete").size()) << "sent twice";
  // The engine is dropped only after the group has let go of the file, so that the old file is out
  // of the way before its rows are read back.
  ASSERT_TRUE(group->waitForRemoval(desc.uid));
  engine.reset();

  // After a restart: every part was sent, the upload never confirmed. The
  // preparation (under the group's mutex) completes it from a pool thread;
  // the reset of the same resume adds no second call.
  emu.clearRequests();
  Poco::SharedPtr<IUploadFile> restored = restore(desc);
  CTransferManagerBase::FileState state;
  restored->getFileState(state);
  // All bytes are counted as sent, but the stored flag says not completed, so the file is still
  // transferring.
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_TRANSFERRING, state.status);
  EXPECT_EQ(content.size(), state.bytesTransferred);
  group->add(restored);
  ASSERT_TRUE(group->popFileForUpload().isNull() == false);
  // Called while the completion started by the preparation may still be running; a single request
  // is expected further down.
  restored->resetErrorState();
  // The second end of this uid; the first is the refusal from before the restart.
  ASSERT_TRUE(group->waitForEnd(desc.uid, 2));
  ends = group->ends(desc.uid);
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, ends.back().state.status);
  EXPECT_NE(std::this_thread::get_id(), ends.back().thread) << "reported from the pool";
  EXPECT_EQ(1u, emu.requests("multipart.complete").size());
  EXPECT_EQ("COMPLETED", emu.file(bucketId, desc.uid)->uploadState);
  EXPECT_TRUE(content == uploadedContent(desc.uid));

  // Completed and confirmed: restored as completed, every event dropped.
  Poco::SharedPtr<IUploadFile> done = restore(desc);
  done->getFileState(state);
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, state.status);
  EXPECT_FLOAT_EQ(100.0f, state.percentTransferred);
  // Neither progress nor a failure may disturb a completed file. The failure event comes with a
  // null channel, and the number of ends stays at 2.
  done->onProgress(5);
  const ITransferChannel::StateEventData failed{ITransferChannel::kFailed,
                                               transfer_defs::FILE_ERROR_NONE};
  done->onChannelStateChanged(nullptr, failed);
  EXPECT_EQ(2u, group->ends(desc.uid).size());
  group->detach(done);
  group->detach(restored);
}

// Here the same file object is reset, without a restart or a new preparation. The reset alone
// sends the completion again, as no part is left to send.
TEST_F(UploadFileBaseTest, FailedCompletionIsTriedAgainByTheReset) {
  const std::string content = patternBytes(2 * kPartSize + 1, 6);
  const CUploadManager::FileDesc desc = multiDesc(writeLocal("retry.bin", content));
  emu.addFault(FaultScript::statusCode("multipart.complete", 500, 2));
  Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
  ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());
  ASSERT_NO_FATAL_FAILURE(sendChannels(*file, desc.uid, 1, true));
  EXPECT_EQ(transfer_defs::FILE_ERROR_SERVER_REFUSED, group->ends(desc.uid)[0].state.errorType);
  EXPECT_EQ(2u, emu.requests("multipart.complete").size());
  file->resetErrorState();
  ASSERT_TRUE(group->waitForEnd(desc.uid, 2));
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, group->ends(desc.uid).back().state.status);
  // Two refused tries and one accepted: the fault covered only the first two requests.
  EXPECT_EQ(3u, emu.requests("multipart.complete").size());
  file->resetErrorState();  // completed: nothing more
  EXPECT_EQ(3u, emu.requests("multipart.complete").size());
  EXPECT_EQ(2u, group->ends(desc.uid).size());
  EXPECT_TRUE(content == uploadedContent(desc.uid));
  group->detach(file);
}

// A kill after the service completed the upload but before the answer
// was stored, or an upload the service dropped: the restored file finds
// every part sent, and the service no longer knows the upload id.
TEST_F(UploadFileBaseTest, RestoredFileWhoseUploadTheServiceNoLongerKnowsIsSentAgain) {
  storeGroupRow();
  struct Case {
    const char* name;
    bool completedAtService;  // otherwise the service drops the open upload
  };
  const std::vector<Case> cases = {{"completed, answer never stored", true},
                                   {"dropped by the service", false}};
  // Each case gets its own seed, and with it its own path and content. The 5345287 bytes divide
  // into 5242880 and 102407 after the restore, which is why two parts are expected at the end.
  unsigned seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu.clearRequests();
    emu.clearFaults();
    // Restored files divide into parts of 5 MiB: two parts again.
    const std::string content = patternBytes(5 * 1024 * 1024 + 100 * 1024 + 7, ++seed);
    const CUploadManager::FileDesc desc =
        multiDesc(writeLocal("again" + std::to_string(seed), content));
    // For the dropped case both tries are refused, so the upload stays open at the service and can
    // be aborted below. In the other case the completion succeeds.
    if (!c.completedAtService) emu.addFault(FaultScript::statusCode("multipart.complete", 500, 2));
    startEngine(3);
    run(newFile(desc, content.size()));
    ASSERT_TRUE(group->waitForEnd(desc.uid));
    ASSERT_TRUE(group->waitForRemoval(desc.uid));
    engine.reset();
    const std::string oldId = emu.file(bucketId, desc.uid)->uploadId;
    if (c.completedAtService) {
      ASSERT_EQ("COMPLETED", emu.file(bucketId, desc.uid)->uploadState);
      // Only the local flag is taken back while the service keeps its completed upload. That is
      // the state left by a kill between the service's answer and its storing.
      CDatabase::getInstance()->getFilesInfo()->setCompleted(desc.uid, false);
    } else {
      Json::Value abort;
      abort["token"] = token;
      abort["uploadId"] = oldId;
      // The abort goes straight to the emulator's model, so the file learns of it only through the
      // refusal of its completion. The 200 confirms that the upload was still open.
      ASSERT_EQ(200, emu.model().abortMultipart(bucketId, desc.uid, abort).status);
    }
    const size_t partsBefore = channelRows(desc.uid).size();
    // Every part must be stored as completed, or the restored file would first send the remaining
    // ones instead of trying the completion.
    for (const auto& r : channelRows(desc.uid))
      ASSERT_EQ(ITransferChannel::kCompleted, r.state);
    const size_t endsBefore = group->ends(desc.uid).size();
    emu.clearRequests();

    Poco::SharedPtr<IUploadFile> restored = restore(desc);
    startEngine(3);
    run(restored);
    ASSERT_TRUE(group->waitForEnd(desc.uid, endsBefore + 1));
    ASSERT_TRUE(group->waitForRemoval(desc.uid));
    const auto ends = group->ends(desc.uid);
    // The refused completion of the old id must stay internal: an errored end before the completed
    // one would make two.
    ASSERT_EQ(endsBefore + 1, ends.size()) << "one end, and no error before it";
    EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, ends.back().state.status);
    EXPECT_EQ(content.size(), ends.back().state.bytesTransferred);
    EXPECT_EQ(content.size(), ends.back().state.bytesTotal);

    const auto completes = emu.requests("multipart.complete");
    // The old id is refused on both tries of the first completion, then the new upload's
    // completion is accepted on its first: 2 + 1 = 3.
    ASSERT_EQ(3u, completes.size()) << "refused twice, then the new upload's";
    EXPECT_EQ(404, completes[0].status);
    EXPECT_EQ(oldId, parseJson(completes[0].body)["uploadId"].asString());
    EXPECT_EQ(200, completes[2].status);
    ASSERT_EQ(1u, emu.requests("multipart.initialize").size());
    EXPECT_EQ(2u, emu.requests("storage.put").size()) << "the whole file, once";
    const auto info = emu.file(bucketId, desc.uid);
    EXPECT_NE(oldId, info->uploadId);
    EXPECT_EQ("COMPLETED", info->uploadState);
    EXPECT_EQ(2u, info->parts.size());
    EXPECT_EQ(info->uploadId, parseJson(completes[2].body)["uploadId"].asString());
    EXPECT_TRUE(content == uploadedContent(desc.uid)) << "the service holds other bytes";

    // The rows are the new upload's: a later restore finds it completed.
    CFilesDbInfo::FileInfo row;
    ASSERT_TRUE(upload_test::fileRow(desc.uid, row));
    EXPECT_EQ(info->uploadId, row.uploadId);
    EXPECT_TRUE(row.completed);
    const auto rows = channelRows(desc.uid);
    // The first upload was divided by the test's part size and the new one by 5 MiB, so a changed
    // number of rows shows that the old rows were replaced and not reused.
    EXPECT_NE(partsBefore, rows.size());
    ASSERT_EQ(2u, rows.size());
    for (const auto& r : rows) EXPECT_EQ(ITransferChannel::kCompleted, r.state);
    engine.reset();
  }
}

// A file that ended with every part sent and its completion refused, then
// restored: runs the first upload and leaves the service without it.
class RestoredStartOverTest : public UploadFileBaseTest {
 protected:
  // Returns the first upload's id.
  std::string sendAllPartsAndDropTheUpload(const CUploadManager::FileDesc& desc,
                                           const std::string& content) {
    storeGroupRow();
    // The completion must fail on both tries, since only an upload that is still open can be
    // aborted below.
    emu.addFault(FaultScript::statusCode("multipart.complete", 500, 2));
    startEngine(3);
    run(newFile(desc, content.size()));
    // These are EXPECT checks because the function returns a value, and the fatal ASSERT macros
    // compile only in functions returning void.
    EXPECT_TRUE(group->waitForEnd(desc.uid));
    EXPECT_TRUE(group->waitForRemoval(desc.uid));
    engine.reset();
    const std::string oldId = emu.file(bucketId, desc.uid)->uploadId;
    Json::Value abort;
    abort["token"] = token;
    abort["uploadId"] = oldId;
    EXPECT_EQ(200, emu.model().abortMultipart(bucketId, desc.uid, abort).status);
    // Cleared last, so that the request counts in the tests belong to the restored file alone and
    // no fault reaches it.
    emu.clearRequests();
    emu.clearFaults();
    return oldId;
  }
  // As the group restores a file without channel rows and without an
  // upload URL: multi-part, with the size read now.
  Poco::SharedPtr<IUploadFile> restoreWithoutRows(const CUploadManager::FileDesc& desc,
                                                  uint64_t size) {
    CFilesDbInfo::FileInfo row;
    EXPECT_TRUE(upload_test::fileRow(desc.uid, row));
    Poco::SharedPtr<IUploadFile> file(
        CUploadFileFactory::create(desc, group.get(), kPartSize, size, true));
    // The old upload id is handed over although no channel row backs it, which is the
    // half-finished state these tests need.
    file->initFromDb(row.uploadId, false, row.completed);
    return file;
  }
};

// A kill between the start-over's two writes: the rows are gone, the old
// upload id is still stored. The restored file only initialises again.
TEST_F(RestoredStartOverTest, RowsGoneWithTheOldIdKeptInitialisesOnceAndCompletes) {
  const std::string content = patternBytes(5 * 1024 * 1024 + 64 * 1024 + 3, 47);
  const CUploadManager::FileDesc desc = multiDesc(writeLocal("killed.bin", content));
  const std::string oldId = sendAllPartsAndDropTheUpload(desc, content);
  // Removes the channel rows only; the file row with the old upload id stays, as the next checks
  // confirm.
  CDatabase::getInstance()->getChannelsInfo()->remove(desc.uid);
  CFilesDbInfo::FileInfo row;
  ASSERT_TRUE(upload_test::fileRow(desc.uid, row));
  ASSERT_EQ(oldId, row.uploadId);

  Poco::SharedPtr<IUploadFile> restored = restoreWithoutRows(desc, content.size());
  const size_t endsBefore = group->ends(desc.uid).size();
  startEngine(3);
  run(restored);
  ASSERT_TRUE(group->waitForEnd(desc.uid, endsBefore + 1));
  ASSERT_TRUE(group->waitForRemoval(desc.uid));
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, group->ends(desc.uid).back().state.status);
  EXPECT_EQ(1u, emu.requests("multipart.initialize").size());
  const auto completes = emu.requests("multipart.complete");
  // Without rows no part counts as sent, so there is nothing to complete under the old id. The
  // single completion comes after the new parts and carries the new id.
  ASSERT_EQ(1u, completes.size()) << "no completion of the old id";
  const auto info = emu.file(bucketId, desc.uid);
  EXPECT_NE(oldId, info->uploadId);
  EXPECT_EQ(info->uploadId, parseJson(completes[0].body)["uploadId"].asString());
  EXPECT_EQ("COMPLETED", info->uploadState);
  EXPECT_TRUE(content == uploadedContent(desc.uid));
  ASSERT_TRUE(upload_test::fileRow(desc.uid, row));
  EXPECT_EQ(info->uploadId, row.uploadId);
  EXPECT_TRUE(row.completed);
  engine.reset();
}

// The source changed before the restored file started over: its new
// upload would hold other bytes than the parts sent, so it fails as any
// restored file whose source changed.
TEST_F(RestoredStartOverTest, ChangedSourceFailsTheStartOverWithTheSizeCode) {
  const std::string content = patternBytes(5 * 1024 * 1024 + 64 * 1024 + 3, 48);
  const std::string path = writeLocal("changed.bin", content);
  const CUploadManager::FileDesc desc = multiDesc(path);
  sendAllPartsAndDropTheUpload(desc, content);
  // Four bytes longer than what was sent, 5308423 instead of 5308419, so the size check can tell
  // the difference.
  bv_test_support::writeFile(path, content + "more");

  Poco::SharedPtr<IUploadFile> restored = restore(desc);
  group->add(restored);
  // The pop prepares the file and returns null when that fails; the code itself is then found in
  // the group's list of results.
  EXPECT_TRUE(group->popFileForUpload().isNull());
  ASSERT_FALSE(group->prepareResults().empty());
  EXPECT_EQ(DT_FILE_SIZE_MISMATCH, group->prepareResults().back());
  // The order matters: the completion of the old id is tried first, and the source is checked only
  // once the file has to start over. A changed source thus does not prevent completing parts that
  // are already at the service.
  EXPECT_EQ(2u, emu.requests("multipart.complete").size()) << "the old id, refused";
  EXPECT_EQ(0u, emu.requests("multipart.initialize").size()) << "no upload of other bytes";
  EXPECT_FALSE(poolAllocated(*restored));
  group->detach(restored);
}

// With the service answering 404 for good, starting over must happen once and not on every resume.
// The file ends errored each time, and the count of initialize requests stops at 2.
TEST_F(UploadFileBaseTest, CompletionFoundNoSuchUploadTwiceEndsErroredWithoutALoop) {
  const std::string content = patternBytes(2 * kPartSize + 5, 45);
  const CUploadManager::FileDesc desc = multiDesc(writeLocal("noloop.bin", content));
  // The 404 never wears off, so the new upload's completion is refused just like the first one.
  emu.addFault(FaultScript::statusCode("multipart.complete", 404, FaultScript::kAlways));
  Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
  // Sends the channels that the file hands out, to the file's end number n.
  auto sendAll = [&](size_t n) { sendChannels(*file, desc.uid, n); };
  ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());
  const std::string firstId = emu.file(bucketId, desc.uid)->uploadId;
  sendAll(1);
  // Refused after the last part: errored, as any refused completion.
  EXPECT_EQ(transfer_defs::FILE_ERROR_SERVER_REFUSED, group->ends(desc.uid)[0].state.errorType);
  EXPECT_EQ(1u, emu.requests("multipart.initialize").size());

  // A resume prepares the file: refused again, so it starts over.
  ASSERT_TRUE(file->isPrepareForUploadRequired());
  // This preparation does two things: it tries the completion, and on its refusal opens a new
  // upload. It still returns success, as there are parts to send again.
  ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());
  EXPECT_EQ(2u, emu.requests("multipart.initialize").size());
  const std::string secondId = emu.file(bucketId, desc.uid)->uploadId;
  EXPECT_NE(firstId, secondId);
  CTransferManagerBase::FileState state;
  file->getFileState(state);
  // The start-over resets progress and status along with the rows: nothing of the given-up upload
  // counts towards the new one.
  EXPECT_EQ(0u, state.bytesTransferred);
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_TRANSFERRING, state.status);
  EXPECT_EQ(3u, channelRows(desc.uid).size());
  sendAll(2);
  auto ends = group->ends(desc.uid);
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_ERRORED, ends[1].state.status);
  EXPECT_EQ(transfer_defs::FILE_ERROR_SERVER_REFUSED, ends[1].state.errorType);

  // The next resume only tries the completion: no third upload.
  ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());
  // The preparation itself returned success; the refused completion arrives separately as the
  // third end.
  ASSERT_TRUE(group->waitForEnd(desc.uid, 3));
  ends = group->ends(desc.uid);
  ASSERT_EQ(3u, ends.size());
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_ERRORED, ends[2].state.status);
  EXPECT_EQ(transfer_defs::FILE_ERROR_SERVER_REFUSED, ends[2].state.errorType);
  EXPECT_EQ(2u, emu.requests("multipart.initialize").size());
  // After the first sending, in the first resume, after the second sending and in the second
  // resume: 4 x 2 = 8.
  EXPECT_EQ(8u, emu.requests("multipart.complete").size()) << "four completions, each sent twice";
  CFilesDbInfo::FileInfo row;
  ASSERT_TRUE(upload_test::fileRow(desc.uid, row));
  // The id of the second upload stays stored, so a further resume goes on with that one.
  EXPECT_EQ(secondId, row.uploadId);
  EXPECT_FALSE(row.completed);
  group->detach(file);
}

// A channel of the given-up upload that runs once more (a late resume of
// it, say) neither touches the new upload's rows, whose offsets repeat its
// own, nor counts its bytes into the new upload.
TEST_F(UploadFileBaseTest, ChannelsOfAGivenUpUploadTouchNeitherTheNewRowsNorTheBytes) {
  const std::string content = patternBytes(2 * kPartSize + 5, 46);
  const CUploadManager::FileDesc desc = multiDesc(writeLocal("retired.bin", content));
  // The first completion (sent twice) and the resume's.
  emu.addFault(FaultScript::statusCode("multipart.complete", 404, 4));
  Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
  ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());
  ChannelList old;
  // Keeps the first upload's channels, so that one of them can be started after the file has
  // replaced them.
  ASSERT_NO_FATAL_FAILURE(sendChannels(*file, desc.uid, 1, false, &old));
  EXPECT_FALSE(file->startedOverInLastPreparation());
  ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());
  ASSERT_TRUE(file->startedOverInLastPreparation());
  ASSERT_EQ(2u, emu.requests("multipart.initialize").size());
  const auto fresh = channelRows(desc.uid);
  ASSERT_EQ(3u, fresh.size());
  // The new rows are still unfinished here. A late channel writing to the same offset would turn
  // one into completed, which the check after its run would show.
  for (const auto& r : fresh) ASSERT_EQ(ITransferChannel::kTransferring, r.state);

  const size_t reportsBefore = group->reports(desc.uid).size();
  {
    Poco::SharedPtr<ITransferChannel> late = old.front();
    channel_test::EventRecorder seen(*late);
    ASSERT_EQ(0, late->start());
    ASSERT_TRUE(seen.waitForEnd(kWait));
    late->stop();
    // Proves that the late channel really sent something; otherwise the unchanged rows and the
    // zero count below would prove nothing.
    EXPECT_FALSE(seen.deltas().empty()) << "the late run moved bytes";
  }
  const auto after = channelRows(desc.uid);
  ASSERT_EQ(fresh.size(), after.size());
  for (const auto& r : after)
    EXPECT_EQ(ITransferChannel::kTransferring, r.state) << "row at " << r.localOffset;
  CTransferManagerBase::FileState state;
  file->getFileState(state);
  EXPECT_EQ(0u, state.bytesTransferred);
  // The late bytes must also stay out of the group's reports, not only out of the file's own
  // total.
  EXPECT_EQ(reportsBefore, group->reports(desc.uid).size()) << "nothing reported for it";

  // The four refusals are used up by the two earlier completions, so this one, the fifth request,
  // is accepted.
  ASSERT_NO_FATAL_FAILURE(sendChannels(*file, desc.uid, 2));
  const auto end = group->ends(desc.uid).back();
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, end.state.status);
  // Exactly the file's size: bytes counted from the late channel would push it above.
  EXPECT_EQ(content.size(), end.state.bytesTransferred);
  EXPECT_TRUE(content == uploadedContent(desc.uid));
  for (const auto& r : channelRows(desc.uid)) EXPECT_EQ(ITransferChannel::kCompleted, r.state);
  group->detach(file);
}

// Refusals other than 404 keep the file's upload: a later try completes it.
TEST_F(UploadFileBaseTest, OtherRefusedCompletionsKeepTheUpload) {
  for (int status : {400, 403, 409, 500}) {
    SCOPED_TRACE(status);
    emu.clearRequests();
    emu.clearFaults();
    const std::string content = patternBytes(2 * kPartSize + 3, 50 + status);
    const CUploadManager::FileDesc desc =
        multiDesc(writeLocal("keep" + std::to_string(status), content));
    // Four refusals cover both tries of two completions, the one after sending and the one made by
    // the next preparation.
    emu.addFault(FaultScript::statusCode("multipart.complete", status, 4));
    Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
    ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());
    ASSERT_NO_FATAL_FAILURE(sendChannels(*file, desc.uid, 1, true));
    ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());
    ASSERT_TRUE(group->waitForEnd(desc.uid, 2));
    EXPECT_EQ(CTransferManagerBase::FILE_STATUS_ERRORED, group->ends(desc.uid).back().state.status);
    // Unlike a 404, these answers do not say that the upload is gone, so the parts sent are kept
    // and only the completion is repeated.
    EXPECT_EQ(1u, emu.requests("multipart.initialize").size()) << "no new upload";
    file->resetErrorState();
    ASSERT_EQ(DT_SUCCESS, file->prepareForUpload());
    // The refusals are spent by now, so the third end is the completed one, still under the first
    // upload id.
    ASSERT_TRUE(group->waitForEnd(desc.uid, 3));
    EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, group->ends(desc.uid).back().state.status);
    EXPECT_EQ(1u, emu.requests("multipart.initialize").size());
    EXPECT_TRUE(content == uploadedContent(desc.uid));
    group->detach(file);
  }
}

// Once detached, the file must not call into the group again, even from channel threads that are
// in the middle of sending. The group may be gone by then in a real shutdown.
TEST_F(UploadFileBaseTest, NoReportReachesTheGroupOnceTheFileIsUninitialized) {
  const std::string content = patternBytes(4 * kPartSize, 8);
  const CUploadManager::FileDesc desc = multiDesc(writeLocal("detach.bin", content));
  emu.addFault(FaultScript::slowRead("storage.put", 512 * 1024, FaultScript::kAlways));
  Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
  startEngine(4);
  run(file);
  // Three reports show that the channels are running before the detach, and the slow reading keeps
  // them from finishing first.
  ASSERT_TRUE(group->waitFor([&] { return group->reportsLocked(desc.uid).size() >= 3; }));
  // While four channels report from their threads. The group double fails
  // the test for any report that comes after this returned.
  group->detach(file);
  EXPECT_EQ(nullptr, file->getParentGroup());
  // Taken after the detach returned: reports made up to that moment are allowed, later ones are
  // not.
  const size_t seen = group->reports(desc.uid).size();
  engine.reset();  // stops the channels: their events find no parent
  EXPECT_EQ(seen, group->reports(desc.uid).size());
}

// A modified source cannot be mended by a retry, so the end is marked unrecoverable. Two change
// events in a row must still give a single end.
TEST_F(UploadFileBaseTest, ChangeOfTheSourceEndsTheFileOnceAsUnrecoverable) {
  const std::string content = patternBytes(1000, 10);
  const CUploadManager::FileDesc desc = singleDesc(writeLocal("watch.bin", content), 1000);
  // Built directly as the single-part class and held as the base class, through which the test
  // raises the change events itself.
  Poco::SharedPtr<CUploadFileBase> file(
      new CUploadFileSinglePart(desc, group.get(), 0));
  files_watch::FileSystemEvent event = files_watch::FS_EVENT_MODIFIED;
  file->fileChangeDetected(event);
  file->fileChangeDetected(event);
  // Read without waiting: the end is reported within the call that raises the event.
  const auto ends = group->ends(desc.uid);
  ASSERT_EQ(1u, ends.size());
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_ERRORED, ends[0].state.status);
  EXPECT_EQ(transfer_defs::FILE_ERROR_FILE_CHANGED, ends[0].state.errorType);
  EXPECT_TRUE(ends[0].unrecoverable);
  file->uninitialize();
}

// The upload must read from the resolved location, while the description and the file row go on
// holding the bookmark text. Resolving is counted in the log and may happen once only for
// creating, preparing and sending together.
TEST_F(UploadFileBaseTest, BookmarkIsResolvedOnceAndTheDescriptionKeepsIt) {
  const std::string content = patternBytes(70000, 11);
  const std::string path = writeLocal("marked file.bin", content);
  CUploadManager::FileDesc desc = singleDesc(path, content.size());
  std::string fileUrl;
  // The plain URL is saved before the description is overwritten below, since it is both the text
  // to encode and the result expected in the log.
  string_convert::WStringToString(desc.fileUrl, fileUrl);
  std::ostringstream encoded;
  Poco::Base64Encoder enc(encoded);
  // Poco's encoder breaks its output into lines by default; a length of 0 turns that off, so that
  // the bookmark stays one unbroken string.
  enc.rdbuf()->setLineLength(0);
  enc << fileUrl;
  // Closing writes the last group and its padding; taking the text before that could lose the end
  // of the URL.
  enc.close();
  desc.fileUrl = upload_test::wide("bookmark://" + encoded.str());
  // Taken before the file is created, so that a bookmark resolved during construction is counted
  // too.
  const size_t mark = LibraryTestEnvironment::logText().size();
  Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
  CUploadManager::FileDesc original;
  file->getOriginalFileDesc(original);
  EXPECT_TRUE(original.fileUrl == desc.fileUrl) << "the bookmark text, not the resolved URL";
  startEngine(1);
  run(file);
  ASSERT_TRUE(group->waitForEnd(desc.uid));
  EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, group->ends(desc.uid)[0].state.status);
  EXPECT_TRUE(content == uploadedContent(desc.uid));
  const std::string log = logSince(mark);
  size_t resolved = 0;
  // Each search starts one character past the last hit, or the same entry would be found forever.
  for (size_t at = log.find("Resolving bookmark: "); at != std::string::npos;
       at = log.find("Resolving bookmark: ", at + 1))
    ++resolved;
  EXPECT_EQ(1u, resolved);
  EXPECT_NE(std::string::npos, log.find("Bookmark resolved to: " + fileUrl));
  CFilesDbInfo::FileInfo row;
  ASSERT_TRUE(upload_test::fileRow(desc.uid, row));
  EXPECT_TRUE(row.fileLocalUri == desc.fileUrl) << "the row keeps the bookmark";
}

}  // namespace
}  // namespace bv_transfers
