#ifndef BRIVANE_PLATFORM_IFOLDERCHOOSEDIALOG_H_
#define BRIVANE_PLATFORM_IFOLDERCHOOSEDIALOG_H_

#include "platform/IFsItemChooseDialog.h"

namespace brivane {

// Chooses one folder; creating a folder from the chooser is allowed.
class IFolderChooseDialog : public virtual IFsItemChooseDialog {
 public:
  ~IFolderChooseDialog() override = default;
};

// Caller owns the result; null when it cannot be allocated.
IFolderChooseDialog* createFolderChooseDialog();

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IFOLDERCHOOSEDIALOG_H_
