/*
 * Maps the caller's integer kind to a message level, then asks the question and returns the
 * answer.
 */
#include "CConfirmDialogMac.h"

namespace brivane {

gtk::MessageLevel CConfirmDialogMac::levelForKind(int kind) {
  switch (kind) {
    case kCaution: return gtk::MessageLevel::kCaution;
    case kPlain: return gtk::MessageLevel::kPlain;
    // Kind 1 has no case of its own, so it lands here along with numbers such as 7 or -1.
    default: return gtk::MessageLevel::kStop;
  }
}

bool CConfirmDialogMac::confirm(const std::string& message, int kind) {
  return gtk::askYesNo(message, levelForKind(kind));
}

IConfirmDialog* createConfirmDialog() { return new CConfirmDialogMac(); }

}  // namespace brivane
