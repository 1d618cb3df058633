/*
 * Exercises the path from a real file change through the watch thread to a subscriber of
 * fileChanged, and the dispatch of CDirectoriesWatcher on its own. The file watchers share the
 * process-wide folder watcher, so its thread and registrations outlive a single test, and each
 * watcher or callback has to be unregistered before it goes away. Events arrive on another thread,
 * so tests wait for a number of them instead of sleeping. To show that something was not raised,
 * they wait for a later event that must come after it.
 */
#include "watch/CFileWatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include "bv-test-support/LibraryTestEnvironment.h"
#include "bv-test-support/TempDir.h"
#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "bvt-core/string_convert.h"
#include "watch/CDirectoriesWatcher.h"

namespace bv_transfers {
namespace {

using files_watch::FileSystemEvent;

// Upper limit of one wait, reached only when expected events stay away; a passing wait ends as
// soon as they are in.
constexpr auto kDeadline = std::chrono::seconds(10);

// The library log of the whole program, one temporary folder.
BV_LIBRARY_TEST_ENVIRONMENT(bv_test_support::kTestInactivityMs);

int countLogLines(const std::string& needle) {
  return bv_test_support::LibraryTestEnvironment::countLogLines(needle);
}

std::wstring wide(const std::string& s) {
  std::wstring w;
  string_convert::StringToWstring(s, w);
  return w;
}

// The open, write and close together decide which events a test sees. A new file gives ADDED on
// creation and MODIFIED on close; an existing one gives only MODIFIED. Several writes before the
// close would still be one MODIFIED.
void writeFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(static_cast<ssize_t>(text.size()),
            write(fd, text.data(), text.size()));
  close(fd);
}

// Subscribes to a file watcher and records what it raises.
class EventRecorder {
 public:
  // The recorder keeps a reference, so declare it after its watcher: it is then destroyed first
  // and unsubscribes from an object that still exists.
  explicit EventRecorder(CFileWatcher& watcher) : m_watcher(watcher) {
    m_watcher.fileChanged += Poco::delegate(this, &EventRecorder::onEvent);
  }
  ~EventRecorder() {
    m_watcher.fileChanged -= Poco::delegate(this, &EventRecorder::onEvent);
  }

  // Returns a copy of what has been recorded, also after a timeout, so a missing event shows up as
  // a failed comparison and not as a hang. The result can hold more than count events, which lets
  // an exact comparison catch surplus ones.
  std::vector<FileSystemEvent> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mtx);
    m_cv.wait_for(lock, kDeadline, [&] { return m_events.size() >= count; });
    return m_events;
  }
  std::vector<FileSystemEvent> events() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_events;
  }
  std::atomic<bool> throwNext{false};  // set before the event it applies to

 private:
  // Runs on the watch thread, except where a test raises the notice itself. The event is recorded
  // before the throw, so waitFor counts the failing delivery as well.
  void onEvent(const void*, FileSystemEvent& event) {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      m_events.push_back(event);
      m_cv.notify_all();
    }
    // exchange clears the flag in the same step, so one setting makes exactly one delivery fail.
    if (throwNext.exchange(false)) {
      throw std::runtime_error("subscriber failed");
    }
  }

  CFileWatcher& m_watcher;
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<FileSystemEvent> m_events;
};

class CFileWatcherTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  const bv_test_support::LogSince m_log;  // this test's lines
  bv_test_support::TempDir m_temp{"bv_watch"};
  // Initialised from m_temp, so it must stay declared after it.
  const std::string m_dir = m_temp.path();
};

// Both watchers register the same folder and get separate ids, while inotify hands out one
// descriptor for it. Each change therefore reaches both, and the file name comparison in
// onWatchEvent has to separate them.
TEST_F(CFileWatcherTest, TwoWatchedFilesOfOneFolderHearOnlyTheirOwnChanges) {
  writeFile(path("a.txt"), "a");
  writeFile(path("other.txt"), "o");
  CFileWatcher watchA;
  CFileWatcher watchB;
  EventRecorder gotA(watchA);
  EventRecorder gotB(watchB);
  EXPECT_FALSE(watchA.isStarted());
  ASSERT_EQ(0, watchA.startWatching(wide(path("a.txt"))));
  // b.txt does not exist yet. That is allowed, since the parent folder is what gets watched.
  ASSERT_EQ(0, watchB.startWatching(wide(path("b.txt"))));
  EXPECT_TRUE(watchA.isStarted());
  EXPECT_TRUE(watchB.isStarted());

  // Notices arrive in order, so once a later one is in, an earlier change of
  // another file would have shown up already.
  writeFile(path("other.txt"), "changed");
  writeFile(path("a.txt"), "changed");
  ASSERT_EQ(std::vector<FileSystemEvent>{files_watch::FS_EVENT_MODIFIED},
            gotA.waitFor(1));

  // Creation and close are two notices here, unlike the append to the existing a.txt above, which
  // gave one.
  writeFile(path("b.txt"), "new");
  std::vector<FileSystemEvent> expectedB = {files_watch::FS_EVENT_ADDED,
                                            files_watch::FS_EVENT_MODIFIED};
  ASSERT_EQ(expectedB, gotB.waitFor(expectedB.size()));

  // a.txt is removed first, so a wrongly passed on deletion would stand before the expected one in
  // watchB's list.
  ASSERT_EQ(0, unlink(path("a.txt").c_str()));
  ASSERT_EQ(0, unlink(path("b.txt").c_str()));
  expectedB.push_back(files_watch::FS_EVENT_DELETED);
  EXPECT_EQ(expectedB, gotB.waitFor(expectedB.size()));
  std::vector<FileSystemEvent> expectedA = {files_watch::FS_EVENT_MODIFIED,
                                            files_watch::FS_EVENT_DELETED};
  EXPECT_EQ(expectedA, gotA.waitFor(expectedA.size()));
}

// Both names lie in one watched folder, so the two halves of the rename are joined into a single
// Moved notice carrying the new name "final". It has no matching event and comes out as
// FS_EVENT_NONE.
TEST_F(CFileWatcherTest, RenameOntoTheWatchedNameIsRaisedAsNone) {
  writeFile(path("draft"), "x");
  CFileWatcher watcher;
  EventRecorder got(watcher);
  ASSERT_EQ(0, watcher.startWatching(wide(path("final"))));
  const int before =
      countLogLines("[Error] FwActionToFsEvent: unexpected action received: 4");

  ASSERT_EQ(0, rename(path("draft").c_str(), path("final").c_str()));
  EXPECT_EQ(std::vector<FileSystemEvent>{files_watch::FS_EVENT_NONE},
            got.waitFor(1));
  // The action is translated before the callback is called, so the log line is already written
  // when waitFor returns.
  EXPECT_EQ(before + 1, countLogLines("[Error] FwActionToFsEvent: unexpected "
                                      "action received: 4"));
}

// The second start returns early without registering anything, and the third is refused because
// the names differ. Neither may disturb the watch on "f".
TEST_F(CFileWatcherTest, StartTwiceSameFileKeepsOneWatchAnotherFileIsRefused) {
  CFileWatcher watcher;
  EventRecorder got(watcher);
  ASSERT_EQ(0, watcher.startWatching(wide(path("f"))));
  EXPECT_EQ(0, watcher.startWatching(wide(path("f"))));
  EXPECT_EQ(5, watcher.startWatching(wide(path("g"))));
  EXPECT_EQ(1, m_log.count("[Warning] String watching of the file that is "
                            "already being monitored: f"));
  EXPECT_EQ(1, m_log.count("[Warning] CFileWatcher: trying to start monitoring "
                           "file while file watcher is already monitoring "
                           "another one"));

  // One watch: each change is raised once. "g" is not watched.
  writeFile(path("g"), "x");
  writeFile(path("f"), "x");
  std::vector<FileSystemEvent> expected = {files_watch::FS_EVENT_ADDED,
                                           files_watch::FS_EVENT_MODIFIED};
  ASSERT_EQ(expected, got.waitFor(expected.size()));
  ASSERT_EQ(0, unlink(path("f").c_str()));
  expected.push_back(files_watch::FS_EVENT_DELETED);
  EXPECT_EQ(expected, got.waitFor(expected.size()));
}

// The missing folder is found by stat before inotify is asked. The resulting negative id becomes
// an exception inside watchDirectory, is logged there, and reaches the caller as result 2.
TEST_F(CFileWatcherTest, MissingFolderFailsAndALaterStartWorks) {
  CFileWatcher watcher;
  const int before =
      countLogLines("[Error] Exception caught when adding directory to watch "
                    "list: ");
  EXPECT_EQ(2, watcher.startWatching(wide(path("no/such/file"))));
  EXPECT_FALSE(watcher.isStarted());
  EXPECT_EQ(before + 1, countLogLines("[Error] Exception caught when adding "
                                      "directory to watch list: "));
  // This line is logged before the attempt, so it appears for a failed start too. The folder is
  // the parent path with its trailing slash.
  EXPECT_EQ(1, m_log.count("Start watching directory: " + m_dir + "/no/such/"));

  // The failed start left nothing behind.
  EventRecorder got(watcher);
  // Same file name as in the failed start: had the watcher still counted as started, this call
  // would return 0 as "already watching" and no event would follow.
  ASSERT_EQ(0, watcher.startWatching(wide(path("file"))));
  writeFile(path("file"), "x");
  EXPECT_EQ(files_watch::FS_EVENT_ADDED, got.waitFor(1).at(0));
}

TEST_F(CFileWatcherTest, PathsWithoutAFileNameFailWithoutWatching) {
  // "sub/" would watch m_dir itself, where the witness below writes.
  ASSERT_EQ(0, mkdir(path("sub").c_str(), 0755));
  const std::string cases[] = {"", path("sub") + "/", "/"};
  {
    CFileWatcher watcher;
    for (const std::string& p : cases) {
      EXPECT_EQ(2, watcher.startWatching(wide(p))) << "'" << p << "'";
      EXPECT_FALSE(watcher.isStarted()) << "'" << p << "'";
    }
    // Nothing was left registered: a file can still be watched.
    EventRecorder got(watcher);
    ASSERT_EQ(0, watcher.startWatching(wide(path("f"))));
    writeFile(path("f"), "x");
    EXPECT_EQ(files_watch::FS_EVENT_ADDED, got.waitFor(1).at(0));
  }
  // The destroyed watcher is not called for changes of those folders.
  CFileWatcher witness;
  EventRecorder witnessGot(witness);
  ASSERT_EQ(0, witness.startWatching(wide(path("g"))));
  writeFile(path("g"), "x");
  EXPECT_EQ(2u, witnessGot.waitFor(2).size());
}

// Raises a notice from inside watchDirectory, as the watch thread does for
// one that waited for the directories watcher's mutex while the watch was
// being added.
class NoticeOnStartWatcher : public CFileWatcher {
 public:
  explicit NoticeOnStartWatcher(std::string folder)
      : m_noticeFolder(std::move(folder)) {}
  // The base class has to store the id first, because onWatchEvent compares the notice's id with
  // the stored one and drops a mismatch. The folder must also equal the watcher's own, including
  // the trailing slash.
  void onWatchStarted(unsigned long watchId) override {
    CFileWatcher::onWatchStarted(watchId);
    onWatchEvent(watchId, m_noticeFolder, "f", files_watch::FS_EVENT_ADDED);
  }

 private:
  std::string m_noticeFolder;
};

// If the id were stored only after watchDirectory returned, this notice would be logged as having
// an unexpected id and lost.
TEST_F(CFileWatcherTest, NoticeRightAfterTheWatchIsAddedIsRaised) {
  const std::string unexpected =
      "Unexpected watch id received in watcher callback: ";
  const int before = countLogLines(unexpected);
  NoticeOnStartWatcher watcher(m_dir + "/");
  EventRecorder got(watcher);
  ASSERT_EQ(0, watcher.startWatching(wide(path("f"))));
  // No waiting is needed: the notice was raised on this thread inside startWatching, and no file
  // was touched.
  EXPECT_EQ(std::vector<FileSystemEvent>{files_watch::FS_EVENT_ADDED},
            got.events());
  EXPECT_EQ(before, countLogLines(unexpected));
}

// Covers the way from not watching to watching and back, twice, with one object and one
// subscriber.
TEST_F(CFileWatcherTest, StopWatchingSilencesAndAllowsAnotherStart) {
  CFileWatcher watcher;
  const int stops = countLogLines("Stop watching directory with id: ");
  watcher.stopWatching();  // not watching: nothing happens
  EXPECT_EQ(stops, countLogLines("Stop watching directory with id: "));
  EXPECT_FALSE(watcher.isStarted());

  EventRecorder got(watcher);
  ASSERT_EQ(0, watcher.startWatching(wide(path("f"))));
  watcher.stopWatching();
  EXPECT_FALSE(watcher.isStarted());
  EXPECT_EQ(stops + 1, countLogLines("Stop watching directory with id: "));

  // A witness on the same folder sees the change; the stopped one must not.
  CFileWatcher witness;
  EventRecorder witnessGot(witness);
  ASSERT_EQ(0, witness.startWatching(wide(path("f"))));
  writeFile(path("f"), "x");
  // Waiting for the second event matters: the first notice has been handed to its whole list of
  // listeners before the second is processed, so a wrong call for the creation would be recorded
  // by now.
  ASSERT_EQ(2u, witnessGot.waitFor(2).size());
  EXPECT_TRUE(got.events().empty());

  // Watching again after a stop, here another file.
  ASSERT_EQ(0, watcher.startWatching(wide(path("h"))));
  writeFile(path("h"), "x");
  EXPECT_EQ(files_watch::FS_EVENT_ADDED, got.waitFor(1).at(0));
}

TEST_F(CFileWatcherTest, ThrowingSubscriberIsLoggedAndWatchingGoesOn) {
  CFileWatcher watcher;
  EventRecorder got(watcher);
  ASSERT_EQ(0, watcher.startWatching(wide(path("f"))));
  // Has to be set before the write, since the watch thread may deliver the creation at once. ADDED
  // then throws and MODIFIED goes through normally.
  got.throwNext = true;
  writeFile(path("f"), "x");
  std::vector<FileSystemEvent> expected = {files_watch::FS_EVENT_ADDED,
                                           files_watch::FS_EVENT_MODIFIED};
  EXPECT_EQ(expected, got.waitFor(expected.size()));
  // The exception is logged before the watch thread goes on to MODIFIED, so having both events
  // means the line is there.
  EXPECT_EQ(1, m_log.count("[Error] Exception caught in onWatchEvent: "
                           "subscriber failed"));
}

// Drives CDirectoriesWatcher's dispatch directly, without the file system.
class FakeCallback : public CDirectoriesWatcher::IWatchCallback {
 public:
  void onWatchEvent(unsigned long watchId, const std::string& folder,
                    const std::string& fileName,
                    FileSystemEvent event) override {
    // Throws before recording, so a failed call leaves no entry in calls.
    if (fileName == "boom") throw std::runtime_error("callback failed");
    calls.push_back({watchId, folder + fileName, event});
  }
  void onWatchStarted(unsigned long watchId) override {
    started.push_back(watchId);
  }
  struct Call {
    unsigned long id;
    std::string path;
    FileSystemEvent event;
    bool operator==(const Call& o) const {
      return id == o.id && path == o.path && event == o.event;
    }
  };
  std::vector<Call> calls;
  std::vector<unsigned long> started;
};

// Notices are fed in by hand on the test thread under a really registered id. This reaches
// branches that are hard to time with real files, such as a notice for an id that has just been
// removed.
TEST_F(CFileWatcherTest, DirectoriesWatcherMapsActionsAndDropsUnknownIds) {
  CDirectoriesWatcher* dw = CSingleton<CDirectoriesWatcher>::getInstance();
  ASSERT_NE(nullptr, dw);
  FakeCallback cb;
  const unsigned long id = dw->watchDirectory(wide(m_dir), &cb);
  ASSERT_NE(CDirectoriesWatcher::kInvalidWatchId, id);
  EXPECT_EQ(std::vector<unsigned long>{id}, cb.started);

  struct Case {
    dirwatch::Action action;
    FileSystemEvent event;
  } cases[] = {
      {dirwatch::Action::Add, files_watch::FS_EVENT_ADDED},
      {dirwatch::Action::Delete, files_watch::FS_EVENT_DELETED},
      {dirwatch::Action::Modified, files_watch::FS_EVENT_MODIFIED},
      {dirwatch::Action::Moved, files_watch::FS_EVENT_NONE},
  };
  std::vector<FakeCallback::Call> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(c.event, CDirectoriesWatcher::FwActionToFsEvent(c.action));
    // The folder "/d/" differs from the watched one on purpose: dispatch goes by id alone and
    // passes folder and name on as given.
    dw->handleFileAction(static_cast<dirwatch::WatchId>(id), "/d/", "n",
                         c.action, "old");
    expected.push_back({id, "/d/n", c.event});
  }
  // Unregistered ids are dropped; a throwing callback is logged.
  dw->handleFileAction(static_cast<dirwatch::WatchId>(id) + 1000, "/d/", "n",
                       dirwatch::Action::Add, "");
  dw->handleFileAction(static_cast<dirwatch::WatchId>(id), "/d/", "boom",
                       dirwatch::Action::Add, "");
  EXPECT_EQ(1, m_log.count("[Error] Exception caught in handleFileAction: "
                           "callback failed"));

  // Must come before cb goes out of scope, as the shared watcher holds a plain pointer to it. The
  // notice that follows uses the old id and must find no callback.
  dw->unwatchDirectory(id);
  dw->handleFileAction(static_cast<dirwatch::WatchId>(id), "/d/", "n",
                       dirwatch::Action::Add, "");
  // Four calls, one for each row of the table; the unknown id, the throwing name and the removed
  // id add nothing.
  EXPECT_EQ(expected, cb.calls);
}

}  // namespace
}  // namespace bv_transfers
