/*
 * Checks the queue's order, its blocking, several producers at once and selective dropping. The
 * single-threaded cases never pop more than they have queued, because a pop on an empty queue
 * would block the test for good.
 */
#include "engine/CTransferEngineRequestQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "channels/ITransferChannel.h"

namespace bv_transfers {
namespace {

typedef CTransferEngineRequestQueue Queue;

TEST(EngineRequestQueueTest, RequestsComeOutInTheOrderTheyWentIn) {
  Queue q;
  q.AddRequest(Queue::kScheduleTransfers);
  // The queue does not match payloads to types, so a plain int will do.
  q.AddRequest(Queue::kGroupMark, 13);
  q.AddRequest(Queue::kStop);
  Queue::RequestType type;
  Poco::Any payload;
  q.PopRequest(type, payload);
  EXPECT_EQ(Queue::kScheduleTransfers, type);
  EXPECT_TRUE(payload.empty());
  // Added while the first is being handled: after the ones before it.
  q.AddRequest(Queue::kFilesInit, 12);
  const Queue::RequestType rest[] = {Queue::kGroupMark, Queue::kStop, Queue::kFilesInit};
  for (Queue::RequestType expected : rest) {
    q.PopRequest(type, payload);
    EXPECT_EQ(expected, type);
  }
  EXPECT_EQ(0u, q.size());
}

TEST(EngineRequestQueueTest, PopBlocksUntilARequestIsAdded) {
  Queue q;
  std::atomic<bool> popped(false);
  Queue::RequestType type = Queue::kScheduleTransfers;
  std::thread worker([&] {
    Poco::Any payload;
    q.PopRequest(type, payload);
    popped = true;
  });
  // The worker may reach PopRequest before or after this add. Both orders end, since a pop looks
  // at the deque first and waits only if it is empty.
  q.AddRequest(Queue::kStop);
  worker.join();
  EXPECT_TRUE(popped);
  EXPECT_EQ(Queue::kStop, type);
}

TEST(EngineRequestQueueTest, ManyProducersLoseNothing) {
  Queue q;
  const int kProducers = 4, kEach = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&q, p] {
      // Gives every request its own number: producer 2 with i = 3 adds 2 * 500 + 3 = 1003. A
      // repeated request would count 2 in seen, and a lost one would leave the popping loop short.
      for (int i = 0; i < kEach; ++i) q.AddRequest(Queue::kScheduleTransfers, p * kEach + i);
    });
  std::vector<int> seen(kProducers * kEach, 0);
  // Pops while the producers are still adding, hence the join only afterwards.
  for (int n = 0; n < kProducers * kEach; ++n) {
    Queue::RequestType type;
    Poco::Any payload;
    q.PopRequest(type, payload);
    ++seen.at(Poco::AnyCast<int>(payload));
  }
  for (auto& t : producers) t.join();
  for (int s : seen) EXPECT_EQ(1, s);
}

TEST(EngineRequestQueueTest, DroppingAChannelsRequestsKeepsEverythingElse) {
  Queue q;
  int a = 0, b = 0;  // Only their addresses are used.
  const ITransferChannel* ca = reinterpret_cast<const ITransferChannel*>(&a);
  const ITransferChannel* cb = reinterpret_cast<const ITransferChannel*>(&b);
  q.AddRequest(Queue::kChannelCompleted, ca);
  q.AddRequest(Queue::kChannelPaused, cb);
  q.AddRequest(Queue::kChannelFailed, ca);
  q.AddRequest(Queue::kScheduleTransfers);
  q.AddRequest(Queue::kChannelPaused, ca);
  q.AddRequest(Queue::kGroupMark, ca);  // Not a channel request: kept.
  // Takes out the first, third and fifth of the six requests; the other three must keep their
  // order.
  q.DropChannelRequests(ca);
  ASSERT_EQ(3u, q.size());
  Queue::RequestType type;
  Poco::Any payload;
  q.PopRequest(type, payload);
  EXPECT_EQ(Queue::kChannelPaused, type);
  EXPECT_EQ(cb, Poco::AnyCast<const ITransferChannel*>(payload));
  q.PopRequest(type, payload);
  EXPECT_EQ(Queue::kScheduleTransfers, type);
  q.PopRequest(type, payload);
  EXPECT_EQ(Queue::kGroupMark, type);
}

}  // namespace
}  // namespace bv_transfers
