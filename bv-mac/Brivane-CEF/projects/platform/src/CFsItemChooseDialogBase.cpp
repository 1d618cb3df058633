/*
 * Stores the title that both choosers read when they are shown.
 */
#include "CFsItemChooseDialogBase.h"

namespace brivane {

void CFsItemChooseDialogBase::setTitle(const std::string& title) { m_title = title; }

}  // namespace brivane
