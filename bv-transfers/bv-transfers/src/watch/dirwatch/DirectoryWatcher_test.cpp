#include "watch/dirwatch/DirectoryWatcher.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"

namespace bv_transfers {
namespace dirwatch {
namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

struct Notice {
  WatchId id;
  std::string directory;
  std::string filename;
  Action action;
  std::string oldFilename;

  bool operator==(const Notice& o) const {
    return id == o.id && directory == o.directory && filename == o.filename &&
           action == o.action && oldFilename == o.oldFilename;
  }
};

std::ostream& operator<<(std::ostream& os, const Notice& n) {
  return os << "{" << n.id << " " << n.directory << " " << n.filename << " "
            << static_cast<int>(n.action) << " '" << n.oldFilename << "'}";
}

class RecordingListener : public WatchListener {
 public:
  void handleFileAction(WatchId id, const std::string& directory,
                        const std::string& filename, Action action,
                        const std::string& oldFilename) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_notices.push_back(Notice{id, directory, filename, action, oldFilename});
    m_cv.notify_all();
  }

  // Waits until |count| notices arrived; returns them (fewer on timeout).
  std::vector<Notice> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mtx);
    m_cv.wait_for(lock, kDeadline, [&] { return m_notices.size() >= count; });
    return m_notices;
  }

  std::vector<Notice> snapshot() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_notices;
  }

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<Notice> m_notices;
};

void writeFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(static_cast<ssize_t>(text.size()),
            write(fd, text.data(), text.size()));
  close(fd);
}

// The library log of the whole program, one temporary folder.
BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

// The kernel's limit of queued events per inotify instance.
long maxQueuedEvents() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  long n = -1;
  in >> n;
  return in ? n : -1;
}

class DirectoryWatcherTest : public ::testing::Test {
 protected:
  void TearDown() override { m_watcher.stop(); }
  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  const bv_test_support::LogSince m_log;  // this test's lines
  bv_test_support::TempDir m_temp{"bv_dirwatch"};
  const std::string m_dir = m_temp.path();
  DirectoryWatcher m_watcher;
};

TEST_F(DirectoryWatcherTest, ReportsCreateWriteMoveDeleteInOrder) {
  RecordingListener listener;
  WatchId id = m_watcher.addWatch(m_dir, &listener);
  ASSERT_GT(id, 0);
  m_watcher.watch();

  // Each step waits for its notices: the kernel merges two identical
  // events that are queued back to back.
  const std::string d = m_dir + "/";
  writeFile(path("a.txt"), "one");
  std::vector<Notice> expected = {{id, d, "a.txt", Action::Add, ""},
                                  {id, d, "a.txt", Action::Modified, ""}};
  ASSERT_EQ(expected, listener.waitFor(expected.size()));

  writeFile(path("a.txt"), "two");
  expected.push_back({id, d, "a.txt", Action::Modified, ""});
  ASSERT_EQ(expected, listener.waitFor(expected.size()));

  ASSERT_EQ(0, rename(path("a.txt").c_str(), path("b.txt").c_str()));
  ASSERT_EQ(0, unlink(path("b.txt").c_str()));
  expected.push_back({id, d, "b.txt", Action::Moved, "a.txt"});
  expected.push_back({id, d, "b.txt", Action::Delete, ""});
  EXPECT_EQ(expected, listener.waitFor(expected.size()));
}

TEST_F(DirectoryWatcherTest, EveryIdOfOneFolderHearsEveryNotice) {
  RecordingListener first;
  RecordingListener second;
  // The second spelling of the folder already ends with "/".
  WatchId id1 = m_watcher.addWatch(m_dir, &first);
  WatchId id2 = m_watcher.addWatch(m_dir + "/", &second);
  WatchId id3 = m_watcher.addWatch(m_dir, &second);
  ASSERT_GT(id1, 0);
  ASSERT_GT(id2, 0);
  ASSERT_GT(id3, 0);
  EXPECT_NE(id1, id2);
  EXPECT_NE(id2, id3);
  m_watcher.watch();

  writeFile(path("x"), "1");
  writeFile(path("y"), "2");

  const std::string d = m_dir + "/";
  std::vector<Notice> expectedFirst = {
      {id1, d, "x", Action::Add, ""}, {id1, d, "x", Action::Modified, ""},
      {id1, d, "y", Action::Add, ""}, {id1, d, "y", Action::Modified, ""}};
  std::vector<Notice> expectedSecond = {
      {id2, d, "x", Action::Add, ""}, {id3, d, "x", Action::Add, ""},
      {id2, d, "x", Action::Modified, ""}, {id3, d, "x", Action::Modified, ""},
      {id2, d, "y", Action::Add, ""}, {id3, d, "y", Action::Add, ""},
      {id2, d, "y", Action::Modified, ""}, {id3, d, "y", Action::Modified, ""}};
  EXPECT_EQ(expectedFirst, first.waitFor(expectedFirst.size()));
  EXPECT_EQ(expectedSecond, second.waitFor(expectedSecond.size()));

  // Removing one id leaves the folder watched for the others.
  m_watcher.removeWatch(id1);
  m_watcher.removeWatch(id2);
  m_watcher.removeWatch(9999);  // unknown: ignored
  ASSERT_EQ(0, unlink(path("x").c_str()));
  std::vector<Notice> later = second.waitFor(expectedSecond.size() + 1);
  ASSERT_EQ(expectedSecond.size() + 1, later.size());
  EXPECT_EQ((Notice{id3, d, "x", Action::Delete, ""}), later.back());
  EXPECT_EQ(expectedFirst.size(), first.snapshot().size());
}

TEST_F(DirectoryWatcherTest, UnpairedAndCrossFolderMoves) {
  bv_test_support::TempDir outsideDir("bv_dirwatch");
  bv_test_support::TempDir otherDir("bv_dirwatch");
  const std::string outside = outsideDir.path();
  const std::string other = otherDir.path();
  writeFile(outside + "/in", "x");
  writeFile(path("out"), "x");
  writeFile(path("cross"), "x");
  RecordingListener here;
  RecordingListener there;
  WatchId idHere = m_watcher.addWatch(m_dir, &here);
  WatchId idThere = m_watcher.addWatch(other, &there);
  ASSERT_GT(idHere, 0);
  ASSERT_GT(idThere, 0);
  m_watcher.watch();

  // Into the folder from an unwatched one, out of it to an unwatched one,
  // and over to another watched folder.
  ASSERT_EQ(0, rename((outside + "/in").c_str(), path("in").c_str()));
  ASSERT_EQ(0, rename(path("out").c_str(), (outside + "/out").c_str()));
  ASSERT_EQ(0, rename(path("cross").c_str(), (other + "/cross").c_str()));

  const std::string d = m_dir + "/";
  std::vector<Notice> expectedHere = {{idHere, d, "in", Action::Add, ""},
                                      {idHere, d, "out", Action::Delete, ""},
                                      {idHere, d, "cross", Action::Delete, ""}};
  std::vector<Notice> expectedThere = {
      {idThere, other + "/", "cross", Action::Add, ""}};
  EXPECT_EQ(expectedHere, here.waitFor(expectedHere.size()));
  EXPECT_EQ(expectedThere, there.waitFor(expectedThere.size()));
  m_watcher.stop();
}

TEST_F(DirectoryWatcherTest, AddWatchErrors) {
  RecordingListener listener;
  writeFile(path("plain"), "x");
  struct Case {
    std::string dir;
    WatchListener* listener;
    WatchId expected;
  } cases[] = {
      {path("missing"), &listener, kErrorNotFound},
      {path("missing/deeper"), &listener, kErrorNotFound},
      {path("plain"), &listener, kErrorNotDirectory},
      {"", &listener, kErrorUnspecified},
      {m_dir, nullptr, kErrorUnspecified},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, m_watcher.addWatch(c.dir, c.listener)) << c.dir;
  }
}

// Blocks inside its first notice until released.
class BlockingListener : public WatchListener {
 public:
  void handleFileAction(WatchId, const std::string&, const std::string&,
                        Action, const std::string&) override {
    if (calls.fetch_add(1) == 0) {
      entered.set_value();
      release.get_future().wait();
      leftFirstCall.store(true);
    }
  }
  std::atomic<bool> leftFirstCall{false};
  std::atomic<int> calls{0};
  std::promise<void> entered;
  std::promise<void> release;
};

TEST_F(DirectoryWatcherTest, StopJoinsTheThreadAndSilencesListeners) {
  BlockingListener listener;
  ASSERT_GT(m_watcher.addWatch(m_dir, &listener), 0);
  // Written before the thread starts, so that its first read holds many
  // notices: the ones after the blocked first must not be delivered.
  for (int i = 0; i < 20; ++i) writeFile(path("f" + std::to_string(i)), "x");
  m_watcher.watch();
  m_watcher.watch();  // a second start does nothing

  std::future<void> entered = listener.entered.get_future();
  ASSERT_EQ(std::future_status::ready, entered.wait_for(kDeadline));

  // stop() waits for the running notice: when it returns, the notice has
  // ended, whenever the release came.
  std::atomic<bool> stopCalled{false};
  std::future<bool> stopped = std::async(std::launch::async, [this, &stopCalled, &listener] {
    stopCalled.store(true);
    m_watcher.stop();
    return listener.leftFirstCall.load();
  });
  const auto calledBy = std::chrono::steady_clock::now() + kDeadline;
  while (!stopCalled.load() && std::chrono::steady_clock::now() < calledBy) std::this_thread::yield();
  ASSERT_TRUE(stopCalled.load());
  // Gives stop() time to reach its join; if it is slower, the release
  // comes first and the check below still holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener.release.set_value();
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(kDeadline));
  EXPECT_TRUE(stopped.get()) << "stop() returned while a notice was running";
  EXPECT_TRUE(listener.leftFirstCall.load());
  // The thread is joined: nothing after the first notice was delivered.
  EXPECT_EQ(1, listener.calls.load());

  // A stopped watcher does not start again.
  m_watcher.watch();
  for (int i = 0; i < 5; ++i) writeFile(path("g" + std::to_string(i)), "x");
  m_watcher.stop();
  EXPECT_EQ(1, listener.calls.load());
}

// Unwatching while a notice of that watch is being delivered: removeWatch
// does not wait for the listener (it may hold the caller's locks), and once
// it returned no later notice reaches the listener, also those already read
// from the kernel with the one running.
TEST_F(DirectoryWatcherTest, RemoveWatchWhileANoticeIsDeliveredDropsTheRest) {
  BlockingListener listener;
  const WatchId id = m_watcher.addWatch(m_dir, &listener);
  ASSERT_GT(id, 0);
  for (int i = 0; i < 20; ++i) writeFile(path("f" + std::to_string(i)), "x");
  m_watcher.watch();
  std::future<void> entered = listener.entered.get_future();
  ASSERT_EQ(std::future_status::ready, entered.wait_for(kDeadline));

  std::future<void> removed = std::async(std::launch::async, [this, id] { m_watcher.removeWatch(id); });
  EXPECT_EQ(std::future_status::ready, removed.wait_for(kDeadline)) << "removeWatch waited for the listener";
  listener.release.set_value();
  // A second watch of the folder hears a later change: the thread is past
  // the batch, and it delivered nothing more to the removed watch.
  RecordingListener witness;
  ASSERT_GT(m_watcher.addWatch(m_dir, &witness), 0);
  writeFile(path("later"), "x");
  const bool heard = !witness.waitFor(1).empty();
  m_watcher.stop();  // before the listeners on this stack go
  ASSERT_TRUE(heard);
  EXPECT_EQ(1, listener.calls.load());
}

// A listener may remove its own watch from inside a notice.
class SelfRemovingListener : public WatchListener {
 public:
  explicit SelfRemovingListener(DirectoryWatcher& watcher) : m_watcher(watcher) {}
  void handleFileAction(WatchId id, const std::string&, const std::string&, Action, const std::string&) override {
    if (calls.fetch_add(1) == 0) m_watcher.removeWatch(id);
  }
  std::atomic<int> calls{0};

 private:
  DirectoryWatcher& m_watcher;
};

TEST_F(DirectoryWatcherTest, ListenerRemovesItsOwnWatchInsideANotice) {
  SelfRemovingListener listener(m_watcher);
  ASSERT_GT(m_watcher.addWatch(m_dir, &listener), 0);
  for (int i = 0; i < 20; ++i) writeFile(path("f" + std::to_string(i)), "x");
  m_watcher.watch();
  RecordingListener witness;
  ASSERT_GT(m_watcher.addWatch(m_dir, &witness), 0);
  writeFile(path("later"), "x");
  const bool heard = !witness.waitFor(1).empty();
  m_watcher.stop();  // before the listeners on this stack go
  ASSERT_TRUE(heard) << "the watch thread is stuck";
  EXPECT_EQ(1, listener.calls.load());
}

TEST_F(DirectoryWatcherTest, OverflowOfTheKernelQueueIsLogged) {
  RecordingListener listener;
  ASSERT_GT(m_watcher.addWatch(m_dir, &listener), 0);
  // Two events per file (created, closed after writing) before the thread
  // reads: more than this machine's queue holds.
  const long limit = maxQueuedEvents();
  ASSERT_GT(limit, 0) << "cannot read /proc/sys/fs/inotify/max_queued_events";
  if (limit > 200000) GTEST_SKIP() << "max_queued_events is " << limit << ": too many files to overflow it";
  const long files = limit / 2 + 1000;
  for (long i = 0; i < files; ++i) writeFile(path(std::to_string(i)), "");
  m_watcher.watch();
  const std::string line =
      "[Error] Directory watcher: event queue overflowed, notices were lost";
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (m_log.count(line) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(1, m_log.count(line));
}

TEST_F(DirectoryWatcherTest, WithoutAWakeUpDescriptorTheThreadIsNotStarted) {
  // The lowest free descriptor is the only one allowed: inotify gets it and
  // the wake-up eventfd fails.
  int probe = open("/dev/null", O_RDONLY);
  ASSERT_GE(probe, 0);
  close(probe);
  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe) + 1;
  std::unique_ptr<DirectoryWatcher> made;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  try {
    made.reset(new DirectoryWatcher);
  } catch (...) {
  }
  // Restored before any check, so a failure leaves the limit as it was.
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  ASSERT_NE(nullptr, made);
  DirectoryWatcher& watcher = *made;

  RecordingListener listener;
  ASSERT_GT(watcher.addWatch(m_dir, &listener), 0);
  EXPECT_THROW(watcher.watch(), std::runtime_error);
  // stop() returns; a change in the folder would end a thread stuck in
  // poll.
  std::future<void> stopped =
      std::async(std::launch::async, [&watcher] { watcher.stop(); });
  writeFile(path("wake"), "x");
  EXPECT_EQ(std::future_status::ready, stopped.wait_for(kDeadline));
  EXPECT_TRUE(listener.snapshot().empty());
}

TEST(DirectoryWatcherLifecycle, DestroyWithoutStartOrAfterStop) {
  RecordingListener listener;
  bv_test_support::TempDir temp("bv_dirwatch");
  const std::string dir = temp.path();
  {
    DirectoryWatcher never;
    EXPECT_GT(never.addWatch(dir, &listener), 0);
  }
  {
    DirectoryWatcher twice;
    twice.watch();
    twice.stop();
    twice.stop();
  }
  EXPECT_TRUE(listener.snapshot().empty());
}

}  // namespace
}  // namespace dirwatch
}  // namespace bv_transfers
