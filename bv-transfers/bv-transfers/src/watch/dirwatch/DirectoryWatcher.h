#ifndef BV_TRANSFERS_WATCH_DIRWATCH_DIRECTORYWATCHER_H_
#define BV_TRANSFERS_WATCH_DIRWATCH_DIRECTORYWATCHER_H_

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "watch/dirwatch/WatchListener.h"

struct inotify_event;

namespace bv_transfers {
namespace dirwatch {

// Non-recursive folder watcher on Linux inotify, with one thread of its own.
//
// Every addWatch() gets a new id, also for a folder that is already watched;
// each notice of a folder goes to every listener registered for it, in the
// order of their ids. Mapping of inotify events:
//   IN_CREATE                          -> Add
//   IN_DELETE                          -> Delete
//   IN_CLOSE_WRITE                     -> Modified (one per writer that closes
//                                         the file, however many writes it
//                                         made; IN_MODIFY is not used)
//   IN_MOVED_FROM + IN_MOVED_TO        -> Moved, paired by cookie, when both
//                                         names are in the same folder
//   unpaired IN_MOVED_FROM             -> Delete
//   unpaired IN_MOVED_TO               -> Add
// A move between two watched folders is a Delete in the first and an Add in
// the second. Events about the folder itself are not reported. A folder is
// watched from addWatch() on; what changed before watch() is reported once
// the thread runs. The kernel merges two identical events queued back to
// back (e.g. two writers closing the same file before the thread reads).
//
// States: kIdle (watches may be added, no thread) -> kRunning (after watch())
// -> kStopped (after stop(), or when the thread ended on an error, which is
// logged; final). Once stop() has returned no listener is called again. An
// overflow of the kernel's queue is logged; the lost notices are not
// reported.
//
// Thread safety: addWatch/removeWatch/watch/stop may be called from any
// thread. stop() and the destructor must not be called from a listener.
// A notice already being delivered when removeWatch() runs may still reach
// that listener; listeners must outlive the watcher or its stop().
class DirectoryWatcher {
 public:
  DirectoryWatcher();
  ~DirectoryWatcher();

  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Watches |directory| (not its subfolders) for |listener| (not owned).
  // Returns the new id (> 0) or a WatchError.
  WatchId addWatch(const std::string& directory, WatchListener* listener);

  // Forgets the id; unknown ids are ignored.
  void removeWatch(WatchId id);

  // Starts the watch thread; later calls do nothing. Throws
  // std::runtime_error when the wake-up descriptor could not be made (the
  // thread could never be stopped) and whatever std::thread throws.
  void watch();

  // Wakes the thread and joins it. Idempotent.
  void stop();

 private:
  enum State { kIdle, kRunning, kStopped };

  struct Watch {
    int wd;
    std::string directory;     // ends with "/"
    WatchListener* listener;   // not owned
  };

  void threadMain();
  // Handles every complete event in buf[0, len). A MOVED_FROM that ends the
  // buffer is kept in m_pendingFrom* for the next read.
  void processBuffer(const char* buf, size_t len);
  void deliver(int wd, Action action, const std::string& name,
               const std::string& oldName);
  void flushPendingMove();
  void forgetDescriptor(int wd);
  // Watch thread: logs that it ends on |call|'s error |err| (0: an error
  // state of the inotify descriptor) and marks the watcher stopped.
  void failThread(const char* call, int err);

  int m_inotifyFd;  // owned; -1 when inotify is unavailable
  int m_wakeFd;     // owned eventfd; written by stop()

  std::mutex m_stopMtx;  // serialises stop(); taken before m_mtx
  std::mutex m_mtx;      // guards the members below
  State m_state;
  WatchId m_nextId;
  std::map<WatchId, Watch> m_watches;
  std::thread m_thread;
  bool m_stopRequested;

  // Watch-thread only: a MOVED_FROM waiting for its MOVED_TO.
  bool m_hasPendingFrom;
  int m_pendingFromWd;
  unsigned m_pendingFromCookie;
  std::string m_pendingFromName;
};

}  // namespace dirwatch
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_WATCH_DIRWATCH_DIRECTORYWATCHER_H_
