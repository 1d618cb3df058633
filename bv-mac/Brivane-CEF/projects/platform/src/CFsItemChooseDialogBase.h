#ifndef BRIVANE_PLATFORM_CFSITEMCHOOSEDIALOGBASE_H_
#define BRIVANE_PLATFORM_CFSITEMCHOOSEDIALOGBASE_H_

#include <string>

#include "platform/IFsItemChooseDialog.h"

namespace brivane {

// Keeps the title for the two choosers.
class CFsItemChooseDialogBase : public virtual IFsItemChooseDialog {
 public:
  void setTitle(const std::string& title) override;

 protected:
  const std::string& title() const { return m_title; }

 private:
  std::string m_title;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CFSITEMCHOOSEDIALOGBASE_H_
