/*
 * Turns inotify events of single folders into Add, Delete, Modified and Moved notices for
 * listeners. addWatch maps a new id to an inotify descriptor, and watch starts one thread that
 * polls the inotify descriptor together with an eventfd used for waking it up. Each read is cut
 * into events, the halves of a rename are paired, and deliver calls the listeners of that
 * descriptor. m_mtx guards the watch table and the run state and is released before a listener is
 * called. The pending rename half belongs to the watch thread alone and needs no lock.
 */
#include "watch/dirwatch/DirectoryWatcher.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "log/LogLine.h"

namespace bv_transfers {
namespace dirwatch {

namespace {

// How long a MOVED_FROM left at the end of a read waits for its MOVED_TO.
// The kernel queues both halves of a rename back to back, so this only
// bridges a read that split the pair.
constexpr int kMovePairWindowMs = 100;

// IN_CLOSE_WRITE gives one notice when a writer closes the file, where IN_MODIFY would give one
// for each write. IN_ONLYDIR makes the kernel refuse a path that stopped being a folder after the
// stat in addWatch.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

std::string withTrailingSlash(const std::string& dir) {
  if (!dir.empty() && dir.back() == '/') return dir;
  return dir + "/";
}

WatchError errorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kErrorNotFound;
    case ENOTDIR:
      return kErrorNotDirectory;
    case EACCES:
    case EPERM:
      return kErrorNotReadable;
    default:
      return kErrorUnspecified;
  }
}

}  // namespace

// Either descriptor may be -1 if its creation failed. The constructor does not report it; addWatch
// returns an error and watch throws instead.
DirectoryWatcher::DirectoryWatcher()
    : m_inotifyFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_state(kIdle),
      m_nextId(1),
      m_stopRequested(false),
      m_hasPendingFrom(false),
      m_pendingFromWd(-1),
      m_pendingFromCookie(0) {}

DirectoryWatcher::~DirectoryWatcher() {
  stop();
  if (m_inotifyFd >= 0) close(m_inotifyFd);
  if (m_wakeFd >= 0) close(m_wakeFd);
}

WatchId DirectoryWatcher::addWatch(const std::string& directory,
                                   WatchListener* listener) {
  if (listener == nullptr || directory.empty()) return kErrorUnspecified;

  struct stat st;
  if (::stat(directory.c_str(), &st) != 0) return errorFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return kErrorNotDirectory;
  if (m_inotifyFd < 0) return kErrorUnspecified;

  std::lock_guard<std::mutex> lock(m_mtx);
  // Adding a folder that is already watched returns its descriptor again.
  int wd = inotify_add_watch(m_inotifyFd, directory.c_str(), kWatchMask);
  if (wd < 0) return errorFromErrno(errno);
  // Two ids can share one descriptor when the same folder is added twice. Ids are counted up and
  // not reused, so a late notice cannot hit a newer watch.
  WatchId id = m_nextId++;
  m_watches[id] = Watch{wd, withTrailingSlash(directory), listener};
  return id;
}

// The kernel watch is shared by the ids of one folder, so it is dropped only with the last of
// them. Unknown ids are ignored.
void DirectoryWatcher::removeWatch(WatchId id) {
  std::lock_guard<std::mutex> lock(m_mtx);
  auto it = m_watches.find(id);
  if (it == m_watches.end()) return;
  int wd = it->second.wd;
  m_watches.erase(it);
  if (wd < 0) return;  // the kernel already dropped it
  for (const auto& entry : m_watches) {
    if (entry.second.wd == wd) return;  // still watched for another id
  }
  inotify_rm_watch(m_inotifyFd, wd);
}

void DirectoryWatcher::watch() {
  std::lock_guard<std::mutex> lock(m_mtx);
  // A watcher that has stopped is not idle either, so it cannot be started again.
  if (m_state != kIdle) return;
  // Without the wake-up descriptor stop() could not end the thread.
  if (m_wakeFd < 0) {
    throw std::runtime_error("directory watcher has no wake-up descriptor");
  }
  m_thread = std::thread(&DirectoryWatcher::threadMain, this);
  m_state = kRunning;
}

// Must not be called on the watch thread, which would then wait for itself.
void DirectoryWatcher::stop() {
  // m_stopMtx makes a second concurrent stop() wait for the join too.
  std::lock_guard<std::mutex> stopLock(m_stopMtx);
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_stopRequested = true;
    m_state = kStopped;
    // Moved out so that the join below happens without m_mtx, which the thread still needs to
    // reach its exit.
    thread = std::move(m_thread);
  }
  if (!thread.joinable()) return;
  if (m_wakeFd >= 0) {
    // The thread does not read the counter back, so the eventfd stays readable and the wake-up
    // works even if the thread has not reached poll yet.
    uint64_t one = 1;
    ssize_t ignored = ::write(m_wakeFd, &one, sizeof(one));
    (void)ignored;
  }
  thread.join();
}

void DirectoryWatcher::threadMain() {
  // Large enough for many events; aligned for inotify_event.
  alignas(struct inotify_event) char buf[64 * 1024];
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      if (m_stopRequested) return;
    }
    struct pollfd fds[2];
    fds[0].fd = m_inotifyFd;  // poll ignores a negative descriptor
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = m_wakeFd;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    // Waits without limit unless half a rename is pending, so a timeout means that its other half
    // did not come.
    int timeout = m_hasPendingFrom ? kMovePairWindowMs : -1;
    int rc = ::poll(fds, 2, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      failThread("poll", errno);
      return;
    }
    if (fds[1].revents != 0) return;  // stop()
    if (rc == 0) {
      flushPendingMove();
      continue;
    }
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(m_inotifyFd, buf, sizeof(buf));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        failThread("read", errno);
        return;
      }
      processBuffer(buf, static_cast<size_t>(n));
    } else if (fds[0].revents & (POLLERR | POLLNVAL | POLLHUP)) {
      failThread("poll", 0);
      return;
    }
  }
}

void DirectoryWatcher::failThread(const char* call, int err) {
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_state = kStopped;
  }
  // Logged without m_mtx: the log's lock comes after it.
  BV_LOG_ERROR("Directory watcher stopped: " << call << " failed, errno "
                                             << err);
}

void DirectoryWatcher::processBuffer(const char* buf, size_t len) {
  size_t off = 0;
  while (off + sizeof(struct inotify_event) <= len) {
    const struct inotify_event* ev =
        reinterpret_cast<const struct inotify_event*>(buf + off);
    // Records vary in length: with the 16-byte header and a len of 16, the next one starts 32
    // bytes further on.
    off += sizeof(struct inotify_event) + ev->len;
    if (off > len) break;

    // The kernel has dropped this watch, for example because the folder was deleted.
    if (ev->mask & IN_IGNORED) {
      forgetDescriptor(ev->wd);
      continue;
    }
    if (ev->mask & IN_Q_OVERFLOW) {
      BV_LOG_ERROR("Directory watcher: event queue overflowed, notices were "
                   "lost");
      continue;
    }
    // len counts the NUL padding; the name itself is NUL-terminated.
    std::string name = ev->len > 0 ? std::string(ev->name) : std::string();
    if (name.empty()) continue;  // an event about the folder itself

    if (m_hasPendingFrom) {
      // Both halves of a rename carry the same cookie. Within one folder they become a single
      // Moved; between two watched folders, a Delete in the old one and an Add in the new one.
      if ((ev->mask & IN_MOVED_TO) && ev->cookie == m_pendingFromCookie) {
        m_hasPendingFrom = false;
        std::string oldName;
        oldName.swap(m_pendingFromName);
        if (ev->wd == m_pendingFromWd) {
          deliver(ev->wd, Action::Moved, name, oldName);
        } else {
          deliver(m_pendingFromWd, Action::Delete, oldName, std::string());
          deliver(ev->wd, Action::Add, name, std::string());
        }
        continue;
      }
      // An unrelated event ends the wait. The Delete goes out first, so listeners see the changes
      // in their order.
      flushPendingMove();
    }

    if (ev->mask & IN_MOVED_FROM) {
      m_hasPendingFrom = true;
      m_pendingFromWd = ev->wd;
      m_pendingFromCookie = ev->cookie;
      m_pendingFromName = name;
    } else if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
      // An IN_MOVED_TO that gets here had no matching first half, as when a file is moved in from
      // an unwatched folder.
      deliver(ev->wd, Action::Add, name, std::string());
    } else if (ev->mask & IN_DELETE) {
      deliver(ev->wd, Action::Delete, name, std::string());
    } else if (ev->mask & IN_CLOSE_WRITE) {
      deliver(ev->wd, Action::Modified, name, std::string());
    }
  }
}

void DirectoryWatcher::flushPendingMove() {
  if (!m_hasPendingFrom) return;
  m_hasPendingFrom = false;
  std::string name;
  name.swap(m_pendingFromName);
  deliver(m_pendingFromWd, Action::Delete, name, std::string());
}

// Copies the matching watches under the lock, then calls the listeners without it. The table may
// change between two calls, so each target is checked again just before its turn.
void DirectoryWatcher::deliver(int wd, Action action, const std::string& name,
                               const std::string& oldName) {
  struct Target {
    WatchId id;
    std::string directory;
    WatchListener* listener;
  };
  std::vector<Target> targets;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    for (const auto& entry : m_watches) {
      if (entry.second.wd == wd) {
        targets.push_back(
            Target{entry.first, entry.second.directory, entry.second.listener});
      }
    }
  }
  // Called without m_mtx: a listener takes locks of its own that callers of
  // addWatch/removeWatch may hold.
  for (const Target& t : targets) {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      if (m_stopRequested) return;
      if (m_watches.find(t.id) == m_watches.end()) continue;  // removed since
    }
    t.listener->handleFileAction(t.id, t.directory, name, action, oldName);
  }
}

// The ids stay in the table with descriptor -1, which matches no event and tells removeWatch that
// there is no kernel watch left to remove.
void DirectoryWatcher::forgetDescriptor(int wd) {
  std::lock_guard<std::mutex> lock(m_mtx);
  for (auto& entry : m_watches) {
    if (entry.second.wd == wd) entry.second.wd = -1;
  }
}

}  // namespace dirwatch
}  // namespace bv_transfers
