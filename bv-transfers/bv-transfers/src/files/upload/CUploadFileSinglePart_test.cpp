/*
 * Uploads local files through the real upload engine to the emulator and compares three views of
 * each transfer: the reports the test group recorded, the requests the emulator received, and what
 * is stored afterwards. A test describes the file to the service, makes it through the factory,
 * hands it over with run and then waits on the group, because the work goes on in other threads.
 * Checks on totals come after the group has seen the file removed. The second test runs the
 * multi-part kind through the same steps for contrast.
 */
#include "files/upload/CUploadFileSinglePart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "files/upload/CUploadFileMultiPart.h"
#include "files/upload/UploadFileTestSupport.h"

namespace bv_transfers {
namespace {

using bv_emulator::FaultScript;
using upload_test::fileRow;
using upload_test::parseJson;
using upload_test::patternBytes;

class SinglePartUploadTest : public upload_test::UploadFileFixture {};

TEST_F(SinglePartUploadTest, SmallAndEmptyFilesGoUpInOnePutWithOneFinalReport) {
  struct Case {
    const char* name;
    size_t size;
  };
  // 200000 bytes stay below the fixture's part size of 262144. The empty file covers the case
  // where a percentage can't be had by division.
  const std::vector<Case> cases = {{"small", 200000}, {"empty", 0}};
  startEngine(2);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counts below are per case, so the requests of the case before must go first.
    emu.clearRequests();
    const std::string content = patternBytes(c.size, ++n);
    const std::string path = writeLocal("single" + std::to_string(n), content);
    const CUploadManager::FileDesc desc = singleDesc(path, content.size());
    Poco::SharedPtr<IUploadFile> file = newFile(desc, content.size());
    ASSERT_NE(nullptr, dynamic_cast<CUploadFileSinglePart*>(file.get()));
    // Taken before the upload starts, in milliseconds since the epoch, so it is a lower bound for
    // each non-zero estimate.
    const uint64_t before =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    run(file);
    ASSERT_TRUE(group->waitForEnd(desc.uid));
    ASSERT_TRUE(group->waitForRemoval(desc.uid));

    const auto reports = group->reports(desc.uid);
    ASSERT_FALSE(reports.empty());
    uint64_t last = 0;
    for (const auto& r : reports) {
      EXPECT_EQ(c.size, r.state.bytesTotal);
      EXPECT_GE(r.state.bytesTransferred, last) << "a single part never rolls back here";
      last = r.state.bytesTransferred;
      // With 50000 of 200000 bytes sent this gives 5000000 / 200000 = 25. An empty file counts as
      // 100 from its first report.
      const float percent =
          c.size == 0 ? 100.0f
                      : static_cast<float>(static_cast<double>(r.state.bytesTransferred * 100) /
                                           c.size);
      EXPECT_FLOAT_EQ(percent, r.state.percentTransferred);
      EXPECT_TRUE(r.state.estimatedEta == 0 || r.state.estimatedEta >= before)
          << "an estimate is a time since the epoch";
      EXPECT_EQ(0, r.state.errorType);
    }
    const auto ends = group->ends(desc.uid);
    ASSERT_EQ(1u, ends.size()) << "one final report";
    EXPECT_EQ(CTransferManagerBase::FILE_STATUS_COMPLETED, ends[0].state.status);
    EXPECT_EQ(c.size, ends[0].state.bytesTransferred);
    EXPECT_FLOAT_EQ(100.0f, ends[0].state.percentTransferred);
    EXPECT_EQ(0u, ends[0].state.estimatedEta) << "nothing is left";
    // A group adds up the deltas, so a byte told twice or left out shows here even when the
    // absolute counts are right.
    EXPECT_EQ(static_cast<long long>(c.size), group->deltaSum(desc.uid));

    const auto puts = emu.requests("storage.put");
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ(std::to_string(c.size), puts[0].header("Content-Length"));
    EXPECT_EQ("application/octet-stream", puts[0].header("Content-Type"));
    EXPECT_TRUE(emu.requests("multipart.initialize").empty());
    EXPECT_TRUE(emu.requests("multipart.complete").empty());
    // For an empty file the comparison would prove nothing: uploadedContent also returns an empty
    // string when the service has no such file.
    if (c.size > 0) {
      EXPECT_TRUE(content == uploadedContent(desc.uid));
    }
    CFilesDbInfo::FileInfo row;
    // singleDesc removed older rows with this id, so the row found here was written by this
    // upload.
    ASSERT_TRUE(fileRow(desc.uid, row));
    EXPECT_TRUE(row.completed);
  }
}

// Both kinds take the same steps, and each must send its own cancelling call once and none of the
// other kind's.
TEST_F(SinglePartUploadTest, CancelTellsTheServiceOnceAndEndsNoFile) {
  struct Case {
    const char* name;
    bool multi;
    const char* route;
  };
  const std::vector<Case> cases = {{"single part", false, "file.status"},
                                   {"multi-part", true, "multipart.abort"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu.clearRequests();
    emu.clearFaults();
    // The parts are taken, then nothing is answered: the channels wait.
    FaultScript quiet = FaultScript::silent("storage.put", 0, FaultScript::kAlways);
    quiet.afterBody = true;
    emu.addFault(quiet);
    const std::string content = patternBytes(3 * kPartSize, ++n);
    const std::string path = writeLocal("cancel" + std::to_string(n), content);
    const CUploadManager::FileDesc desc =
        c.multi ? multiDesc(path) : singleDesc(path, content.size());
    Poco::SharedPtr<IUploadFile> file =
        newFile(desc, content.size(), c.multi ? kPartSize : content.size());
    startEngine(2);
    run(file);
    // Sent, and waiting for the answer.
    const long long sent = static_cast<long long>(c.multi ? 2 * kPartSize : content.size());
    ASSERT_TRUE(group->waitFor([&] {
      long long sum = 0;
      // waitFor runs this with the group's mutex held, so it reads through reportsLocked; reports
      // would lock the same mutex again.
      for (const auto& r : group->reportsLocked(desc.uid)) sum += r.delta;
      return sum >= sent;
    }));
    IUploadEngineCallback::FileList files{file};
    engine->requestUploadCancel(files);
    ASSERT_TRUE(group->waitForRemoval(desc.uid));
    // The engine goes before the results are read, and the next case starts a new one.
    engine.reset();
    EXPECT_TRUE(group->ends(desc.uid).empty()) << "a cancelled file reports no end";
    const auto calls = emu.requests(c.route);
    ASSERT_EQ(1u, calls.size());
    const Json::Value body = parseJson(calls[0].body);
    if (c.multi) {
      EXPECT_EQ(emu.file(bucketId, desc.uid)->uploadId, body["uploadId"].asString());
      EXPECT_EQ("ABORTED", emu.file(bucketId, desc.uid)->uploadState);
      EXPECT_TRUE(emu.requests("file.status").empty());
    } else {
      EXPECT_EQ("CANCELLED", body["status"].asString());
      EXPECT_EQ("CANCELLED", emu.file(bucketId, desc.uid)->status);
      EXPECT_TRUE(emu.requests("multipart.abort").empty());
    }
  }
}

}  // namespace
}  // namespace bv_transfers
