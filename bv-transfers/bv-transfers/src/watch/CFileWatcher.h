#ifndef BV_TRANSFERS_WATCH_CFILEWATCHER_H_
#define BV_TRANSFERS_WATCH_CFILEWATCHER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include <Poco/BasicEvent.h>

#include "bv-transfers/BvTransfersExport.h"
#include "watch/CDirectoriesWatcher.h"
#include "watch/FileSystemEvent.h"

namespace bv_transfers {

// Watches one file by watching its parent folder (not recursive) and raises
// fileChanged for notices about that file only. Subscribers run on the watch
// thread with CDirectoriesWatcher's mutex held, so they must not start or
// stop any watching.
//
// States: not watching (id kInvalidWatchId) -> watching (startWatching
// returned 0) -> not watching (stopWatching or destruction).
// startWatching, stopWatching and destruction must not run concurrently for
// one object; after stopWatching returns fileChanged is not raised again.
class BV_TRANSFERS_EXPORT CFileWatcher
    : public CDirectoriesWatcher::IWatchCallback {
 public:
  enum Result {
    kResultOk = 0,
    kResultFailure = 2,
    kResultWatchingAnotherFile = 5,
  };

  CFileWatcher();
  ~CFileWatcher();

  // |filePath|: the file's full path. 0 watching (or already watching this
  // file), 2 failure (also for a path without a file name), 5 already
  // watching another file.
  int startWatching(const std::wstring& filePath);
  void stopWatching();
  bool isStarted() const;

  void onWatchStarted(unsigned long watchId) override;
  void onWatchEvent(unsigned long watchId, const std::string& folder,
                    const std::string& fileName,
                    files_watch::FileSystemEvent event) override;

  Poco::BasicEvent<files_watch::FileSystemEvent> fileChanged;

 private:
  CFileWatcher(const CFileWatcher&) = delete;
  CFileWatcher& operator=(const CFileWatcher&) = delete;

  CDirectoriesWatcher* m_dirWatcher;  // the singleton; not owned
  // Written by onWatchStarted inside watchDirectory (before any notice for
  // the id can run) and by startWatching/stopWatching; read on the watch
  // thread, hence atomic.
  std::atomic<uint64_t> m_watchId;
  std::string m_fileName;  // without folder; empty when none
  std::string m_folder;    // ends with "/"
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_WATCH_CFILEWATCHER_H_
