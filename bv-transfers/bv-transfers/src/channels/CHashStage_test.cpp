#include "channels/CHashStage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

std::string digestOf(const std::string& text) {
  CMd5Digest d;
  d.update(text.data(), text.size());
  return d.hexDigest();
}

// Chunks are hashed in the order handed over, whatever their sizes, and a
// stage started again on a reset digest hashes afresh.
TEST(HashStageTest, HashesChunksInOrder) {
  std::string all;
  std::vector<std::string> chunks;
  for (int i = 0; i < 200; ++i) {
    chunks.push_back(std::string(static_cast<size_t>(1 + (i * 7919) % 5000), static_cast<char>('a' + i % 26)));
    all += chunks.back();
  }
  CMd5Digest digest;
  {
    CHashStage stage(digest);
    uint64_t last = 0;
    for (const std::string& c : chunks) {
      last = stage.submit(c.data(), c.size());
      if (last % 3 == 0) {
        stage.waitHashed(last - 1);
        EXPECT_GE(stage.hashed(), last - 1);
      }
    }
    EXPECT_EQ(200u, last);
    stage.drain();
    EXPECT_EQ(200u, stage.hashed());
  }
  EXPECT_EQ(digestOf(all), digest.hexDigest());

  digest.reset();
  {
    CHashStage stage(digest);
    stage.submit("abc", 3);
  }  // The destructor hashes what is queued.
  EXPECT_EQ(digestOf("abc"), digest.hexDigest());
}

}  // namespace
}  // namespace bv_transfers
