#ifndef BV_TRANSFERS_WATCH_DIRWATCH_WATCHLISTENER_H_
#define BV_TRANSFERS_WATCH_DIRWATCH_WATCHLISTENER_H_

#include <string>

namespace bv_transfers {
namespace dirwatch {

// Id of one addWatch() call. Negative values are the errors below.
typedef long WatchId;

// Errors returned by DirectoryWatcher::addWatch instead of an id.
enum WatchError : long {
  kErrorNotFound = -1,       // the folder does not exist
  kErrorNotDirectory = -2,   // the path is not a folder
  kErrorNotReadable = -3,    // no permission to watch it
  kErrorUnspecified = -4,    // anything else (no inotify, watch limit, ...)
};

// What happened to an entry of a watched folder.
enum class Action : int {
  Add = 1,
  Delete = 2,
  Modified = 3,
  Moved = 4,
};

// Receives the notices of the folders it was registered for. Called on the
// watcher's own thread, never with the watcher's lock held, so a listener may
// call addWatch/removeWatch (but not stop()).
class WatchListener {
 public:
  virtual ~WatchListener() = default;

  // |directory| is the folder as given to addWatch, ending with "/".
  // |filename| is the entry's name inside it. |oldFilename| is the previous
  // name for Action::Moved and empty otherwise.
  virtual void handleFileAction(WatchId id, const std::string& directory,
                                const std::string& filename, Action action,
                                const std::string& oldFilename) = 0;
};

}  // namespace dirwatch
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_WATCH_DIRWATCH_WATCHLISTENER_H_
