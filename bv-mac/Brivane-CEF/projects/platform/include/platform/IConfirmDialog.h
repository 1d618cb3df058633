#ifndef BRIVANE_PLATFORM_ICONFIRMDIALOG_H_
#define BRIVANE_PLATFORM_ICONFIRMDIALOG_H_

#include <string>

namespace brivane {

class IConfirmDialog {
 public:
  enum Kind { kCaution = 0, kStop = 1, kPlain = 2 };  // any other kind: stop
  virtual ~IConfirmDialog() = default;
  // Modal "Yes"/"No" question; true when the user answered "Yes". Runs a
  // nested main loop, like the choosers.
  virtual bool confirm(const std::string& message, int kind) = 0;
};

// Caller owns the result.
IConfirmDialog* createConfirmDialog();

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_ICONFIRMDIALOG_H_
