#ifndef BRIVANE_PLATFORM_CFOLDERCHOOSEDIALOGMAC_H_
#define BRIVANE_PLATFORM_CFOLDERCHOOSEDIALOGMAC_H_

#include "CFsItemChooseDialogBase.h"
#include "platform/IFolderChooseDialog.h"

namespace brivane {

// One local folder; new folders may be made from the chooser.
class CFolderChooseDialogMac : public IFolderChooseDialog, public CFsItemChooseDialogBase {
 public:
  bool show(std::vector<std::string>& urls) override;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CFOLDERCHOOSEDIALOGMAC_H_
