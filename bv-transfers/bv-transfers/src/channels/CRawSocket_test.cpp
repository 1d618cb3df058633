/*
 * Runs readiness waits against a connected socket pair: a time-out, success, an unknown type and
 * an invalid descriptor.
 */
#include "channels/CRawSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

TEST(RawSocketTest, WaitsForReadableAndWritable) {
  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  CRawSocket a(fds[0]);
  EXPECT_EQ(2, a.waitAvailable(CRawSocket::kReadable, 20)) << "nothing to read yet";
  EXPECT_EQ(0, a.waitAvailable(CRawSocket::kWritable, 20));
  // A byte written at the peer's end is what turns the same wait from 2 into 0 below.
  ASSERT_EQ(1, ::write(fds[1], "x", 1));
  EXPECT_EQ(0, a.waitAvailable(CRawSocket::kReadable, 20));
  EXPECT_EQ(1, a.waitAvailable(7, 20));
  EXPECT_EQ(0, a.setOption(1, 1));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(2, CRawSocket(-1).waitAvailable(CRawSocket::kReadable, 20));
}

}  // namespace
}  // namespace bv_transfers
