/*
 * Runs the writer against in-memory files and real pooled buffers, checking sharing by path,
 * placement, failure and shutdown. The fixture makes the chunks; each test submits them under
 * tickets and calls finish before it looks at what the recording file holds. That order is needed:
 * the recording file has no lock of its own, and finish, through the ticket's mutex, makes the
 * writer thread's changes visible to the test thread.
 */
#include "channels/CFileWriter.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>
#include <gtest/gtest.h>

#include "buffers/CBufferManagerFactory.h"
#include "buffers/CTransferBuffer.h"
#include "bv-test-support/LibraryTestEnvironment.h"

namespace bv_transfers {
namespace {

using bv_test_support::LogLineCounter;

// Records each write at its position; fails every write that would touch
// failAt. Touched by the writer's thread only, until the ticket finishes.
class RecordingFile : public ILocalFile {
 public:
  // The default is the largest 64-bit value, which no end position can exceed, so such a file
  // never fails a write.
  explicit RecordingFile(uint64_t failAt = ~0ull) : m_failAt(failAt) {}
  bool Open(const std::string&, open_mode_t) override { return true; }
  void Close() override {}
  bool WriteBuffer(const void* data, int length) override {
    // The range is half open: with failAt 10, a 4-byte write at 4 covers 4 to 7 and passes, while
    // one at 8 covers 8 to 11 and fails. A failed write records nothing and leaves the position
    // alone.
    if (m_position <= m_failAt && m_failAt < m_position + static_cast<uint64_t>(length)) return false;
    // Keyed by start position, so a second write at the same place would replace the first and the
    // map's size counts distinct positions.
    writes[m_position] = std::string(static_cast<const char*>(data), static_cast<size_t>(length));
    m_position += static_cast<uint64_t>(length);
    return true;
  }
  bool ReadBuffer(void*, int, unsigned int&) override { return false; }
  bool Seek(long long offset) override {
    m_position = static_cast<uint64_t>(offset);
    return true;
  }
  bool Sync() override { return true; }

  std::map<uint64_t, std::string> writes;

 private:
  uint64_t m_failAt;
  uint64_t m_position = 0;
};

class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { buffers->allocateMemoryPool(); }

  // A pooled buffer holding text.
  std::unique_ptr<CTransferBufferRef> chunk(const std::string& text) {
    std::unique_ptr<CTransferBufferRef> ref(
        new CTransferBufferRef(buffers.get(), buffers->getBuffer(text.size())));
    uint64_t free = 0;
    char* at = (*ref)->getPointerForWriting(free);
    std::memcpy(at, text.data(), text.size());
    (*ref)->commitData(text.size());
    return ref;
  }

  // A fixture member, so it outlives the chunks, tickets and writers local to a test body, whose
  // buffers refer to it by raw pointer.
  Poco::SharedPtr<ITransferBufferManager> buffers{CBufferManagerFactory::createBufferManager(0)};
};

TEST_F(FileWriterTest, ChannelsOfOnePathShareOneWriterUntilItIsDropped) {
  std::shared_ptr<CFileWriter> a = CFileWriter::forPath("/x/one");
  EXPECT_EQ(a, CFileWriter::forPath("/x/one"));
  EXPECT_NE(a, CFileWriter::forPath("/x/two"));
  std::weak_ptr<CFileWriter> gone = a;
  a.reset();
  // The registry keeps only a weak pointer, and the temporaries compared above are already gone,
  // so this one reset ends the writer.
  EXPECT_TRUE(gone.expired());
  EXPECT_NE(nullptr, CFileWriter::forPath("/x/one"));
}

TEST_F(FileWriterTest, ChunksLandAtTheirPlacesAndTheirBuffersGoBack) {
  const LogLineCounter active("but there are active buffers");
  std::shared_ptr<CFileWriter> writer = CFileWriter::forPath("/x/shared");
  RecordingFile first, second;
  CFileWriter::Ticket one, two;
  for (int i = 0; i < 20; ++i) {
    // Returns with at most 2 chunks pending, so the submit below brings this ticket to 3 at most;
    // the other ticket is held to 2 in the same way.
    one.waitBelow(3);
    writer->submit(first, 100 + 4 * i, chunk("a" + std::to_string(100 + i)), 4, one);
    two.waitBelow(2);
    writer->submit(second, 7 * i, chunk("b" + std::to_string(100000 + i)), 7, two);
  }
  // Starts as the opposite of what is expected, so the check shows that finish really sets it.
  bool failed = true;
  EXPECT_EQ(80u, one.finish(failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(140u, two.finish(failed));
  EXPECT_FALSE(failed);
  ASSERT_EQ(20u, first.writes.size());
  ASSERT_EQ(20u, second.writes.size());
  // The last chunk has i = 19: "a119" at 100 + 76 = 176, and "b100019" at 133.
  EXPECT_EQ("a119", first.writes[100 + 4 * 19]);
  EXPECT_EQ("b100019", second.writes[7 * 19]);
  // Every buffer is back: the pool goes at once.
  buffers->deallocateMemoryPool();
  // Holds without further waiting because the writer releases a chunk's buffer before it lowers
  // the pending count that finish waits on.
  EXPECT_FALSE(buffers->isAllocated());
  EXPECT_EQ(0, active.added());
  // The ticket counts afresh.
  EXPECT_EQ(0u, one.finish(failed));
  EXPECT_FALSE(failed);
}

// What landed is always a prefix of what was handed over: after a failed
// chunk the ticket's later ones stay out, and other tickets go on.
TEST_F(FileWriterTest, AFailedChunkKeepsTheTicketsLaterChunksOut) {
  std::shared_ptr<CFileWriter> writer = CFileWriter::forPath("/x/failing");
  RecordingFile failing(10), fine;
  CFileWriter::Ticket bad, good;
  for (int i = 0; i < 5; ++i) {
    writer->submit(failing, 4 * i, chunk("abcd"), 4, bad);  // The third chunk holds byte 10.
    writer->submit(fine, 4 * i, chunk("wxyz"), 4, good);
  }
  bool failed = false;
  // Chunks at 0 and 4 land, giving 8 bytes; the one at 8 fails, and those at 12 and 16 are skipped
  // without reaching the file.
  EXPECT_EQ(8u, bad.finish(failed));
  EXPECT_TRUE(failed);
  EXPECT_EQ(2u, failing.writes.size());
  EXPECT_EQ(20u, good.finish(failed));
  EXPECT_FALSE(failed);
  // A finished ticket starts clean.
  writer->submit(fine, 40, chunk("next"), 4, bad);
  EXPECT_EQ(4u, bad.finish(failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ("next", fine.writes[40]);
}

// The file and ticket are declared outside the block because queued jobs hold plain pointers to
// both. Leaving the block drops the last owner, whose destructor joins the thread only after the
// queue is empty, so finish then finds nothing pending.
TEST_F(FileWriterTest, ADroppedWriterWritesWhatIsQueuedFirst) {
  RecordingFile file;
  CFileWriter::Ticket ticket;
  {
    std::shared_ptr<CFileWriter> writer = CFileWriter::forPath("/x/dropped");
    for (int i = 0; i < 10; ++i) writer->submit(file, 2 * i, chunk("zz"), 2, ticket);
  }
  bool failed = true;
  EXPECT_EQ(20u, ticket.finish(failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(10u, file.writes.size());
}

}  // namespace
}  // namespace bv_transfers
