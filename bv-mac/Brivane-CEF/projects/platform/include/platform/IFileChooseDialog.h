#ifndef BRIVANE_PLATFORM_IFILECHOOSEDIALOG_H_
#define BRIVANE_PLATFORM_IFILECHOOSEDIALOG_H_

#include "platform/IFsItemChooseDialog.h"

namespace brivane {

// Chooses one or more files, no folders.
class IFileChooseDialog : public virtual IFsItemChooseDialog {
 public:
  ~IFileChooseDialog() override = default;
};

// Caller owns the result; null when it cannot be allocated.
IFileChooseDialog* createFileChooseDialog();

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IFILECHOOSEDIALOG_H_
