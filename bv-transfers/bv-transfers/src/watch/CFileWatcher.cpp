#include "watch/CFileWatcher.h"

#include <Poco/Path.h>

#include "bvt-core/string_convert.h"
#include "log/LogLine.h"

namespace bv_transfers {

CFileWatcher::CFileWatcher()
    : m_dirWatcher(CSingleton<CDirectoriesWatcher>::getInstance()),
      m_watchId(CDirectoriesWatcher::kInvalidWatchId) {}

CFileWatcher::~CFileWatcher() { stopWatching(); }

int CFileWatcher::startWatching(const std::wstring& filePath) {
  try {
    std::string utf8;
    string_convert::WStringToString(filePath, utf8);
    Poco::Path path(utf8);
    const std::string fileName = path.getFileName();
    // A folder path ("/tmp/x/", "/", "") names no file to watch.
    if (fileName.empty()) {
      BV_LOG_ERROR("CFileWatcher: no file name in path: " << utf8);
      return kResultFailure;
    }

    if (m_watchId.load() != CDirectoriesWatcher::kInvalidWatchId) {
      if (m_fileName == fileName) {
        BV_LOG_WARNING(
            "String watching of the file that is already being monitored: "
            << fileName);
        return kResultOk;
      }
      BV_LOG_WARNING(
          "CFileWatcher: trying to start monitoring file while file watcher "
          "is already monitoring another one");
      return kResultWatchingAnotherFile;
    }
    if (m_dirWatcher == nullptr) return kResultFailure;

    m_fileName = fileName;
    path.makeParent();
    m_folder = path.toString();

    // onWatchStarted stores the id before a notice for it can run.
    const unsigned long id = m_dirWatcher->watchDirectory(m_folder, this);
    if (id == CDirectoriesWatcher::kInvalidWatchId) {
      // Not watching: forget the name so that a later start is not taken for
      // "already watching".
      m_watchId.store(CDirectoriesWatcher::kInvalidWatchId);
      m_fileName.clear();
      return kResultFailure;
    }
    m_watchId.store(id);
    return kResultOk;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception when starting monitoring file for changes: "
                 << e.what());
    return kResultFailure;
  }
}

void CFileWatcher::stopWatching() {
  const uint64_t id = m_watchId.load();
  if (id == CDirectoriesWatcher::kInvalidWatchId) return;
  // Once unwatchDirectory returns no notice for this id runs any more.
  m_dirWatcher->unwatchDirectory(static_cast<unsigned long>(id));
  m_watchId.store(CDirectoriesWatcher::kInvalidWatchId);
  m_fileName.clear();
}

bool CFileWatcher::isStarted() const {
  return m_watchId.load() != CDirectoriesWatcher::kInvalidWatchId;
}

void CFileWatcher::onWatchStarted(unsigned long watchId) {
  // REQUIRES: CDirectoriesWatcher's mutex held (inside watchDirectory).
  m_watchId.store(watchId);
}

void CFileWatcher::onWatchEvent(unsigned long watchId,
                                const std::string& folder,
                                const std::string& fileName,
                                files_watch::FileSystemEvent event) {
  // REQUIRES: CDirectoriesWatcher's mutex held (watch thread).
  if (fileName != m_fileName) return;  // another file of the folder
  try {
    if (folder != m_folder) {
      BV_LOG_ERROR("Unexpected directory received in watcher callback: "
                   << folder);
      return;
    }
    if (watchId != m_watchId.load()) {
      BV_LOG_ERROR("Unexpected watch id received in watcher callback: "
                   << watchId);
      return;
    }
    fileChanged.notify(this, event);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception caught in " << "onWatchEvent" << ": " << e.what());
  }
}

}  // namespace bv_transfers
