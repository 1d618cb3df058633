/*
 * Hands over the waiting files by swapping them out of the process's one shared container.
 */
#include "bridges/InitialFilesContainer.h"

namespace brivane {

std::list<std::string> InitialFilesContainer::takeFiles() {
  std::list<std::string> files;
  files.swap(m_files);
  return files;
}

InitialFilesContainer& getInitialFilesContainer() {
  static InitialFilesContainer container;
  return container;
}

}  // namespace brivane
