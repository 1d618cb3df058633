#ifndef BRIVANE_BRIDGES_INITIAL_FILES_CONTAINER_H_
#define BRIVANE_BRIDGES_INITIAL_FILES_CONTAINER_H_

#include <list>
#include <string>

namespace brivane {

// Files handed to the application (dock, file manager, the send and share
// actions) before the page was ready, with the flags of the last hand-over.
// UI thread only.
class InitialFilesContainer {
 public:
  std::list<std::string>& getFiles() { return m_files; }
  // The files, emptying the list: what is delivered once is not delivered
  // again at a later start-up of the page.
  std::list<std::string> takeFiles();
  void setComplete(bool complete) { m_complete = complete; }
  bool isComplete() const { return m_complete; }
  void setDefer(bool defer) { m_defer = defer; }
  bool isDefer() const { return m_defer; }

 private:
  std::list<std::string> m_files;
  bool m_complete = false;
  bool m_defer = false;
};

// The process's container, made on first use.
InitialFilesContainer& getInitialFilesContainer();

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_INITIAL_FILES_CONTAINER_H_
