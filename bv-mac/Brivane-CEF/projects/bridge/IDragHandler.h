#ifndef BRIVANE_BRIDGE_IDRAG_HANDLER_H_
#define BRIVANE_BRIDGE_IDRAG_HANDLER_H_

#include <list>
#include <string>
#include <vector>

#include <Poco/Any.h>
#include <Poco/Path.h>

namespace brivane {

// The dragged file names, in the order the drag data lists them.
struct FileData {
  std::vector<Poco::Path> files;
};

struct DragInfo {
  int type = 0;     // 1 when the drag carries files, else 0.
  Poco::Any data;   // A FileData only when type is 1.
};

class IDragHandler {
 public:
  // True when the handler accepts the drag.
  virtual bool onDragEnter(const DragInfo& info) = 0;
  // Files handed to the application from outside the window.
  virtual void filesDropped(const std::list<std::string>& paths, bool complete, bool defer) = 0;

 protected:
  ~IDragHandler() {}
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_IDRAG_HANDLER_H_
