#ifndef BV_TRANSFERS_WATCH_CDIRECTORIESWATCHER_H_
#define BV_TRANSFERS_WATCH_CDIRECTORIESWATCHER_H_

#include <cstdint>
#include <map>
#include <string>

#include <Poco/Mutex.h>

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/CSingleton.h"
#include "watch/FileSystemEvent.h"
#include "watch/dirwatch/DirectoryWatcher.h"
#include "watch/dirwatch/WatchListener.h"

namespace bv_transfers {

// The process's one folder watcher (through CSingleton<CDirectoriesWatcher>).
// Adds and removes non-recursive folder watches and hands every notice to
// the callback registered under its watch id. The watch thread starts with
// the first folder added and runs until the instance is destroyed at exit.
//
// Locking: m_mtx is held while a callback runs (on the watch thread) and by
// watchDirectory/unwatchDirectory, so adding or removing a folder waits for
// a running notice, and a removed callback is never called once
// unwatchDirectory has returned. m_mtx is not recursive: a callback must not
// watch or unwatch. Lock order: m_mtx, then the folder watcher's own lock,
// then the log.
class BV_TRANSFERS_EXPORT CDirectoriesWatcher : public dirwatch::WatchListener {
 public:
  static constexpr unsigned long kInvalidWatchId = 4294967295UL;

  class IWatchCallback {
   public:
    virtual ~IWatchCallback() = default;
    // Called by watchDirectory with CDirectoriesWatcher's mutex held once
    // |watchId| is registered, so before any notice for it can run.
    virtual void onWatchStarted(unsigned long /*watchId*/) {}
    // Called on the watch thread with CDirectoriesWatcher's mutex held.
    virtual void onWatchEvent(unsigned long watchId, const std::string& folder,
                              const std::string& fileName,
                              files_watch::FileSystemEvent event) = 0;
  };

  CDirectoriesWatcher();
  virtual ~CDirectoriesWatcher();

  void handleFileAction(dirwatch::WatchId watchId, const std::string& folder,
                        const std::string& fileName, dirwatch::Action action,
                        const std::string& oldFileName) override;

  // Returns the watch id, or kInvalidWatchId when the folder cannot be
  // watched. |callback| is not owned and must stay valid until
  // unwatchDirectory.
  unsigned long watchDirectory(const std::wstring& folder,
                               IWatchCallback* callback);
  unsigned long watchDirectory(const std::string& folder,
                               IWatchCallback* callback);
  void unwatchDirectory(unsigned long watchId);

  static files_watch::FileSystemEvent FwActionToFsEvent(dirwatch::Action action);

 private:
  CDirectoriesWatcher(const CDirectoriesWatcher&) = delete;
  CDirectoriesWatcher& operator=(const CDirectoriesWatcher&) = delete;

  Poco::FastMutex m_mtx;
  dirwatch::DirectoryWatcher m_watcher;
  std::map<uint64_t, IWatchCallback*> m_callbacks;  // GUARDED_BY(m_mtx)
  bool m_watchStarted;                              // GUARDED_BY(m_mtx)
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_WATCH_CDIRECTORIESWATCHER_H_
