/*
 * Exercises the buffer managers through ITransferBufferManager: how a request is sized, when a
 * released buffer is reused, what a nearly full pool grants, and how a pool release waits for
 * buffers still out. The tests allocate a pool and hold buffers in CTransferBufferRef objects,
 * whose destructors return them, so block scopes decide when a buffer becomes free. Raw pointers
 * show which memory was handed out, and comparing them is how reuse is checked. The last test runs
 * eight threads against one manager and looks for overwritten bytes.
 */
#include "buffers/CTransferBufferManagerBase.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <Poco/SharedPtr.h>
#include <gtest/gtest.h>

#include "buffers/CBufferManagerFactory.h"
#include "buffers/CTRansferBufferManagerDynamic.h"
#include "buffers/CTransferBufferManagerStatic.h"
#include "bv-test-support/LibraryTestEnvironment.h"

namespace bv_transfers {
namespace {

using bv_test_support::LogLineCounter;
using Insufficient = ITransferBufferManager::CInsufficientMemoryException;

const uint64_t kMiB = 1048576;
// Repeats CTransferBufferManagerBase::kMemoryPoolSize as a literal, 3840 pages of 4096 bytes. A
// change to the pool size must be made here too.
const uint64_t kPool = 15728640;
const uint64_t kPage = 4096;

class BufferManagerTest : public ::testing::Test {
 protected:
  // Sizes follow the requests (up to the pool's size).
  static Poco::SharedPtr<ITransferBufferManager> allocatedStatic() {
    // The largest uint64_t as the fixed size leaves only the request and the pool as caps.
    Poco::SharedPtr<ITransferBufferManager> m(CBufferManagerFactory::createBufferManager(~0ull));
    m->allocateMemoryPool();
    return m;
  }
};

// ---- Buffer sizes: the smallest of the request, the desired size and the pool.

struct SizeCase {
  uint64_t staticSize;  // 0: the dynamic manager.
  uint64_t speed;       // Reported before the request; 0: none.
  uint64_t request;
  uint64_t expected;
};

class BufferManagerSize : public BufferManagerTest,
                          public ::testing::WithParamInterface<SizeCase> {};

TEST_P(BufferManagerSize, SmallestOfRequestDesiredAndPool) {
  const SizeCase& c = GetParam();
  Poco::SharedPtr<ITransferBufferManager> m(
      CBufferManagerFactory::createBufferManager(c.staticSize));
  m->allocateMemoryPool();
  if (c.speed != 0) m->updateTransferSpeed(c.speed);
  CTransferBufferRef ref = m->getBufferRef(c.request);
  EXPECT_EQ(c.expected, ref->getSize());
  EXPECT_EQ(0u, ref->getCommitedDataSize());
}

// Half of 1000001 is 500000.5, cut to 500000. Half of 40000000 is 20000000, which the pool caps at
// 15728640. Speed 3 gives 1.5, cut to 1, so that row gets its one byte without the manager's check
// for zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferManagerSize,
    ::testing::Values(
        // Dynamic: 51,200 before any report, else half the speed.
        SizeCase{0, 0, 1000000, 51200}, SizeCase{0, 0, 1000, 1000},
        SizeCase{0, 1000000, 1000000, 500000}, SizeCase{0, 1000000, 20000, 20000},
        SizeCase{0, 1000001, 1000000, 500000},
        SizeCase{0, 40000000, 20000000, kPool},
        // Below 2 bytes per second half the speed is 0: one byte instead.
        SizeCase{0, 1, 1000, 1}, SizeCase{0, 3, 1000, 1},
        // Static: the fixed size caps the request.
        SizeCase{65536, 0, 1000000, 65536}, SizeCase{65536, 0, 100, 100},
        SizeCase{65536, 5000000, 1000000, 65536},
        SizeCase{20000000, 0, 20000000, kPool}, SizeCase{kPool + 1, 0, kPool + 1, kPool},
        // An empty request still gets a usable buffer.
        SizeCase{65536, 0, 0, 1}));

TEST_F(BufferManagerTest, FactoryPicksManagerBySize) {
  std::unique_ptr<ITransferBufferManager> dynamic(CBufferManagerFactory::createBufferManager(0));
  EXPECT_NE(nullptr, dynamic_cast<CTRansferBufferManagerDynamic*>(dynamic.get()));
  EXPECT_EQ(51200u, dynamic->getDesiredBufferSize());
  std::unique_ptr<ITransferBufferManager> fixed(CBufferManagerFactory::createBufferManager(4096));
  EXPECT_NE(nullptr, dynamic_cast<CTransferBufferManagerStatic*>(fixed.get()));
  EXPECT_EQ(4096u, fixed->getDesiredBufferSize());
  EXPECT_FALSE(fixed->isAllocated());
}

// ---- Reuse of a free buffer: |size - wanted| < wanted * 10 / 100.

struct ReuseCase {
  uint64_t first;
  uint64_t second;
  bool reused;
};

class BufferManagerReuse : public BufferManagerTest,
                           public ::testing::WithParamInterface<ReuseCase> {};

// The first buffer is returned at the end of the inner block, so the second request finds exactly
// one free buffer. If that one does not match, it still keeps its pages and the new buffer starts
// elsewhere, which is why the address alone tells reuse from a new block.
TEST_P(BufferManagerReuse, WithinTenPercentStrictly) {
  const ReuseCase& c = GetParam();
  Poco::SharedPtr<ITransferBufferManager> m = allocatedStatic();
  char* firstMemory = nullptr;
  {
    CTransferBufferRef ref = m->getBufferRef(c.first);
    firstMemory = ref->getRawPointer();
    // Leaves a committed byte behind, so the last check would fail if release kept the data.
    ref->commitData(1);
  }
  CTransferBufferRef ref = m->getBufferRef(c.second);
  EXPECT_EQ(c.reused, ref->getRawPointer() == firstMemory);
  // A reused buffer keeps its own size even where the request was larger: 109999 gets 100000.
  EXPECT_EQ(c.reused ? c.first : c.second, ref->getSize());
  EXPECT_EQ(0u, ref->getCommitedDataSize());  // Data discarded on release.
}

// Integer division moves the limits: 90909 * 10 / 100 is 9090.9, cut to 9090. On the upper side
// the largest request that still reuses 100000 is 111110, with margin 11111 and difference 11110.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferManagerReuse,
    ::testing::Values(ReuseCase{100000, 95000, true},    // 5,000 < 9,500
                      ReuseCase{100000, 80000, false},   // 20,000 >= 8,000
                      ReuseCase{100000, 100000, true},   // exact fit
                      ReuseCase{100000, 90910, true},    // 9,090 < 9,091
                      ReuseCase{100000, 90909, false},   // 9,091 >= 9,090
                      ReuseCase{100000, 90000, false},   // 10,000 >= 9,000
                      ReuseCase{100000, 109999, true},   // 9,999 < 10,999: smaller than asked
                      ReuseCase{100000, 111112, false},  // 11,112 >= 11,111
                      ReuseCase{5, 5, false},            // margin 0 below 10
                      ReuseCase{10, 10, true}));         // margin 1

TEST_F(BufferManagerTest, BuffersInUseAreNotHandedOutTwice) {
  Poco::SharedPtr<ITransferBufferManager> m = allocatedStatic();
  CTransferBufferRef a = m->getBufferRef(1000);
  CTransferBufferRef b = m->getBufferRef(1000);
  EXPECT_NE(a->getRawPointer(), b->getRawPointer());
  EXPECT_EQ(a->getRawPointer() + kPage, b->getRawPointer());  // Whole pages apart.
}

// Every buffer starts on a page, whatever sizes came before it, and keeps
// the size asked for.
TEST_F(BufferManagerTest, BuffersStartOnPages) {
  Poco::SharedPtr<ITransferBufferManager> m = allocatedStatic();
  // Declared after m, so the references are destroyed first and return their buffers to a manager
  // that still exists.
  std::vector<std::unique_ptr<CTransferBufferRef>> held;
  for (uint64_t size : {1ull, 1000ull, 4095ull, 4096ull, 4097ull, 262144ull, 300001ull, 16ull}) {
    CTransferBuffer& buffer = m->getBuffer(size);
    held.emplace_back(new CTransferBufferRef(m.get(), buffer));
    EXPECT_EQ(size, buffer.getSize());
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer.getRawPointer()) % kPage) << size;
  }
  // So does a partial grant: what is left of the pool is whole pages.
  uint64_t used = 0;
  // Rounds each size up to whole pages as the pool does: 1 + 1 + 1 + 1 + 2 + 64 + 74 + 1 = 145
  // pages, which leaves 3695 of 3840.
  for (const auto& ref : held) used += (ref->get().getSize() + kPage - 1) / kPage * kPage;
  CTransferBufferRef rest = m->getBufferRef(kPool);
  EXPECT_EQ(kPool - used, rest->getSize());
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(rest->getRawPointer()) % kPage);
}

// ---- Pool exhaustion and partial grants.

TEST_F(BufferManagerTest, ThreeFiveMiBBuffersFillThePool) {
  const LogLineCounter usedUp(
      "Buffer Manager: Unable to retrieve at least some memory of the memory pool, "
      "all memory is used up!");
  Poco::SharedPtr<ITransferBufferManager> m = allocatedStatic();
  std::vector<std::unique_ptr<CTransferBufferRef>> held;
  for (int i = 0; i < 3; ++i) {
    CTransferBuffer& buffer = m->getBuffer(5 * kMiB);
    held.emplace_back(new CTransferBufferRef(m.get(), buffer));
  }
  // Three times 5 MiB is the full 15 MiB and no buffer is free, so not even a partial grant is
  // possible.
  EXPECT_THROW(m->getBuffer(5 * kMiB), Insufficient);
  EXPECT_EQ(1, usedUp.added());

  char* second = held[1]->get().getRawPointer();
  // Dropping the middle reference frees its buffer. The next request is an exact fit, so it is
  // served from the list and the pool is not asked.
  held[1].reset();
  CTransferBufferRef again = m->getBufferRef(5 * kMiB);
  EXPECT_EQ(second, again->getRawPointer());
}

TEST_F(BufferManagerTest, InsufficientMemoryText) {
  EXPECT_STREQ("Unable to allocate memory from memory pool, all memory is used up",
               Insufficient().what());
}

struct GrantCase {
  std::vector<uint64_t> held;  // Taken first and kept.
  uint64_t request;
  uint64_t granted;            // 0: throws.
};

class BufferManagerGrant : public BufferManagerTest,
                           public ::testing::WithParamInterface<GrantCase> {};

TEST_P(BufferManagerGrant, WhatIsLeftOfThePool) {
  const GrantCase& c = GetParam();
  Poco::SharedPtr<ITransferBufferManager> m = allocatedStatic();
  std::vector<std::unique_ptr<CTransferBufferRef>> held;
  for (uint64_t size : c.held) {
    CTransferBuffer& buffer = m->getBuffer(size);
    ASSERT_EQ(size, buffer.getSize());
    held.emplace_back(new CTransferBufferRef(m.get(), buffer));
  }
  // Zero can stand for failure because a granted buffer has at least one byte.
  if (c.granted == 0) {
    EXPECT_THROW(m->getBuffer(c.request), Insufficient);
    return;
  }
  CTransferBufferRef ref = m->getBufferRef(c.request);
  EXPECT_EQ(c.granted, ref->getSize());
}

// With 10 MiB held, a request for 8 MiB gets the 5 MiB left. A held size of 15728639 rounds up to
// all 3840 pages, so not one byte remains for the next request. Three pages asked with one left
// give 4096 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufferManagerGrant,
    ::testing::Values(GrantCase{{}, kPool, kPool},
                      GrantCase{{10 * kMiB}, 8 * kMiB, 5 * kMiB},
                      GrantCase{{kPool - kPage}, 100, 100},
                      GrantCase{{kPool - 1}, 1, 0},  // Takes the last page too.
                      GrantCase{{kPool}, 1, 0},
                      GrantCase{{5 * kMiB, 5 * kMiB, 5 * kMiB - kPage}, 3 * kPage, kPage},
                      // The longest of the gaps left, not the first.
                      GrantCase{{kMiB, 13 * kMiB}, 2 * kMiB, kMiB}));

TEST_F(BufferManagerTest, FreeBuffersAreGivenBackWhenThePoolIsFull) {
  Poco::SharedPtr<ITransferBufferManager> m = allocatedStatic();
  char* memory[3];
  {
    CTransferBufferRef a = m->getBufferRef(5 * kMiB);
    CTransferBufferRef b = m->getBufferRef(5 * kMiB);
    CTransferBufferRef c = m->getBufferRef(5 * kMiB);
    memory[0] = a->getRawPointer();
    memory[1] = b->getRawPointer();
    memory[2] = c->getRawPointer();
  }
  // Too far from 5 MiB to reuse; the first two free buffers are given back
  // until 10 MiB fit at the pool's start.
  CTransferBufferRef big = m->getBufferRef(10 * kMiB);
  // A margin of 1 MiB against a difference of 5 MiB rules out reuse. The third buffer stays listed
  // and free, because giving back stops as soon as the request fits; the 5 MiB request below then
  // reuses it.
  EXPECT_EQ(memory[0], big->getRawPointer());
  EXPECT_EQ(10 * kMiB, big->getSize());
  CTransferBufferRef last = m->getBufferRef(5 * kMiB);
  EXPECT_EQ(memory[2], last->getRawPointer());
  EXPECT_THROW(m->getBuffer(1), Insufficient);
}

// ---- Pool life cycle.

TEST_F(BufferManagerTest, NoPoolMeansNoBuffer) {
  const LogLineCounter noPool("getBuffer: Memory pool does not seem to be allocated!");
  const LogLineCounter active("but there are active buffers");
  Poco::SharedPtr<ITransferBufferManager> m(CBufferManagerFactory::createBufferManager(4096));
  EXPECT_FALSE(m->isAllocated());
  EXPECT_THROW(m->getBuffer(10), Insufficient);
  EXPECT_EQ(1, noPool.added());
  m->allocateMemoryPool();
  EXPECT_TRUE(m->isAllocated());
  m->deallocateMemoryPool();  // No buffers: released at once.
  EXPECT_FALSE(m->isAllocated());
  EXPECT_EQ(0, active.added());
}

TEST_F(BufferManagerTest, ReleaseWaitsForTheLastBuffer) {
  const LogLineCounter active(
      "Buffer Manager: received request for buffer deallocation, but there are active "
      "buffers!");
  Poco::SharedPtr<ITransferBufferManager> m = allocatedStatic();
  {
    CTransferBufferRef out = m->getBufferRef(1000);
    CTransferBufferRef back = m->getBufferRef(1000);
    (void)back;
    {
      // This buffer is free and of the right size, so the throw below shows that a scheduled
      // release stops reuse as well as new blocks.
      CTransferBufferRef gone = m->getBufferRef(1000);
    }
    m->deallocateMemoryPool();
    EXPECT_EQ(1, active.added());
    EXPECT_FALSE(m->isAllocated());
    EXPECT_THROW(m->getBuffer(1000), Insufficient);
  }
  // The last reference completed the release: no pool, no list.
  EXPECT_FALSE(m->isAllocated());
  // References are destroyed in reverse order, so back goes first; the return of out then finds
  // every buffer free and drops the pool.
  EXPECT_THROW(m->getBuffer(1000), Insufficient);
  m->allocateMemoryPool();
  EXPECT_TRUE(m->isAllocated());
  CTransferBufferRef fresh = m->getBufferRef(1000);
  EXPECT_EQ(1000u, fresh->getSize());
}

TEST_F(BufferManagerTest, AllocateCancelsAScheduledRelease) {
  Poco::SharedPtr<ITransferBufferManager> m = allocatedStatic();
  char* memory = nullptr;
  {
    CTransferBufferRef out = m->getBufferRef(1000);
    memory = out->getRawPointer();
    m->deallocateMemoryPool();
    EXPECT_FALSE(m->isAllocated());
    // Called while out is still held, so the release is cancelled before the return that would
    // otherwise drop the pool.
    m->allocateMemoryPool();
    EXPECT_TRUE(m->isAllocated());
  }
  // Pool and buffer kept: the same memory comes back.
  EXPECT_TRUE(m->isAllocated());
  CTransferBufferRef again = m->getBufferRef(1000);
  EXPECT_EQ(memory, again->getRawPointer());
}

TEST_F(BufferManagerTest, UnknownBuffersAreLoggedAndIgnored) {
  const LogLineCounter emptyList("releaseBuffer called, but buffers list is empty!");
  const LogLineCounter notFound("Buffer passed to releaseBuffer not found in buffers list!");
  Poco::SharedPtr<ITransferBufferManager> m = allocatedStatic();
  char outside[4];
  CTransferBuffer stranger(outside, sizeof outside);
  // No buffer has been made yet, so this takes the empty-list path. Once out exists, the same call
  // gets as far as the lookup and finds no match.
  m->releaseBuffer(stranger);
  EXPECT_EQ(1, emptyList.added());
  CTransferBufferRef out = m->getBufferRef(1000);
  m->releaseBuffer(stranger);
  EXPECT_EQ(1, notFound.added());
  // The real buffer is still out.
  CTransferBufferRef other = m->getBufferRef(1000);
  // Had the stranger's release freed the real buffer, this exact fit would have reused its
  // address.
  EXPECT_NE(out->getRawPointer(), other->getRawPointer());
  CTransferBufferRef unmanaged(nullptr, stranger);  // Releases nothing.
  EXPECT_EQ(outside, unmanaged->getRawPointer());
}

// ---- Channels share one manager from their own threads.

TEST_F(BufferManagerTest, ConcurrentChannelsNeverShareMemory) {
  Poco::SharedPtr<ITransferBufferManager> m(CBufferManagerFactory::createBufferManager(0));
  m->allocateMemoryPool();
  const int kThreads = 8;
  const int kRounds = 300;
  // Each thread writes only its own element, so no lock is needed, and the counts are read after
  // the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while earlier threads still run.
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Speeds run from 20000 to 68853, so the desired size moves between 10000 and 34426 and
        // either it or the request may set the buffer size.
        m->updateTransferSpeed(static_cast<uint64_t>(20000 + 997 * ((t + r) % 50)));
        try {
          // Requests reach 31299 bytes, or 8 pages, so eight held buffers take at most 64 of the
          // 3840 pages, and running out counts as a failure.
          CTransferBufferRef ref = m->getBufferRef(static_cast<uint64_t>(3000 + t * 4000 + r));
          uint64_t free = 0;
          char* at = ref->getPointerForWriting(free);
          // Fills the whole buffer with this thread's letter; if two buffers overlapped, another
          // thread's letter could turn up in the check below.
          std::memset(at, 'a' + t, free);
          ref->commitData(free);
          std::this_thread::yield();
          for (uint64_t i = 0; i < free; ++i) {
            if (at[i] != 'a' + t) {
              ++failures[t];
              break;
            }
          }
        } catch (const Insufficient&) {
          // An exception leaving a thread function would end the program, so it is counted here
          // and reported after the joins.
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
  // Each reference ended with its round, so every buffer is free and the pool goes at once.
  m->deallocateMemoryPool();
  EXPECT_FALSE(m->isAllocated());
}

}  // namespace
}  // namespace bv_transfers
