/*
 * Sits between one inotify-based folder watcher and the callbacks of its users, joined by a map
 * from watch id to callback. Adding a folder registers this object as listener, stores the
 * callback, starts the watch thread if needed and then tells the callback its id. Notices come
 * back on the watch thread through handleFileAction, which looks the id up, translates the action
 * and calls the callback. One mutex covers adding, removing and dispatching, so a notice sees a
 * registration either complete or not there.
 */
#include "watch/CDirectoriesWatcher.h"

#include <stdexcept>

#include "bv-transfers/CSingletonImpl.h"
#include "bvt-core/string_convert.h"
#include "log/LogLine.h"

BV_INSTANTIATE_SINGLETON(bv_transfers::CDirectoriesWatcher);

namespace bv_transfers {

namespace {

const char* watchErrorText(dirwatch::WatchId id) {
  switch (id) {
    case dirwatch::kErrorNotFound:
      return "directory not found";
    case dirwatch::kErrorNotDirectory:
      return "not a directory";
    case dirwatch::kErrorNotReadable:
      return "directory not readable";
    default:
      return "unspecified error";
  }
}

}  // namespace

CDirectoriesWatcher::CDirectoriesWatcher() : m_watchStarted(false) {}

// m_mtx must not be held here: the thread being joined may need it to finish its current notice.
CDirectoriesWatcher::~CDirectoriesWatcher() {
  // Join the watch thread before the callback map goes away: a notice being
  // delivered reads it.
  m_watcher.stop();
}

unsigned long CDirectoriesWatcher::watchDirectory(const std::wstring& folder,
                                                  IWatchCallback* callback) {
  std::string utf8;
  string_convert::WStringToString(folder, utf8);
  return watchDirectory(utf8, callback);
}

unsigned long CDirectoriesWatcher::watchDirectory(const std::string& folder,
                                                  IWatchCallback* callback) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  BV_LOG_INFO("Start watching directory: " << folder);
  dirwatch::WatchId id = -1;  // > 0 once the folder watcher knows it
  try {
    // From here the watch thread may already pick up changes for this id, but handleFileAction
    // waits for m_mtx until the callback is stored and told.
    id = m_watcher.addWatch(folder, this);
    // A negative id is an error of the folder watcher: fail like any other
    // error of adding the folder, without storing it or starting the thread.
    if (id < 0) {
      throw std::runtime_error(std::string(watchErrorText(id)) + " (" +
                               std::to_string(id) + "): " + folder);
    }
    m_callbacks[static_cast<uint64_t>(id)] = callback;
    BV_LOG_INFO("Directory watch id: " << id);
    // The flag is set only after watch() returns. If watch() throws, the flag stays false and the
    // next folder added tries to start the thread again.
    if (!m_watchStarted) {
      m_watcher.watch();
      m_watchStarted = true;
    }
    if (callback != nullptr) {
      callback->onWatchStarted(static_cast<unsigned long>(id));
    }
    return static_cast<unsigned long>(id);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception caught when adding directory to watch list: "
                 << e.what());
    // Leave nothing behind that points at the caller's callback.
    if (id > 0) {
      m_callbacks.erase(static_cast<uint64_t>(id));
      m_watcher.removeWatch(id);
    }
    return kInvalidWatchId;
  }
}

void CDirectoriesWatcher::unwatchDirectory(unsigned long watchId) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  BV_LOG_INFO("Stop watching directory with id: " << watchId);
  m_watcher.removeWatch(static_cast<dirwatch::WatchId>(watchId));
  // A notice that left the folder watcher before removeWatch may be waiting for m_mtx in
  // handleFileAction. With the entry erased its lookup finds nothing, so the callback can be
  // destroyed after this method returns.
  m_callbacks.erase(watchId);
}

void CDirectoriesWatcher::handleFileAction(dirwatch::WatchId watchId,
                                           const std::string& folder,
                                           const std::string& fileName,
                                           dirwatch::Action action,
                                           const std::string& /*oldFileName*/) {
  // Exceptions of a callback end here, because one leaving the watch thread's function would
  // terminate the process.
  try {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    auto it = m_callbacks.find(static_cast<uint64_t>(watchId));
    if (it != m_callbacks.end() && it->second != nullptr) {
      it->second->onWatchEvent(static_cast<unsigned long>(watchId), folder,
                               fileName, FwActionToFsEvent(action));
    }
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception caught in " << "handleFileAction" << ": "
                                        << e.what());
  }
}

// A rename inside one folder arrives as Moved, which has no event of its own: it takes the default
// branch, is logged and still reaches the callback as FS_EVENT_NONE.
files_watch::FileSystemEvent CDirectoriesWatcher::FwActionToFsEvent(
    dirwatch::Action action) {
  switch (action) {
    case dirwatch::Action::Add:
      return files_watch::FS_EVENT_ADDED;
    case dirwatch::Action::Delete:
      return files_watch::FS_EVENT_DELETED;
    case dirwatch::Action::Modified:
      return files_watch::FS_EVENT_MODIFIED;
    default:
      BV_LOG_ERROR("FwActionToFsEvent" << ": unexpected action received: "
                                       << static_cast<int>(action));
      return files_watch::FS_EVENT_NONE;
  }
}

}  // namespace bv_transfers
