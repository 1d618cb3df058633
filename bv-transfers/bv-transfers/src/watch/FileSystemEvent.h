#ifndef BV_TRANSFERS_WATCH_FILESYSTEMEVENT_H_
#define BV_TRANSFERS_WATCH_FILESYSTEMEVENT_H_

namespace bv_transfers {
namespace files_watch {

// The kind of change of a watched file. 1 to 3 equal the folder watcher's
// Add, Delete and Modified actions.
enum FileSystemEvent {
  FS_EVENT_NONE = 0,  // none, or not recognised (e.g. a rename)
  FS_EVENT_ADDED = 1,
  FS_EVENT_DELETED = 2,
  FS_EVENT_MODIFIED = 3,
};

}  // namespace files_watch
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_WATCH_FILESYSTEMEVENT_H_
