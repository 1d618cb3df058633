#ifndef BRIVANE_PLATFORM_IFSITEMCHOOSEDIALOG_H_
#define BRIVANE_PLATFORM_IFSITEMCHOOSEDIALOG_H_

#include <string>
#include <vector>

namespace brivane {

// A modal chooser of local files or folders. Main thread only.
class IFsItemChooseDialog {
 public:
  virtual ~IFsItemChooseDialog() = default;
  virtual void setTitle(const std::string& title) = 0;
  // Runs the chooser until the user answers. On a confirmed, non-empty
  // choice appends one file URL per chosen item, in the chooser's order, and
  // returns true; otherwise returns false and leaves urls untouched.
  // The chooser runs a nested main loop: other main-loop work (queries,
  // posted tasks, the close sequence) may run before it returns.
  virtual bool show(std::vector<std::string>& urls) = 0;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IFSITEMCHOOSEDIALOG_H_
