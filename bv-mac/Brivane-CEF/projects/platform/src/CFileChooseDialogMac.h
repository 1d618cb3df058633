/*
 * Declares the file chooser, which takes its title from the base class and adds the call that runs
 * it.
 */
#ifndef BRIVANE_PLATFORM_CFILECHOOSEDIALOGMAC_H_
#define BRIVANE_PLATFORM_CFILECHOOSEDIALOGMAC_H_

#include "CFsItemChooseDialogBase.h"
#include "platform/IFileChooseDialog.h"

namespace brivane {

// Several local files, no folders.
class CFileChooseDialogMac : public IFileChooseDialog, public CFsItemChooseDialogBase {
 public:
  // Chosen files are appended to urls; cancelling leaves it as it was.
  bool show(std::vector<std::string>& urls) override;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CFILECHOOSEDIALOGMAC_H_
