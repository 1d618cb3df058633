/*
 * Checks how CTransferBuffer accounts for memory that the caller owns: committing moves the write
 * pointer and shrinks the free count, discarding rewinds both, and a commit past the size throws.
 * The parameterised suite walks the edge of a 100-byte buffer, and the plain tests cover writing,
 * rewinding and the full state.
 */
#include "buffers/CTransferBuffer.h"

#include <string>

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

TEST(TransferBuffer, WritesGoAfterCommittedData) {
  char memory[16];
  CTransferBuffer buffer(memory, sizeof memory);
  EXPECT_EQ(0u, buffer.getCommitedDataSize());
  uint64_t free = 0;
  EXPECT_EQ(memory, buffer.getPointerForWriting(free));
  EXPECT_EQ(16u, free);
  buffer.commitData(5);
  EXPECT_EQ(memory + 5, buffer.getPointerForWriting(free));
  EXPECT_EQ(11u, free);
  buffer.discardAllData();
  EXPECT_EQ(0u, buffer.getCommitedDataSize());
  EXPECT_EQ(memory, buffer.getPointerForWriting(free));
  EXPECT_EQ(16u, free);
}

struct CommitCase {
  uint64_t alreadyCommitted;
  uint64_t commit;
  bool throws;
  const char* text;  // When it throws.
};

class TransferBufferCommit : public ::testing::TestWithParam<CommitCase> {};

TEST_P(TransferBufferCommit, FillsUpToTheSizeAndNoFurther) {
  const CommitCase& c = GetParam();
  char memory[100];
  CTransferBuffer buffer(memory, sizeof memory);
  buffer.commitData(c.alreadyCommitted);
  if (!c.throws) {
    buffer.commitData(c.commit);
    EXPECT_EQ(c.alreadyCommitted + c.commit, buffer.getCommitedDataSize());
    return;
  }
  // Caught by hand because the message is compared too, not just the exception's type.
  try {
    buffer.commitData(c.commit);
    FAIL() << "no overflow";
  } catch (const CTransferBuffer::CBufferOverflowException& e) {
    EXPECT_EQ(std::string(c.text), e.what());
  }
  // A refused commit leaves the count alone: after 99 + 5000 it is still 99, although the message
  // names 5099.
  EXPECT_EQ(c.alreadyCommitted, buffer.getCommitedDataSize());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferBufferCommit,
    ::testing::Values(
        CommitCase{0, 100, false, ""}, CommitCase{40, 60, false, ""},
        CommitCase{100, 0, false, ""},
        CommitCase{0, 101, true, "Buffer overflow. Actual buffer size: 100, committed size: 101"},
        CommitCase{40, 61, true, "Buffer overflow. Actual buffer size: 100, committed size: 101"},
        CommitCase{100, 1, true, "Buffer overflow. Actual buffer size: 100, committed size: 101"},
        CommitCase{99, 5000, true,
                   "Buffer overflow. Actual buffer size: 100, committed size: 5099"}));

TEST(TransferBuffer, FullBufferHasNoWritePointer) {
  char memory[8];
  CTransferBuffer buffer(memory, sizeof memory);
  buffer.commitData(8);
  uint64_t free = 12345;
  EXPECT_EQ(nullptr, buffer.getPointerForWriting(free));
  EXPECT_THROW(buffer.commitData(1), CTransferBuffer::CBufferOverflowException);
  // The refused commit above left the buffer full, so this one overflows again; it shows that
  // callers can catch the exception as its standard base.
  EXPECT_THROW(buffer.commitData(1), std::runtime_error);
}

}  // namespace
}  // namespace bv_transfers
