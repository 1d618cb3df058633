#ifndef BRIVANE_PLATFORM_IALERTDIALOG_H_
#define BRIVANE_PLATFORM_IALERTDIALOG_H_

#include <string>

namespace brivane {

class IAlertDialog {
 public:
  virtual ~IAlertDialog() = default;
  // Shows message with one OK button and returns at once; the dialog goes
  // by itself when the user dismisses it.
  virtual void show(const std::string& message) = 0;
};

// Caller owns the result.
IAlertDialog* createAlertDialog();

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IALERTDIALOG_H_
