#ifndef BRIVANE_PLATFORM_ICLIPBOARD_H_
#define BRIVANE_PLATFORM_ICLIPBOARD_H_

#include <string>

namespace brivane {

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  // Replaces the clipboard's content by text; false when there is no
  // clipboard (no display).
  virtual bool setText(const std::string& text) = 0;
};

// Caller owns the result.
IClipboard* createClipboard();

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_ICLIPBOARD_H_
