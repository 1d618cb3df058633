#ifndef BV_CEF_INCLUDE_CEF_DRAG_DATA_H_
#define BV_CEF_INCLUDE_CEF_DRAG_DATA_H_

#include <vector>

#include "include/cef_base.h"

// What a drag onto the browser carries. File names are real local paths.
class CefDragData : public virtual CefBaseRefCounted {
 public:
  virtual bool IsReadOnly() = 0;
  virtual bool IsLink() = 0;
  virtual bool IsFragment() = 0;
  virtual bool IsFile() = 0;
  virtual CefString GetLinkURL() = 0;
  virtual CefString GetFragmentText() = 0;
  // The first file's name, empty without files.
  virtual CefString GetFileName() = 0;
  // Appends every file's path, in the drag's order; false without files.
  virtual bool GetFileNames(std::vector<CefString>& names) = 0;
};

#endif  // BV_CEF_INCLUDE_CEF_DRAG_DATA_H_
